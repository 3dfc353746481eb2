// links: sleevora::players
#include "players/PlayerQueries.h"

#include <gtest/gtest.h>

#include "tests/players/FakePlayerPlatform.h"

namespace sleevora::players {
namespace {

using testing::FakeElements;
using testing::FakeObject;
using testing::FakePlayerPlatform;
using testing::fakeTrack;
using testing::fourCC;

// Checks how PlayerQueries turns the scripting answers of two music players into states, tracks
// and artwork, with a fake platform in place of the players. Many tests set entries in
// platform->players, call a query and compare the result; some also look at the fake's read
// counters to show which questions were skipped. The test and the queries object share that
// platform, so a changed entry takes effect on the next call. A fresh entry counts as running and
// playing, so a test sets just what differs. The track readers are also called directly, on
// hand-built tracks.
constexpr const char* kSpotify = PlayerQueries::kSpotify;
constexpr const char* kMusic = PlayerQueries::kMusic;

// The leading :: is needed: inside this namespace, plain testing means the nested namespace that
// holds the fakes, not GoogleTest's.
struct Fixture : ::testing::Test {
    std::shared_ptr<FakePlayerPlatform> platform = std::make_shared<FakePlayerPlatform>();
    // Must stay below platform, because members are initialised in declaration order and this one
    // takes the pointer built there. The codec is not kept, so a test that counts decodes has to
    // build its own queries object.
    PlayerQueries queries{platform, std::make_shared<platform::testing::RawImageCodec>()};
};

using PlayerQueriesTest = Fixture;

// The order of the list decides who is asked: players are polled front to back until one answers
// that it is playing.
TEST_F(PlayerQueriesTest, StatePollAsksNobodyAfterAPlayingAnswer) {
    platform->players[kSpotify].state = fourCC("kPSP");
    platform->players[kMusic].state = fourCC("kPSp");

    auto states = queries.readStates({kSpotify, kMusic});
    // The player passed over stays in the map as unasked, which tells it apart from one that is
    // not running and has no entry.
    EXPECT_EQ(states, (std::map<std::string, PlayState>{{kSpotify, PlayState::playing},
                                                         {kMusic, PlayState::unasked}}));
    EXPECT_EQ(platform->stateReads[kMusic], 0);

    // Asked first and paused: both are asked.
    states = queries.readStates({kMusic, kSpotify});
    EXPECT_EQ(states, (std::map<std::string, PlayState>{{kSpotify, PlayState::playing},
                                                         {kMusic, PlayState::stopped}}));
    // The counter adds up over both polls, so 1 means that the second poll alone reached this
    // player.
    EXPECT_EQ(platform->stateReads[kMusic], 1);
    EXPECT_EQ(platform->timeoutTicks, 60);
    EXPECT_TRUE(platform->delegateSet);
}

// Covers two forms of not running: first the fake has no entries at all, then it has one whose
// running flag is off. Both leave the player out of the map instead of reporting it as unknown.
TEST_F(PlayerQueriesTest, NeitherPlayerRunningGivesEmptyMaps) {
    EXPECT_TRUE(queries.readStates(PlayerQueries::kPlayerList).empty());
    EXPECT_TRUE(queries.readAll().empty());
    platform->players[kMusic].running = false;
    EXPECT_TRUE(queries.readStates(PlayerQueries::kPlayerList).empty());
}

// Separates stopped from unknown. A readable state code other than kPSP gives stopped, even while
// fast-forwarding; an answer that is missing, failed or of the wrong type gives unknown.
TEST_F(PlayerQueriesTest, StateOfOneRunningPlayer) {
    struct Case {
        const char* what;
        testing::FakePlayer player;
        PlayState expected;
    };
    // Starts from a default player and applies one change, so a row shows exactly what causes its
    // result. The rows for the error, the missing dictionary and the terminated instance leave the
    // default playing state in place, so they also show that such a state is not believed.
    auto with = [](auto change) {
        testing::FakePlayer p;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"playing", with([](auto& p) { p.state = fourCC("kPSP"); }), PlayState::playing},
        {"paused", with([](auto& p) { p.state = fourCC("kPSp"); }), PlayState::stopped},
        {"stopped", with([](auto& p) { p.state = fourCC("kPSS"); }), PlayState::stopped},
        {"fast-forwarding", with([](auto& p) { p.state = fourCC("kPSF"); }), PlayState::stopped},
        {"no scripting dictionary", with([](auto& p) { p.scriptable = false; }),
         PlayState::unknown},
        {"state not a number", with([](auto& p) { p.state = std::string("Playing"); }),
         PlayState::unknown},
        {"no answer", with([](auto& p) { p.state = std::monostate{}; }), PlayState::unknown},
        {"answer with an error",
         with([](auto& p) { p.error = "org.freedesktop.DBus.Error.NoReply"; }),
         PlayState::unknown},
        {"only instance terminated", with([](auto& p) { p.terminated = true; }),
         PlayState::unknown},
    };
    for (const auto& c : cases) {
        // Replaces the whole entry, so no setting from the previous row carries over.
        platform->players[kSpotify] = c.player;
        auto states = queries.readStates({kSpotify});
        // Must come before the lookup below: operator[] would insert a default entry and hide that
        // a running player was left out.
        ASSERT_EQ(states.count(kSpotify), 1u) << c.what;
        EXPECT_EQ(states[kSpotify], c.expected) << c.what;
    }
}

// Spotify plays and comes back with its track, yet Music is still read, unlike in the state poll.
// The ids also show their two forms: the prefix spotify: before the player's own id, which itself
// starts with spotify:, and the prefix music: before name and artist joined by a bar.
TEST_F(PlayerQueriesTest, FullReadHasNoShortcutAndKeepsAPausedTrack) {
    platform->players[kSpotify].currentTrack =
        fakeTrack({{"name", std::string("One")}, {"id", std::string("spotify:track:1")}});
    platform->players[kMusic].state = fourCC("kPSp");
    platform->players[kMusic].currentTrack =
        fakeTrack({{"name", std::string("Two")}, {"artist", std::string("Band")}});

    auto reads = queries.readAll();
    // Checked first because the lookups below would add missing players to the map as default
    // entries.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[kSpotify].state, PlayState::playing);
    ASSERT_TRUE(reads[kSpotify].track);
    EXPECT_EQ(reads[kSpotify].track->id, "spotify:spotify:track:1");
    EXPECT_EQ(reads[kMusic].state, PlayState::stopped);
    ASSERT_TRUE(reads[kMusic].track);
    EXPECT_EQ(reads[kMusic].track->id, "music:Two|Band");
}

// The name is checked before the reader runs, so a reader can count on a non-empty string. A bad
// name costs the track but not the state, which stays playing.
TEST_F(PlayerQueriesTest, ReadGivesNoTrackWithoutAReadableName) {
    struct Case {
        const char* what;
        ScriptValue currentTrack;
        PlayState state;
    };
    const Case cases[] = {
        {"empty name", fakeTrack({{"name", std::string()}}), PlayState::playing},
        {"name not a string", fakeTrack({{"name", std::uint32_t{7}}}), PlayState::playing},
        {"current track not an object", std::string("One"), PlayState::playing},
        {"no current track", std::monostate{}, PlayState::playing},
    };
    for (const auto& c : cases) {
        platform->players[kSpotify].currentTrack = c.currentTrack;
        // This reader fails the test when called, which proves that the track was turned down
        // before it and not by it.
        auto read = queries.readPlayer(kSpotify, [](ScriptObject&, const std::string&) {
            ADD_FAILURE() << "reader called";
            return TrackInfo{};
        });
        EXPECT_EQ(read.state, c.state) << c.what;
        EXPECT_FALSE(read.track) << c.what;
    }
    // An unanswered state is unknown without asking for the track.
    platform->players[kSpotify].state = std::monostate{};
    // The track is readable here, so its absence below can come from the unanswered state alone.
    platform->players[kSpotify].currentTrack = fakeTrack({{"name", std::string("One")}});
    auto read = queries.readAll()[kSpotify];
    EXPECT_EQ(read.state, PlayState::unknown);
    EXPECT_FALSE(read.track);
}

// A title equal to the last path part of the location is taken for a placeholder while artist and
// album are both missing or empty. For a URL, that part is cut before the query and
// percent-decoded: My%20Song%20%231.mp3 becomes My Song #1.mp3. A bare path is compared as it
// stands, so 50%25.mp3 matches itself and not 50%.mp3. One non-empty tag is enough to accept the
// title.
TEST_F(PlayerQueriesTest, FileNameShownBeforeTheTagsIsNoTrackName) {
    struct Case {
        const char* what;
        std::string title;
        std::map<std::string, ScriptValue> more;
        bool track;
    };
    const std::string file = "file:///music/My%20Song%20%231.mp3";
    const Case cases[] = {
        {"decoded file name, no tags", "My Song #1.mp3", {{"location", file}}, false},
        {"empty artist and album count as none", "My Song #1.mp3",
         {{"location", file}, {"artist", std::string()}, {"album", std::string()}}, false},
        {"stream name before its query", "live.mp3",
         {{"location", std::string("http://radio.example/live.mp3?token=x")}}, false},
        {"bare path, taken literally", "50%25.mp3",
         {{"location", std::string("/music/50%25.mp3")}}, false},
        {"with an artist", "My Song #1.mp3",
         {{"location", file}, {"artist", std::string("Band")}}, true},
        {"with an album", "My Song #1.mp3",
         {{"location", file}, {"album", std::string("Record")}}, true},
        {"encoded form is not the name", "My%20Song%20%231.mp3", {{"location", file}}, true},
        {"a real title", "My Song", {{"location", file}}, true},
        {"no location", "My Song #1.mp3", {}, true},
    };
    for (const auto& c : cases) {
        // A copy, because the table is const and the title has to be added as the name property.
        auto properties = c.more;
        properties["name"] = c.title;
        platform->players[kMusic].currentTrack = fakeTrack(properties);
        auto read = queries.readAll()[kMusic];
        EXPECT_EQ(read.state, PlayState::playing) << c.what;
        EXPECT_EQ(read.track.has_value(), c.track) << c.what;
        // The poll must agree with the full read; otherwise it would report an id for a track that
        // the full read does not give.
        EXPECT_EQ(queries.pollStates({kMusic})[kMusic].trackID.has_value(), c.track) << c.what;
    }
}

// The poll adds a track id to the state, but just for a player that answers playing. A paused
// player has a state without an id, and an unasked one has neither question put to it.
TEST_F(PlayerQueriesTest, PollReadsTheTrackIdOfThePlayingPlayerOnly) {
    platform->players[kSpotify].state = fourCC("kPSp");
    platform->players[kSpotify].currentTrack =
        fakeTrack({{"name", std::string("One")}, {"id", std::string("spotify:track:1")}});
    platform->players[kMusic].currentTrack =
        fakeTrack({{"name", std::string("Two")}, {"artist", std::string("Band")}});

    auto polled = queries.pollStates({kSpotify, kMusic});
    EXPECT_EQ(polled, (std::map<std::string, PolledState>{
                          {kSpotify, {PlayState::stopped, std::nullopt}},
                          {kMusic, {PlayState::playing, "music:Two|Band"}}}));
    // Spotify has a readable track here, so a count of zero shows that its paused state was enough
    // to skip the read.
    EXPECT_EQ(platform->trackReads[kSpotify], 0);

    platform->players[kSpotify].state = fourCC("kPSP");
    polled = queries.pollStates({kSpotify, kMusic});
    EXPECT_EQ(polled, (std::map<std::string, PolledState>{
                          {kSpotify, {PlayState::playing, "spotify:spotify:track:1"}},
                          {kMusic, {PlayState::unasked, std::nullopt}}}));
    // The plain state poll reads no track at all.
    int reads = platform->trackReads[kSpotify];
    // Spotify is playing at this point, the one case in which pollStates would read a track, so an
    // unchanged counter tells the two polls apart.
    queries.readStates({kSpotify, kMusic});
    EXPECT_EQ(platform->trackReads[kSpotify], reads);
}

// Calls the reader without the checks around it. The title comes from the argument, as these
// tracks carry no name property.
TEST_F(PlayerQueriesTest, SpotifyTrackFields) {
    auto full = fakeTrack({{"id", std::string("spotify:track:4uLU6hMCjMI75M1A2tKUQC")},
                           {"artist", std::string("Band")},
                           {"album", std::string("Record")},
                           {"artworkUrl", std::string("https://i.scdn.co/image/ab67")}});
    TrackInfo t = queries.spotifyReader(*full, "Song");
    EXPECT_EQ(t.id, "spotify:spotify:track:4uLU6hMCjMI75M1A2tKUQC");
    EXPECT_EQ(t.title, "Song");
    EXPECT_EQ(t.artist, "Band");
    EXPECT_EQ(t.album, "Record");
    EXPECT_EQ(t.artworkURL, "https://i.scdn.co/image/ab67");
    // The reader passes on the address and loads nothing; turning it into an image is left to
    // fetchArtwork.
    EXPECT_FALSE(t.artworkImage);

    // Wrongly typed or missing fields count as missing; without an id the name stands in.
    auto poor = fakeTrack({{"id", std::uint32_t{5}},
                           {"artist", std::uint32_t{1}},
                           {"artworkUrl", std::string("not a url")}});
    t = queries.spotifyReader(*poor, "Song");
    EXPECT_EQ(t.id, "spotify:Song");
    EXPECT_EQ(t.artist, "");
    EXPECT_EQ(t.album, "");
    // The value is a string, so its type alone does not rule it out: text that is no URL is
    // dropped as well.
    EXPECT_FALSE(t.artworkURL);
}

// Artwork sources are tried in order: data of the first artwork, as bytes or as a descriptor, then
// rawData, which has to be an object. If rawData has a file property, the file is named in
// artworkFile; otherwise the object is evaluated to get its bytes. Each fake picture carries its
// own mark, so a row shows which source won.
TEST_F(PlayerQueriesTest, OtherPlayerIdsAndArtwork) {
    // Wraps the properties in a list of one artwork. The return type is the ElementArray base
    // pointer, the form in which the other rows store a list in a script value.
    auto artwork = [](std::map<std::string, ScriptValue> props) {
        auto list = std::make_shared<FakeElements>();
        std::shared_ptr<ScriptObject> first = fakeTrack(std::move(props));
        list->elements.assign(1, first);
        return std::shared_ptr<ElementArray>(list);
    };
    auto raw = std::make_shared<FakeObject>();
    raw->value = RawBytes{FakePlayerPlatform::picture('r')};

    struct Case {
        const char* what;
        std::map<std::string, ScriptValue> track;
        std::string id;
        int imageMark;  // first pixel's red byte, or -1 for no image
        const char* file = nullptr;  // the track file left to read for its embedded picture
    };
    // A picture only the track's file holds is named, not read (nor evaluated) here.
    auto embedded = std::make_shared<FakeObject>();
    embedded->properties["file"] = std::string("file:///music/song.mp3");
    // A trap: if the object were evaluated, the row that expects no image would get this picture.
    embedded->value = RawBytes{FakePlayerPlatform::picture('w')};
    const Case cases[] = {
        {"no artworks", {{"artist", std::string("Band")}}, "music:Song|Band", -1},
        {"unreadable artist", {{"artist", std::uint32_t{3}}}, "music:Song|", -1},
        {"empty artwork list",
         {{"artworks", std::shared_ptr<ElementArray>(std::make_shared<FakeElements>())}},
         "music:Song|", -1},
        {"data as bytes", {{"artworks", artwork({{"data", RawBytes{FakePlayerPlatform::picture('d')}}})}},
         "music:Song|", 'd'},
        {"data as descriptor",
         {{"artworks", artwork({{"data", Descriptor{FakePlayerPlatform::picture('e')}}})}},
         "music:Song|", 'e'},
        {"data missing, rawData evaluates to bytes",
         {{"artworks", artwork({{"rawData", std::shared_ptr<ScriptObject>(raw)}})}},
         "music:Song|", 'r'},
        {"data not a picture, rawData as fallback",
         {{"artworks", artwork({{"data", RawBytes{FakePlayerPlatform::bytes("<html>")}},
                                {"rawData", std::shared_ptr<ScriptObject>(raw)}})}},
         "music:Song|", 'r'},
        {"rawData not an object",
         {{"artworks", artwork({{"rawData", RawBytes{FakePlayerPlatform::picture('x')}}})}},
         "music:Song|", -1},
        {"rawData names the track file",
         {{"artworks", artwork({{"rawData", std::shared_ptr<ScriptObject>(embedded)}})}},
         "music:Song|", -1, "file:///music/song.mp3"},
        {"data wins over a named file",
         {{"artworks", artwork({{"data", RawBytes{FakePlayerPlatform::picture('d')}},
                                {"rawData", std::shared_ptr<ScriptObject>(embedded)}})}},
         "music:Song|", 'd'},
    };
    for (const auto& c : cases) {
        auto track = fakeTrack(c.track);
        TrackInfo t = queries.musicReader(*track, "Song");
        EXPECT_EQ(t.id, c.id) << c.what;
        EXPECT_EQ(t.title, "Song") << c.what;
        EXPECT_FALSE(t.artworkURL) << c.what;
        // The null check has to come first, since a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(t.artworkFile, c.file ? std::optional<std::string>(c.file) : std::nullopt)
            << c.what;
        if (c.imageMark < 0) {
            EXPECT_FALSE(t.artworkImage) << c.what;
        } else {
            ASSERT_TRUE(t.artworkImage) << c.what;
            EXPECT_EQ(t.artworkImage->encoded, FakePlayerPlatform::picture(std::uint8_t(c.imageMark))) << c.what;
        }
    }
}

// The callback has to run on failure too, with a null image. The comparison needs an entry for
// each URL, so a callback that was not called shows up as a missing key, not as false.
TEST_F(PlayerQueriesTest, FetchedArtworkIsDecodedOrNone) {
    platform->urls["https://a/ok"] = FakePlayerPlatform::picture('k');
    platform->urls["https://a/html"] = FakePlayerPlatform::bytes("<html>");
    platform->urls["https://a/down"] = std::nullopt;
    std::map<std::string, bool> got;
    for (const char* url : {"https://a/ok", "https://a/html", "https://a/down"}) {
        // url is captured by value because the loop variable ends with each pass, while got
        // outlives the loop and can be captured by reference.
        queries.fetchArtwork(url, [&, url](ImageRef image) { got[url] = image != nullptr; });
    }
    EXPECT_EQ(got, (std::map<std::string, bool>{
                       {"https://a/ok", true}, {"https://a/html", false}, {"https://a/down", false}}));
}

// Artwork is accepted with its encoded bytes untouched and its size known, while the pixels stay
// undecoded. Both ways in, a fetched URL and a script value, are covered before the decode counter
// is read.
TEST(PlayerQueriesArtwork, IsCheckedByItsHeaderAndLeftForTheLibraryToDecode) {
    auto platform = std::make_shared<FakePlayerPlatform>();
    // The local variable platform does not hide the namespace here: a name before :: is looked up
    // among namespaces and types, not variables. The codec is held so that its counter can be read
    // at the end.
    auto codec = std::make_shared<platform::testing::RawImageCodec>();
    PlayerQueries queries{platform, codec};
    const auto bytes =
        platform::testing::RawImageCodec::encode({3, 2, std::vector<std::uint8_t>(24, 9)});
    platform->urls["https://a/art"] = bytes;
    ImageRef fetched;
    queries.fetchArtwork("https://a/art", [&](ImageRef image) { fetched = image; });
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->encoded, bytes);
    EXPECT_EQ(fetched->width, 3);
    EXPECT_EQ(fetched->height, 2);
    EXPECT_TRUE(queries.imageFromValue(RawBytes{bytes}));
    EXPECT_EQ(codec->decodes.load(), 0);
}

}  // namespace
}  // namespace sleevora::players
