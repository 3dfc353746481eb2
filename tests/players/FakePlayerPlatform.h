#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/RawImageCodec.h"
#include "players/PlayerPlatform.h"
#include "players/PlayerQueries.h"

namespace sleevora::players::testing {

// An object whose properties are a plain map; `value` is what get() evaluates to.
class FakeObject : public ScriptObject {
public:
    std::map<std::string, ScriptValue> properties;
    ScriptValue value;

    ScriptValue valueForKey(const std::string& name) override {
        auto it = properties.find(name);
        return it == properties.end() ? ScriptValue{} : it->second;
    }
    ScriptValue get() override { return value; }
};

class FakeElements : public ElementArray {
public:
    std::vector<ScriptValue> elements;
    std::size_t count() override { return elements.size(); }
    ScriptValue objectAtIndex(std::size_t index) override { return elements.at(index); }
};

// One scripted player: what its handle answers.
struct FakePlayer {
    bool running = true;
    bool terminated = false;
    bool scriptable = true;
    ScriptValue state = std::uint32_t{PlayerQueries::kPlayingCode};
    std::optional<std::string> error;
    ScriptValue currentTrack;
};

inline constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// The platform operations over scripted players, keyed by bundle id. Counts the state
// requests per player so a test can see who was asked.
class FakePlayerPlatform : public PlayerPlatform {
public:
    std::map<std::string, FakePlayer> players;
    std::map<std::string, int> stateReads;
    std::map<std::string, int> trackReads;
    std::map<std::string, std::optional<Bytes>> urls;  // what fetch answers per url
    std::vector<std::string> fetched;
    int timeoutTicks = 0;
    bool delegateSet = false;

    std::vector<RunningApp> runningApplications(const std::string& bundleId) override {
        auto it = players.find(bundleId);
        if (it == players.end() || !it->second.running) {
            return {};
        }
        return {{bundleId, it->second.terminated}};
    }

    std::shared_ptr<PlayerHandle> openHandle(const std::string& process) override {
        return std::make_shared<Handle>(*this, process);
    }

    void fetch(const std::string& url, FetchDone done) override {
        fetched.push_back(url);
        auto it = urls.find(url);
        auto answer = it == urls.end() ? std::nullopt : it->second;
        if (holdFetches) {
            held.emplace_back(std::move(done), std::move(answer));
            return;
        }
        done(std::move(answer));
    }
    // With holdFetches, downloads wait in `held` until the test answers them.
    bool holdFetches = false;
    std::vector<std::pair<FetchDone, std::optional<Bytes>>> held;
    // Embedded pictures answer from `urls` too, keyed by the track file; each request is
    // counted in `embeddedFetched`.
    void fetchEmbedded(const std::string& file, FetchDone done) override {
        embeddedFetched.push_back(file);
        auto it = urls.find(file);
        done(it == urls.end() ? std::nullopt : it->second);
    }
    std::vector<std::string> embeddedFetched;

    static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
    // The bytes of a 1 by 1 picture whose red byte is `mark`, in the test codec's format.
    static Bytes picture(std::uint8_t mark) {
        platform::RgbaImage image{1, 1, {mark, 0, 0, 255}};
        return platform::testing::RawImageCodec::encode(image);
    }

private:
    class Handle : public PlayerHandle {
    public:
        Handle(FakePlayerPlatform& platform, std::string id)
            : platform_(platform), id_(std::move(id)) {}
        bool respondsTo(const std::string& selector) override {
            return selector == "playerState" && player().scriptable;
        }
        void setDelegate(std::shared_ptr<const SilentErrors> delegate) override {
            platform_.delegateSet = delegate != nullptr;
        }
        void setTimeout(int ticks) override { platform_.timeoutTicks = ticks; }
        std::optional<std::string> lastError() override { return player().error; }
        ScriptValue valueForKey(const std::string& name) override {
            if (name == "playerState") {
                platform_.stateReads[id_]++;
                return player().state;
            }
            if (name == "currentTrack") {
                platform_.trackReads[id_]++;
                return player().currentTrack;
            }
            return {};
        }
        ScriptValue get() override { return {}; }

    private:
        FakePlayer& player() { return platform_.players[id_]; }
        FakePlayerPlatform& platform_;
        std::string id_;
    };
};

// A current track with the given properties.
inline std::shared_ptr<FakeObject> fakeTrack(std::map<std::string, ScriptValue> properties) {
    auto track = std::make_shared<FakeObject>();
    track->properties = std::move(properties);
    return track;
}

}  // namespace sleevora::players::testing
