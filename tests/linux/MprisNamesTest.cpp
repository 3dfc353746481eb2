// links: sleevora::linux Qt6::Core
#include "linux/MprisNames.h"

#include <gtest/gtest.h>

namespace sleevora::linux_qt::mpris {
namespace {

// Checks how a map from MPRIS bus names to the unique connections owning them is turned into
// players with a role, and how Spotify track ids and artwork addresses are brought to one form.
// Input is plain maps and strings, so no D-Bus session is needed. ownersFor goes from role to
// owners and roleOf from owner to role; both are asked about one map, so their answers have to
// agree. uniques keeps order and repeats, so a single comparison covers content, order and count.
std::vector<std::string> uniques(const std::vector<Owner>& owners) {
    std::vector<std::string> out;
    for (const auto& o : owners) {
        out.push_back(o.unique);
    }
    return out;
}

TEST(MprisNames, RolesGoByUniqueOwner) {
    const std::map<std::string, std::string> names = {
        {"org.mpris.MediaPlayer2.vlc", ":1.7"},
        {"org.mpris.MediaPlayer2.vlc.instance42", ":1.7"},  // one player, two names
        {"org.mpris.MediaPlayer2.mpv", ":1.9"},
        {"org.mpris.MediaPlayer2.spotify", ":1.3"},
        {"org.mpris.MediaPlayer2.spotify.instance77", ":1.4"},
        {"org.mpris.MediaPlayer2.spotifyd", ":1.5"},       // not Spotify itself
        {"org.mpris.MediaPlayer2.chromium", ":1.3"},       // Spotify's second name
        {"org.mpris.MediaPlayer2.", ":1.8"},
    };
    EXPECT_EQ(uniques(ownersFor(kSpotifyId, names)), (std::vector<std::string>{":1.3", ":1.4"}));
    // Order follows the map's sorted names. :1.7 appears once despite its two vlc names, and :1.3
    // is absent although it holds the chromium name, because its Spotify name decides.
    EXPECT_EQ(uniques(ownersFor(kOtherId, names)),
              (std::vector<std::string>{":1.9", ":1.5", ":1.7"}));  // mpv, spotifyd, vlc
    EXPECT_TRUE(ownersFor("org.example.player", names).empty());

    EXPECT_EQ(roleOf(":1.3", names), kSpotifyId);
    EXPECT_EQ(roleOf(":1.4", names), kSpotifyId);
    EXPECT_EQ(roleOf(":1.9", names), kOtherId);
    // :1.7 is listed by ownersFor, but only the first entry there, :1.9, has the other role.
    EXPECT_EQ(roleOf(":1.7", names), std::nullopt);  // not the first of the others
    EXPECT_EQ(roleOf(":1.8", names), std::nullopt);
    EXPECT_EQ(roleOf("", names), std::nullopt);
}

TEST(MprisNames, AnOwnerThatCouldNotBeLookedUpIsListedAsQuitting) {
    const std::map<std::string, std::string> names = {{"org.mpris.MediaPlayer2.a", ""},
                                                      {"org.mpris.MediaPlayer2.b", ":1.2"}};
    // The empty owner keeps its place as an entry of its own.
    auto owners = ownersFor(kOtherId, names);
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0].unique, "");
    EXPECT_EQ(owners[1].unique, ":1.2");
}

TEST(MprisNames, SpotifyIdAndArtworkForms) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A track path with nothing after its last slash has no id, so it stays as it came.
    const Case ids[] = {
        {"/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"},
        {"spotify:track:4uLU6hMCjMI75M1A2tKUQC", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"},
        {"/com/spotify/ad/123", "spotify:ad:123"},
        {"/com/spotify/track/", "/com/spotify/track/"},
        {"/org/mpris/MediaPlayer2/Track/3", "/org/mpris/MediaPlayer2/Track/3"},
    };
    for (const auto& c : ids) {
        EXPECT_EQ(normaliseTrackId(c.in), c.out) << c.in;
    }
    const Case urls[] = {
        {"https://open.spotify.com/image/ab67616d0000b273", "https://i.scdn.co/image/ab67616d0000b273"},
        {"https://i.scdn.co/image/ab67", "https://i.scdn.co/image/ab67"},
        {"file:///tmp/cover.jpg", "file:///tmp/cover.jpg"},
    };
    for (const auto& c : urls) {
        EXPECT_EQ(normaliseArtUrl(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace sleevora::linux_qt::mpris
