// links: sleevora::app sleevora::platform_testing
#include "app/AppModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <variant>

#include "library/CoverIndex.h"
#include "platform/Format.h"
#include "platform/testing/RawImageCodec.h"
#include "platform/testing/TestContext.h"

namespace sleevora::app {
namespace {

using platform::testing::RawImageCodec;
using platform::testing::TestContext;
using Value = std::variant<double, bool, std::string>;

class FakeSettings final : public platform::SettingsStore {
public:
    std::optional<double> number(const std::string& key) const override { return get<double>(key); }
    std::optional<bool> boolean(const std::string& key) const override { return get<bool>(key); }
    std::optional<std::string> text(const std::string& key) const override {
        return get<std::string>(key);
    }
    void setNumber(const std::string& key, double v) override { put(key, v); }
    void setBoolean(const std::string& key, bool v) override { put(key, v); }
    void setText(const std::string& key, const std::string& v) override { put(key, v); }

    std::map<std::string, Value> values;
    int writes = 0;

private:
    template <class T>
    std::optional<T> get(const std::string& key) const {
        auto it = values.find(key);
        if (it == values.end() || !std::holds_alternative<T>(it->second)) {
            return std::nullopt;
        }
        return std::get<T>(it->second);
    }
    void put(const std::string& key, Value v) {
        values[key] = std::move(v);
        ++writes;
    }
};

class FakeLoginItem final : public platform::LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<std::string> setEnabled(bool on) override {
        ++changes;
        if (failWith) {
            return failWith;
        }
        enabled = on;
        return std::nullopt;
    }
    bool enabled = false;
    int changes = 0;
    std::optional<std::string> failWith;
};

class FakeActivities final : public platform::ProcessActivity {
public:
    struct Token final : platform::ProcessActivity::Token {
        explicit Token(int& held) : held_(held) { ++held_; }
        ~Token() override { --held_; }
        int& held_;
    };
    std::unique_ptr<platform::ProcessActivity::Token> begin(const std::string& why) override {
        ++begun;
        reason = why;
        return std::make_unique<Token>(held);
    }
    int begun = 0;
    int held = 0;
    std::string reason;
};

struct WatcherState {
    int made = 0;
    int stopped = 0;
    double speed = 0;
    double lastSoundAt = 0;
    double playbackStartedAt = 0;
};

class FakeWatcher final : public WatcherHandle {
public:
    explicit FakeWatcher(WatcherState& s) : s_(s) { ++s_.made; }
    void stop() override { ++s_.stopped; }
    void setSpeed(double speed) override { s_.speed = speed; }
    double lastSoundAt() const override { return s_.lastSoundAt; }
    double playbackStartedAt() const override { return s_.playbackStartedAt; }

private:
    WatcherState& s_;
};

struct DesktopState {
    int made = 0;
    int rebuilds = 0;
    int teardowns = 0;
};

class FakeDesktop final : public DesktopHandle {
public:
    explicit FakeDesktop(DesktopState& s) : s_(s) { ++s_.made; }
    void rebuild() override { ++s_.rebuilds; }
    void teardown() override { ++s_.teardowns; }

private:
    DesktopState& s_;
};

std::string uuid(int i) {
    return platform::format("00000000-0000-4000-8000-%012d", i);
}

// A model on the fake platform, with a covers folder and a beat log in a fresh folder.
struct Harness {
    explicit Harness(std::map<std::string, Value> stored = {}, int coverCount = 0,
                     bool loginEnabled = false) {
        login->enabled = loginEnabled;
        dir = std::filesystem::temp_directory_path() /
              ("sleevora-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "covers");
        writeCovers(coverCount);
        settings->values = std::move(stored);
        log = std::make_unique<audio::BeatLog>(dir / "beat.log", t.clock);
        AppModel::Services s;
        s.context = t.context;
        s.settings = settings;
        s.loginItem = login;
        s.activities = activities;
        s.codec = std::make_shared<RawImageCodec>();
        s.libraryOptions.directory = dir / "covers";
        s.beatLog = log.get();
        s.makeWatcher = [this](auto&&...) { return std::make_unique<FakeWatcher>(watcher); };
        s.makeDesktop = [this](AppModel&) { return std::make_unique<FakeDesktop>(desktop); };
        model = AppModel::make(std::move(s));
    }
    ~Harness() {
        model.reset();
        std::filesystem::remove_all(dir);
    }

    static int& counter() {
        static int n = 0;
        return n;
    }

    void writeCovers(int count) {
        std::vector<library::Cover> covers;
        platform::RgbaImage picture{2, 2, std::vector<std::uint8_t>(16, 200)};
        for (int i = 0; i < count; ++i) {
            library::Cover c;
            c.id = uuid(i);
            c.key = "artist|album " + std::to_string(i);
            c.tint = {0.5, 0.5, 0.5};
            c.lastPlayed = 1000.0 - i;
            covers.push_back(c);
            auto bytes = RawImageCodec::encode(picture);
            std::ofstream(dir / "covers" / (c.id + ".jpg"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        std::ofstream(dir / "covers" / "index.json") << library::encodeCoverIndex(covers);
    }

    std::vector<std::string> logLines() const {
        std::ifstream in(dir / "beat.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line.substr(line.find("  ") + 2));
        }
        return lines;
    }
    int countLines(const std::string& text) const {
        auto lines = logLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
    int shownLines() const {
        int n = 0;
        for (const auto& line : logLines()) {
            n += line.rfind("shown at ", 0) == 0;
        }
        return n;
    }

    // Music plays and is loud now.
    void playLoud() {
        model->nowPlaying().setIsPlaying(true);
        model->clock().lastLoud = t.clock->now();
    }
    void scheduleIn(double seconds) {
        model->clock().schedule("tick", std::nullopt, t.clock->now() + seconds);
    }

    TestContext t;
    std::filesystem::path dir;
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeActivities> activities = std::make_shared<FakeActivities>();
    std::unique_ptr<audio::BeatLog> log;
    WatcherState watcher;
    DesktopState desktop;
    std::shared_ptr<AppModel> model;
};

struct SettingCase {
    const char* name;
    std::map<std::string, Value> stored;
    double coverScale;
    double coverSpeed;
    bool motionPaused;
    std::string display;
};

TEST(AppModelSettings, LoadWithFallbacksAndNoWriteBack) {
    const SettingCase cases[] = {
        {"nothing stored", {}, 0.13, 2.0, false, ""},
        {"stored values",
         {{"coverScale", 0.5}, {"coverSpeed", 0.5}, {"motionPaused", true}, {"display", "d-1"}},
         0.5, 0.5, true, "d-1"},
        {"speed outside the table", {{"coverSpeed", 1.5}}, 0.13, 2.0, false, ""},
        {"speed 1", {{"coverSpeed", 1.0}}, 0.13, 1.0, false, ""},
        {"wrong types",
         {{"coverScale", std::string("big")},
          {"coverSpeed", std::string("1")},
          {"motionPaused", std::string("yes")},
          {"display", 3.0}},
         0.13, 2.0, false, ""},
        {"scale used unclamped", {{"coverScale", 0.9}}, 0.9, 2.0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.stored);
        EXPECT_DOUBLE_EQ(h.model->coverScale(), c.coverScale);
        EXPECT_DOUBLE_EQ(h.model->coverSpeed(), c.coverSpeed);
        EXPECT_EQ(h.model->motionPaused(), c.motionPaused);
        EXPECT_EQ(h.model->displayChoice(), c.display);
        EXPECT_EQ(h.settings->writes, 0);
    }
}

TEST(AppModelSettings, OpensAtLoginFollowsTheRegistration) {
    for (bool enabled : {false, true}) {
        Harness h({}, 0, enabled);
        EXPECT_EQ(h.model->opensAtLogin(), enabled);
        EXPECT_EQ(h.login->changes, 0);
    }
}

TEST(AppModelSettings, ChangeActionsRunOnEveryAssignment) {
    Harness h;
    h.model->start();
    h.model->setCoverSpeed(0.5);
    EXPECT_EQ(std::get<double>(h.settings->values["coverSpeed"]), 0.5);
    EXPECT_EQ(h.watcher.speed, 0.5);

    int rebuilds = h.desktop.rebuilds;
    h.model->setDisplayChoice("d-2");
    h.model->setDisplayChoice("d-2");  // equal value: stored and rebuilt again
    EXPECT_EQ(h.desktop.rebuilds, rebuilds + 2);
    EXPECT_EQ(std::get<std::string>(h.settings->values["display"]), "d-2");

    int observed = 0;
    auto sub = h.model->observeCoverScale([&] { ++observed; });
    int writes = h.settings->writes;
    h.model->setCoverScale(0.2);
    h.model->setCoverScale(0.2);
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(h.settings->writes, writes + 2);
}

TEST(AppModelSettings, FailedLoginItemChangeIsLoggedAndSpringsBack) {
    Harness h;
    h.login->failWith = "permission denied";
    h.model->setOpensAtLogin(true);
    EXPECT_FALSE(h.model->opensAtLogin());
    EXPECT_EQ(h.login->changes, 1);
    auto lines = h.t.log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Sleevora: login item change failed: permission denied");

    h.login->failWith.reset();
    h.model->setOpensAtLogin(true);
    EXPECT_TRUE(h.login->enabled);
    h.model->setOpensAtLogin(true);  // already in agreement: no second registration
    EXPECT_EQ(h.login->changes, 2);
}

TEST(AppModelLifecycle, StartTwiceAndStopBeforeStart) {
    Harness h({{"coverSpeed", 1.0}}, 3);
    h.model->stop();  // not started: nothing to do
    EXPECT_EQ(h.watcher.stopped, 0);
    EXPECT_FALSE(h.model->hasFrameTimer());

    h.model->start();
    h.model->start();
    EXPECT_EQ(h.watcher.made, 1);
    EXPECT_EQ(h.desktop.made, 1);
    EXPECT_EQ(h.watcher.speed, 1.0);
    EXPECT_EQ(h.model->snake().placements().size(), 3u);
    EXPECT_TRUE(h.model->hasFrameTimer());
    EXPECT_FALSE(h.model->fastTicking());

    h.playLoud();
    h.scheduleIn(0.5);
    EXPECT_TRUE(h.model->fastTicking());
    h.model->stop();
    EXPECT_EQ(h.watcher.stopped, 1);
    EXPECT_EQ(h.desktop.teardowns, 1);
    EXPECT_FALSE(h.model->hasFrameTimer());
    EXPECT_EQ(h.activities->held, 0);
    EXPECT_TRUE(h.model->clock().due.empty());
    EXPECT_FALSE(h.model->nowPlaying().isPlaying());
    EXPECT_EQ(h.t.main->pending(), 0);

    h.model->start();  // can start again
    EXPECT_EQ(h.watcher.made, 2);
}

TEST(AppModelFrameLoop, FastTimerIsKeptAndActivityHeldOnce) {
    Harness h;
    h.model->start();
    h.model->startFrameTimer(true);
    int timers = h.t.main->pending();
    h.model->startFrameTimer(true);
    EXPECT_EQ(h.t.main->pending(), timers);
    EXPECT_EQ(h.activities->begun, 1);
    EXPECT_EQ(h.activities->held, 1);
    EXPECT_EQ(h.activities->reason, "Sleevora beat animation");

    EXPECT_NEAR(h.t.main->nextDue() - h.t.clock->now(), 1.0 / 120.0, 1e-9);

    h.model->startFrameTimer(false);
    EXPECT_EQ(h.activities->held, 0);
    EXPECT_FALSE(h.model->fastTicking());
    EXPECT_EQ(h.t.main->pending(), timers);
    EXPECT_NEAR(h.t.main->nextDue() - h.t.clock->now(), 0.25, 1e-9);
}

TEST(AppModelFrameLoop, StepsWhileLoudAndSlowsAfterTwoIdleSeconds) {
    Harness h({}, 3);
    h.model->start();
    h.playLoud();
    h.scheduleIn(0.1);
    EXPECT_TRUE(h.model->fastTicking());  // woken by the insertion
    auto headBefore = h.model->snake().placements().back().id;
    h.t.main->advance(0.1);
    EXPECT_EQ(h.shownLines(), 1);
    EXPECT_EQ(h.model->snake().placements().back().id, headBefore + 1);
    EXPECT_EQ(h.model->snake().placements().size(), 3u);

    // The music goes quiet: the loop stays fast for a little over 2 s, then slows.
    h.t.main->advance(1.4 + 1.9);
    EXPECT_TRUE(h.model->fastTicking());
    h.t.main->advance(0.2);
    EXPECT_FALSE(h.model->fastTicking());
    EXPECT_EQ(h.activities->held, 0);
}

TEST(AppModelFrameLoop, PauseDropsStepsAndUnpauseWakesAtOnce) {
    Harness h({}, 2);
    h.model->start();
    h.playLoud();
    h.scheduleIn(0.2);
    h.model->setMotionPaused(true);
    h.t.main->advance(1.0 / 120.0);
    EXPECT_TRUE(h.model->clock().due.empty());
    for (int i = 0; i < 300; ++i) {
        h.model->clock().lastLoud = h.t.clock->now();
        h.t.main->advance(1.0 / 120.0);
    }
    EXPECT_FALSE(h.model->fastTicking());
    EXPECT_EQ(h.shownLines(), 0);

    // Unpausing while a step waits switches to the fast rate before the next tick.
    h.model->clock().due.push_back({h.t.clock->now() + 0.5, std::nullopt});
    h.model->setMotionPaused(false);
    EXPECT_TRUE(h.model->fastTicking());
    EXPECT_EQ(h.activities->held, 1);
}

TEST(AppModelFrameLoop, LastLoudMomentMustBeUnderOneAndAHalfSecondsOld) {
    struct Case {
        double loudAgo;
        int shown;
    } cases[] = {{1.49, 1}, {1.5, 0}, {3.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loudAgo);
        Harness h({}, 2);
        h.model->start();
        h.model->nowPlaying().setIsPlaying(true);
        h.model->clock().lastLoud = h.t.clock->now() - c.loudAgo;
        h.scheduleIn(0.0);
        h.model->frameTick();
        EXPECT_EQ(h.shownLines(), c.shown);
        EXPECT_TRUE(h.model->clock().due.empty());  // shown, or dropped as not active
    }
}

TEST(AppModelFrameLoop, CantHearNoticeWritesOneLineEachWay) {
    Harness h;
    h.model->start();
    double t0 = h.t.clock->now();
    h.watcher.playbackStartedAt = t0;
    h.t.main->advance(5.0);
    EXPECT_FALSE(h.model->cantHearAudio());  // exactly 5 s is not yet "more than 5"
    h.t.main->advance(1.0);
    EXPECT_TRUE(h.model->cantHearAudio());
    h.t.main->advance(3.0);
    EXPECT_EQ(h.countLines(AppModel::kCantHearLine), 1);

    h.watcher.lastSoundAt = h.t.clock->now();
    h.t.main->advance(0.25);
    EXPECT_FALSE(h.model->cantHearAudio());
    h.t.main->advance(2.0);
    EXPECT_EQ(h.countLines("tap hears audio"), 1);

    // Sound heard 10 s ago no longer counts.
    h.t.main->advance(10.0);
    EXPECT_TRUE(h.model->cantHearAudio());
    EXPECT_EQ(h.countLines(AppModel::kCantHearLine), 2);

    h.model->stop();  // without a watcher the check yields false
    h.model->frameTick();
    EXPECT_FALSE(h.model->cantHearAudio());
}

TEST(AppModelFrameLoop, RemovedCoversLeaveAtTheNextTick) {
    Harness h({}, 3);
    h.model->start();
    h.model->library().remove(uuid(1));
    ASSERT_FALSE(h.model->library().forcedRemovals().empty());
    EXPECT_EQ(h.model->snake().placements().size(), 3u);
    h.t.main->advance(0.25);
    EXPECT_EQ(h.model->snake().placements().size(), 2u);
    for (const auto& p : h.model->snake().placements()) {
        EXPECT_NE(p.coverID, uuid(1));
    }
    EXPECT_TRUE(h.model->library().forcedRemovals().empty());
}

TEST(AppModelFrameLoop, MirrorsTheClocksRhythmFlag) {
    Harness h;
    h.model->start();
    int changes = 0;
    auto sub = h.model->observeLocked([&] { ++changes; });
    h.model->clock().locked = true;
    EXPECT_FALSE(h.model->locked());
    h.t.main->advance(0.25);
    EXPECT_TRUE(h.model->locked());
    h.t.main->advance(1.0);
    EXPECT_EQ(changes, 1);
}

TEST(AppModelDisplays, ResolvedDisplayChoice) {
    const std::vector<DisplayInfo> one{{"d-1", "Built-in"}};
    const std::vector<DisplayInfo> two{{"d-1", "Monitor 1"}, {"d-2", "Monitor 2"}};
    struct Case {
        std::string choice;
        std::vector<DisplayInfo> displays;
        std::string resolved;
    } cases[] = {
        {"all", two, "all"},   {"all", one, "d-1"}, {"all", {}, ""},
        {"d-2", two, "d-2"},   {"gone", two, "d-1"}, {"", two, "d-1"},
        {"", {}, ""},
    };
    Harness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice + " of " + std::to_string(c.displays.size()));
        h.model->setDisplays(c.displays);
        h.model->setDisplayChoice(c.choice);
        EXPECT_EQ(h.model->resolvedDisplayChoice(), c.resolved);
    }
}

TEST(AppModelShared, CallbacksHoldTheModelWeakly) {
    Harness h({}, 1);
    h.model->start();
    auto wake = h.model->clock().onScheduled;
    std::weak_ptr<AppModel> weak = h.model;
    h.model.reset();
    EXPECT_TRUE(weak.expired());
    wake();  // a late callback does nothing
    h.t.main->advance(1.0);
}

}  // namespace
}  // namespace sleevora::app
