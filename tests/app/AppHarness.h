/*
 * Builds a real AppModel on in-memory services that record what the model asks of them.
 * FakeWatcher and FakeDesktop write into structs owned by the Harness, so a test can still read
 * the counts after the model has dropped a handle. The Harness writes covers and settings first
 * and makes the model last. A test then moves time through t and reads the outcome from the model,
 * the fakes or the log file.
 */
#pragma once

// Fakes of the platform services the application model is built from, and a model on the
// fake platform with a covers folder and a beat log in a fresh folder of its own.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <variant>

#include "app/AppModel.h"
#include "library/CoverIndex.h"
#include "platform/Format.h"
#include "platform/testing/RawImageCodec.h"
#include "platform/testing/TestContext.h"

namespace sleevora::app::fakes {

using platform::testing::RawImageCodec;
using platform::testing::TestContext;
using Value = std::variant<double, bool, std::string>;

// Keeps each value with its type and returns it only when asked for that same type, so a test can
// store text under a number's key and see how the model copes.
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
    // Counts calls to the setters, including those that store an equal value. Filling the values
    // map directly, as the Harness does, leaves it at 0.
    int writes = 0;

private:
    template <class T>
    std::optional<T> get(const std::string& key) const {
        auto it = values.find(key);
        // A missing key and a value of another type look the same to the caller: both give no
        // value.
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
        // The attempt is counted before this check, while enabled keeps its old state on failure.
        // A test can therefore tell a refused change from one that was never tried.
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
    // Ties the count of held activities to the token's lifetime: it rises on construction and
    // falls on destruction. The token refers to the counter inside FakeActivities, which must
    // outlive it.
    struct Token final : platform::ProcessActivity::Token {
        explicit Token(int& held) : held_(held) { ++held_; }
        ~Token() override { --held_; }
        int& held_;
    };
    std::unique_ptr<platform::ProcessActivity::Token> begin(const std::string& why) override {
        // begun counts the activities ever started and never falls, while held counts those alive
        // now. Ending one and starting another gives begun 2 and held 1.
        ++begun;
        reason = why;
        return std::make_unique<Token>(held);
    }
    int begun = 0;
    int held = 0;
    std::string reason;
};

// What the watcher was told and what it reports back. A test sets lastSoundAt and
// playbackStartedAt to play the part of the audio side; the rest is written by FakeWatcher.
struct WatcherState {
    int made = 0;
    int stopped = 0;
    double speed = 0;
    // Empty until an offset is sent, so a test can tell an offset of 0 from none at all.
    std::optional<double> syncOffset;
    bool screenAsleep = false;
    double lastSoundAt = 0;
    double playbackStartedAt = 0;
};

class FakeWatcher final : public WatcherHandle {
public:
    explicit FakeWatcher(WatcherState& s) : s_(s) { ++s_.made; }
    void stop() override { ++s_.stopped; }
    void setSpeed(double speed) override { s_.speed = speed; }
    void setSyncOffset(double seconds) override { s_.syncOffset = seconds; }
    void setScreenAsleep(bool asleep) override { s_.screenAsleep = asleep; }
    double lastSoundAt() const override { return s_.lastSoundAt; }
    double playbackStartedAt() const override { return s_.playbackStartedAt; }

private:
    WatcherState& s_;
};

// Totals over all desktops made by one Harness, so a restart adds to them and does not begin again
// at 0.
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

inline std::string uuid(int i) {
    // The number is padded to twelve digits, so uuid(1) ends in 000000000001.
    return platform::format("00000000-0000-4000-8000-%012d", i);
}

// A model on the fake platform, with a covers folder and a beat log in a fresh folder.
struct Harness {
    using Colour = std::function<std::array<std::uint8_t, 3>(int)>;

    // coverCount covers, newest first; colour(i) paints cover i (grey by default).
    explicit Harness(std::map<std::string, Value> stored = {}, int coverCount = 0,
                     bool loginEnabled = false, Colour colour = {}) {
        login->enabled = loginEnabled;
        // The process id keeps test processes running side by side apart, and the counter does so
        // for harnesses within one process.
        dir = std::filesystem::temp_directory_path() /
              ("sleevora-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        // A process id can come round again, so a folder left by an earlier run is cleared first.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "covers");
        writeCovers(coverCount, colour);
        // Must come before the model is made: tests read the loaded settings from the model
        // without calling start().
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
        // Takes whatever arguments the factory is given and ignores them. It captures this, so the
        // Harness must stay where it was built.
        s.makeWatcher = [this](auto&&...) { return std::make_unique<FakeWatcher>(watcher); };
        s.makeDesktop = [this](AppModel&) { return std::make_unique<FakeDesktop>(desktop); };
        model = AppModel::make(std::move(s));
    }
    ~Harness() {
        // The model goes first, because it holds a plain pointer to the log and works in the
        // folder removed next.
        model.reset();
        std::filesystem::remove_all(dir);
    }

    static int& counter() {
        static int n = 0;
        return n;
    }

    void writeCovers(int count, const Colour& colour) {
        std::vector<library::Cover> covers;
        for (int i = 0; i < count; ++i) {
            // Two by two pixels of four bytes make the 16 bytes, all set to 200, alpha included.
            platform::RgbaImage picture{2, 2, std::vector<std::uint8_t>(16, 200)};
            if (colour) {
                auto rgb = colour(i);
                // Moves one pixel at a time: three colour bytes are copied and the fourth is set
                // to opaque.
                for (std::size_t p = 0; p < 16; p += 4) {
                    std::copy(rgb.begin(), rgb.end(), picture.pixels.begin() + static_cast<long>(p));
                    picture.pixels[p + 3] = 255;
                }
            }
            library::Cover c;
            c.id = uuid(i);
            c.key = "artist|album " + std::to_string(i);
            c.tint = {0.5, 0.5, 0.5};
            // Cover 0 gets 1000, cover 1 gets 999 and so on, which makes the lowest index the
            // newest.
            c.lastPlayed = 1000.0 - i;
            covers.push_back(c);
            auto bytes = RawImageCodec::encode(picture);
            std::ofstream(dir / "covers" / (c.id + ".jpg"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        // The temporary stream closes at the end of the statement, so the index is on disk before
        // the model is made.
        std::ofstream(dir / "covers" / "index.json") << library::encodeCoverIndex(covers);
    }

    std::vector<std::string> logLines() const {
        std::ifstream in(dir / "beat.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // Cuts the prefix up to and including the first two-space gap, so tests compare the
            // message alone. Lines are expected to have that gap.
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
            // Searching backwards from position 0 can match only at the start of the line, and the
            // result adds 1 or 0.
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
        // The moment is relative to the fake clock's present; a negative value makes a step that
        // is already late.
        model->clock().schedule("tick", std::nullopt, t.clock->now() + seconds);
    }

    // Declared first and so destroyed last, after the log that was given its clock.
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

}  // namespace sleevora::app::fakes
