/*
 * Gives each test a complete menu whose surroundings it can steer and read back. The constructor
 * hands the fakes to the models, addCovers() fills the library with generated pictures, and open()
 * builds the window on first use. Tests then act on the window and look at the fakes' public
 * fields or the model to see what reached them. Failure switches can be flipped in mid-test and
 * apply to the calls that follow. Stored settings must go in through the constructor, because the
 * model is made there.
 */
#pragma once

// An application model on the fake platform, with covers in its library, an update model
// on a fake framework, and the real menu window over both. Shared by the menu's view tests
// and its opening benchmark.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/AppModel.h"
#include "audio/BeatLog.h"
#include "menu/MenuBarWindow.h"
#include "platform/RandomSource.h"
#include "platform/testing/RawImageCodec.h"
#include "platform/testing/TestContext.h"
#include "updates/Updater.h"

namespace sleevora::menu::testing {

class FakeSettings final : public platform::SettingsStore {
public:
    using Value = std::variant<double, bool, std::string>;
    std::optional<double> number(const std::string& key) const override { return get<double>(key); }
    std::optional<bool> boolean(const std::string& key) const override { return get<bool>(key); }
    std::optional<std::string> text(const std::string& key) const override {
        return get<std::string>(key);
    }
    void setNumber(const std::string& key, double v) override { values[key] = v; }
    void setBoolean(const std::string& key, bool v) override { values[key] = v; }
    void setText(const std::string& key, const std::string& v) override { values[key] = v; }
    // failWrites changes only this answer: the setters still put the value in the map, so a test
    // can read it there even when it is reported as not kept.
    bool keepsChanges() const override { return !failWrites; }

    std::map<std::string, Value> values;
    bool failWrites = false;  // every write from now on is reported as not kept

private:
    template <class T>
    std::optional<T> get(const std::string& key) const {
        auto it = values.find(key);
        // A value of another type counts as absent, so number() on a stored string gives nullopt
        // where std::get would throw.
        if (it == values.end() || !std::holds_alternative<T>(it->second)) {
            return std::nullopt;
        }
        return std::get<T>(it->second);
    }
};

class FakeLoginItem final : public platform::LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<std::string> setEnabled(bool on) override {
        // A refusal returns the message and leaves enabled as it was. It repeats on each call
        // until the test resets failWith.
        if (failWith) {
            return failWith;
        }
        enabled = on;
        return std::nullopt;
    }
    bool enabled = false;
    std::optional<std::string> failWith;
};

class FakeActivities final : public platform::ProcessActivity {
public:
    std::unique_ptr<Token> begin(const std::string&) override { return std::make_unique<Token>(); }
};

class FakeController final : public platform::UpdateController {
public:
    bool canCheckForUpdates() const override { return canCheck; }
    platform::Subscription observeCanCheckForUpdates(std::function<void()> o) override {
        // Observers hear of a change only through observers.notify(); setting canCheck does not
        // call them.
        return observers.observe(std::move(o));
    }
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    bool canCheck = true;
    bool automatic = false;
    int checks = 0;
    platform::ObserverList observers;
};

inline nlohmann::json updateInfo(bool configured) {
    nlohmann::json info = {{"CFBundleShortVersionString", "0.1.0"}, {"CFBundleVersion", "7"}};
    // Feed and key are added together or not at all, which is how the harness chooses between the
    // two states of the updates section.
    if (configured) {
        info["UpdateFeedURL"] = "https://updates.example.org/feed.json";
        info["UpdatePublicEDKey"] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    }
    return info;
}

struct MenuHarness {
    explicit MenuHarness(bool updatesConfigured = false, std::map<std::string, FakeSettings::Value> stored = {}) {
        // Process id and counter keep directories apart, both between test processes running side
        // by side and between harnesses in one process. The second harness of process 4321 uses
        // sleevora-menu-4321-2.
        static std::atomic<int> runs{0};
        dir = std::filesystem::temp_directory_path() /
              ("sleevora-menu-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        // A process id can come round again, so leftovers of an earlier run are cleared first.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Must happen before the model is made, so that it starts from the stored values.
        settings->values = std::move(stored);
        beatLog = std::make_unique<audio::BeatLog>(dir / "beat.log", t.clock);
        app::AppModel::Services services;
        services.context = t.context;
        services.settings = settings;
        services.loginItem = loginItem;
        services.activities = std::make_shared<FakeActivities>();
        services.codec = std::make_shared<platform::testing::RawImageCodec>();
        services.libraryOptions.directory = dir / "Covers";
        // A borrowed pointer: the harness owns the log, and the destructor lets go of the model
        // before the log is destroyed.
        services.beatLog = beatLog.get();
        model = app::AppModel::make(std::move(services));
        updater = updates::UpdaterModel::make(updateInfo(updatesConfigured), t.main,
                                              [this](const platform::UpdateFeed&, auto) {
                                                  auto c = std::make_unique<FakeController>();
                                                  // Kept before ownership passes to the update model,
                                                  // so a test can reach the fake; it is valid only
                                                  // while that model holds it.
                                                  controller = c.get();
                                                  return c;
                                              });
        updater->start();
    }
    ~MenuHarness() {
        // The window goes first because it was built on the model, and the model goes before the
        // directory that holds its covers.
        window.reset();
        model.reset();
        std::filesystem::remove_all(dir);
    }

    // A picture of its own for each n: noise around a colour of its own, so no two covers
    // look alike to the library.
    static platform::RgbaImage picture(int n) {
        // Seeded from n, so the same number gives the same picture in every run.
        platform::SeededRandom random(static_cast<std::uint64_t>(n) + 1);
        platform::RgbaImage image;
        image.width = 32;
        image.height = 32;
        image.pixels.resize(32 * 32 * 4);
        // Each base is at most 199 and the noise adds at most 55, so the sum of 254 fits a byte.
        // For n = 3 the bases are 159, 91 and 93.
        int base[3] = {(n * 53) % 200, (n * 97) % 200, (n * 31) % 200};
        for (std::size_t p = 0; p < 32 * 32; ++p) {
            for (std::size_t c = 0; c < 3; ++c) {
                image.pixels[p * 4 + c] =
                    static_cast<std::uint8_t>(base[c] + static_cast<int>(random.below(56)));
            }
            image.pixels[p * 4 + 3] = 255;
        }
        return image;
    }

    // Adds count covers, the last added newest; album n is "Album n" by "Artist n".
    void addCovers(int count, int first = 0) {
        for (int n = first; n < first + count; ++n) {
            std::string album = "Album " + std::to_string(n);
            std::string artist = "Artist " + std::to_string(n);
            std::string title = "Song " + std::to_string(n);
            model->library().add(platform::testing::RawImageCodec::encode(picture(n)),
                                 library::CoverLibrary::albumKey(artist, album, title), title,
                                 artist, album);
            t.settle();
        }
    }

    // Builds the window on first call (on engine when given, else on its own), then opens it.
    MenuBarWindow& open(QQmlEngine* engine = nullptr) {
        // Later calls reopen the same window and ignore engine, so references from an earlier call
        // stay valid.
        if (!window) {
            window = MenuBarWindow::make(model, *updater,
                                         {[this] { ++quits; }, [this] { ++soundSettings; }}, engine);
        }
        window->openAt(QRect());
        return *window;
    }

    // Declared first and so destroyed last, after the members that were built on its clock,
    // context and main queue.
    platform::testing::TestContext t;
    std::filesystem::path dir;
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::unique_ptr<audio::BeatLog> beatLog;
    std::shared_ptr<app::AppModel> model;
    std::shared_ptr<updates::UpdaterModel> updater;
    FakeController* controller = nullptr;
    std::unique_ptr<MenuBarWindow> window;
    int quits = 0;
    int soundSettings = 0;
};

}  // namespace sleevora::menu::testing
