// links: sleevora::updates sleevora::platform_testing
// labels: queue
#include "updates/Updater.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/ManualLoop.h"

namespace sleevora::updates {
namespace {

using nlohmann::json;
using platform::testing::FakeClock;
using platform::testing::ManualLoop;

// A framework controller whose flags the test sets; counts what the model asks of it.
class FakeController final : public platform::UpdateController {
public:
    bool canCheckForUpdates() const override { return canCheck.load(); }
    platform::Subscription observeCanCheckForUpdates(std::function<void()> observer) override {
        return observers.observe(std::move(observer));
    }
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }

    // The flag is stored before the observers run, so an observer that asks canCheckForUpdates()
    // reads the new value. It notifies even when the value is unchanged, which is how a test
    // produces a report without a real change.
    void setCanCheck(bool value) {
        canCheck = value;
        observers.notify();
    }

    // Atomic because a test writes it from a second thread while the model may read it through
    // canCheckForUpdates().
    std::atomic<bool> canCheck{true};
    bool automatic = true;
    int checks = 0;
    platform::ObserverList observers;
};

struct Fixture {
    // The factory captures this, so the fixture has to stay in place for as long as the model may
    // call it. It records its arguments and keeps a raw pointer to the controller, whose ownership
    // leaves with the returned unique_ptr.
    explicit Fixture(json info) {
        model = UpdaterModel::make(std::move(info), loop, [this](const platform::UpdateFeed& feed,
                                                                 auto delegate) {
            ++made;
            madeFeed = feed;
            madeDelegate = delegate;
            auto c = std::make_unique<FakeController>();
            controller = c.get();
            return c;
        });
    }
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Declared after clock, which its initialiser reads; members are initialised in declaration
    // order.
    std::shared_ptr<ManualLoop> loop = std::make_shared<ManualLoop>(clock);
    std::shared_ptr<UpdaterModel> model;
    // Null until the model calls the factory, so only tests with a configured model that has been
    // started may dereference it.
    FakeController* controller = nullptr;
    int made = 0;
    platform::UpdateFeed madeFeed;
    // Weak, so that the fixture does not keep the delegate alive; lock() succeeds only while
    // something else owns it.
    std::weak_ptr<platform::UpdateUserDriverDelegate> madeDelegate;
};

json configuredInfo() {
    return {{"UpdateFeedURL", "https://updates.example.org/feed.json"},
            {"UpdatePublicEDKey", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="},
            {"CFBundleShortVersionString", "2.1"},
            {"CFBundleVersion", "57"}};
}

TEST(UpdaterModel, IsConfiguredOnlyWithAnHttpsFeedAndAKey) {
    struct Case {
        const char* name;
        json info;
        bool configured;
    };
    const Case cases[] = {
        {"https feed and key", configuredInfo(), true},
        {"http feed", {{"UpdateFeedURL", "http://u.example.org/f"}, {"UpdatePublicEDKey", "k"}}, false},
        {"upper-case scheme", {{"UpdateFeedURL", "HTTPS://u.example.org/f"}, {"UpdatePublicEDKey", "k"}}, false},
        {"file feed", {{"UpdateFeedURL", "file:///tmp/feed.json"}, {"UpdatePublicEDKey", "k"}}, false},
        {"no host", {{"UpdateFeedURL", "https:///feed.json"}, {"UpdatePublicEDKey", "k"}}, false},
        {"not a url", {{"UpdateFeedURL", "updates.example.org"}, {"UpdatePublicEDKey", "k"}}, false},
        {"feed not a string", {{"UpdateFeedURL", 42}, {"UpdatePublicEDKey", "k"}}, false},
        {"empty key", {{"UpdateFeedURL", "https://u.example.org/f"}, {"UpdatePublicEDKey", ""}}, false},
        {"key not a string", {{"UpdateFeedURL", "https://u.example.org/f"}, {"UpdatePublicEDKey", true}}, false},
        {"no key", {{"UpdateFeedURL", "https://u.example.org/f"}}, false},
        {"empty dictionary", json::object(), false},
        {"not a dictionary", json::array({1, 2}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.info);
        // The answer is there before start(), since it depends on the dictionary alone.
        EXPECT_EQ(f.model->isConfigured, c.configured);
        f.model->start();
        EXPECT_EQ(f.made, c.configured ? 1 : 0);
        if (!c.configured) {
            // The idle state: nothing to check with, no reminder, no automatic checks.
            EXPECT_FALSE(f.model->hasController());
            EXPECT_FALSE(f.model->canCheck);
            EXPECT_FALSE(f.model->updateAvailable);
            // Without a controller the setter has nowhere to store the flag, so the getter still
            // reports false.
            f.model->setAutomaticallyChecks(true);
            EXPECT_FALSE(f.model->automaticallyChecks());
            // Nothing to assert: the call only has to return although there is no controller to
            // forward to.
            f.model->checkNow();
        }
    }
}

TEST(UpdaterModel, StartsOnceAndForwardsChecksAndTheAutomaticFlag) {
    Fixture f(configuredInfo());
    // The fake would answer true, but it does not exist before start(), so the model begins with
    // false.
    EXPECT_FALSE(f.model->canCheck);
    f.model->start();
    f.model->start();
    // A second factory call would make this 2 and point controller at another fake. It is an
    // ASSERT because the lines below dereference that pointer.
    ASSERT_EQ(f.made, 1);
    EXPECT_EQ(f.madeFeed.url, "https://updates.example.org/feed.json");
    EXPECT_EQ(f.madeFeed.publicKey, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    // start() takes over the controller's current value directly: the loop has not run here.
    EXPECT_TRUE(f.model->canCheck);

    f.model->checkNow();
    EXPECT_EQ(f.controller->checks, 1);
    EXPECT_TRUE(f.model->automaticallyChecks());
    f.model->setAutomaticallyChecks(false);
    EXPECT_FALSE(f.controller->automatic);
    EXPECT_FALSE(f.model->automaticallyChecks());
}

TEST(UpdaterModel, CanCheckFollowsTheFrameworkOnTheMainThreadAndOnlyOnChange) {
    Fixture f(configuredInfo());
    f.model->start();
    int notified = 0;
    auto sub = f.model->canCheck.observe([&] { ++notified; });

    // A change reported from the framework's own thread lands only when the main loop runs.
    std::thread([&] { f.controller->setCanCheck(false); }).join();
    // join() has returned, so the report was made by now and is only waiting in the loop.
    EXPECT_TRUE(f.model->canCheck);
    f.loop->runDue();
    EXPECT_FALSE(f.model->canCheck);
    EXPECT_EQ(notified, 1);

    // A report without a real change stores silently.
    f.controller->setCanCheck(false);
    f.loop->runDue();
    EXPECT_EQ(notified, 1);

    // A report still on its way when the model goes runs as a no-op (ASan would catch a
    // touch of the freed model).
    auto* controller = f.controller;
    // Set directly, without notifying, so that the only report is the notify() below, made while
    // held is the model's last owner.
    controller->canCheck = true;
    std::weak_ptr<UpdaterModel> weak = f.model;
    // Keeps the model, and with it the observer, alive across f.model.reset(), so the report is
    // queued first and the model destroyed after.
    auto held = f.model;
    f.model.reset();
    controller->observers.notify();
    held.reset();
    // Expired with the task still queued: the task must not own the model.
    EXPECT_TRUE(weak.expired());
    // Exactly one task was waiting, and it still runs although its model is gone.
    EXPECT_EQ(f.loop->runDue(), 1);
}

TEST(UpdaterModel, VersionStringMarksMissingPartsWithAQuestionMark) {
    struct Case {
        json info;
        const char* expected;
    };
    // A number does not count as a version: 2.1 and 57 without quotes give "? (?)", just like
    // absent keys.
    const Case cases[] = {
        {{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "57"}}, "2.1 (57)"},
        {{{"CFBundleVersion", "57"}}, "? (57)"},
        {{{"CFBundleShortVersionString", "2.1"}}, "2.1 (?)"},
        {{{"CFBundleShortVersionString", 2.1}, {"CFBundleVersion", 57}}, "? (?)"},
        {json::object(), "? (?)"},
    };
    for (const auto& c : cases) {
        Fixture f(c.info);
        EXPECT_EQ(f.model->versionString(), c.expected);
    }
}

TEST(UpdaterModel, DriverDelegateOffersGentleRemindersOutOfFocus) {
    Fixture f(configuredInfo());
    f.model->start();
    // The fake controller does not store the delegate, so a successful lock shows that it has
    // another owner after start(). The local pointer then holds it for the rest of the test.
    auto delegate = f.madeDelegate.lock();
    ASSERT_TRUE(delegate);

    EXPECT_TRUE(delegate->supportsGentleScheduledUpdateReminders());
    EXPECT_TRUE(delegate->shouldShowScheduledUpdate(true));
    EXPECT_FALSE(delegate->shouldShowScheduledUpdate(false));

    // The framework shows it itself: no reminder of ours, and an existing one stays.
    delegate->willHandleShowingUpdate(true);
    EXPECT_FALSE(f.model->updateAvailable);
    // Only false raises the reminder; the true that follows leaves it raised rather than clearing
    // it.
    delegate->willHandleShowingUpdate(false);
    EXPECT_TRUE(f.model->updateAvailable);
    delegate->willHandleShowingUpdate(true);
    EXPECT_TRUE(f.model->updateAvailable);

    delegate->didReceiveUserAttention();
    EXPECT_FALSE(f.model->updateAvailable);
    // Raises the reminder again, as otherwise the check after willFinishUpdateSession() would pass
    // without that call doing anything.
    delegate->willHandleShowingUpdate(false);
    delegate->willFinishUpdateSession();
    EXPECT_FALSE(f.model->updateAvailable);
}

TEST(UpdaterModel, BuildInformationCarriesTheProjectVersion) {
    auto info = buildInformation();
    ASSERT_TRUE(info.contains("CFBundleShortVersionString"));
    // Neither a loop nor a factory is needed, because start() is not called and versionString()
    // reads only the dictionary.
    auto model = UpdaterModel::make(info, nullptr, nullptr);
    EXPECT_EQ(model->versionString(),
              info["CFBundleShortVersionString"].get<std::string>() + " (" +
                  info.value("CFBundleVersion", std::string("?")) + ")");
}

}  // namespace
}  // namespace sleevora::updates
