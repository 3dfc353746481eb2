// links: sleevora::library
#include "library/AlbumKey.h"

#include <gtest/gtest.h>

namespace sleevora::library {
namespace {

TEST(AlbumKey, FoldsCaseAndDiacriticsTrimsAndFallsBackToTheTitle) {
    struct Case {
        const char* artist;
        const char* album;
        const char* title;
        const char* key;
    };
    const Case cases[] = {
        {"Café Trio ", "Nuit", "x", "cafe trio|nuit"},
        {"Café Trio", "", "Île", "cafe trio|track:ile"},
        {"  CAFÉ TRIO\n", "NUIT\t", "y", "cafe trio|nuit"},
        // Decomposed e + combining acute folds like the composed é.
        {"Cafe\xCC\x81 Trio", "Nuit", "", "cafe trio|nuit"},
        {"Motörhead", "Ace of Spades", "", "motorhead|ace of spades"},
        {"Straße", "Ålborg", "", "strasse|alborg"},
        // A blank album counts as empty; inner spaces stay.
        {"A  B", " \xC2\xA0 ", "Song", "a  b|track:song"},
        {"", "", "", "|track:"},
        // Line separator and ideographic space are white space too.
        {"\xE2\x80\xA8" "Artist" "\xE3\x80\x80", "X", "", "artist|x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(albumKey(c.artist, c.album, c.title), c.key) << c.artist << "/" << c.album;
    }
}

TEST(AlbumKey, UntitledAlbumsOfOneArtistAreKeyedApart) {
    EXPECT_NE(albumKey("Band", "", "One"), albumKey("Band", "", "Two"));
}

TEST(AlbumKey, InvalidUtf8DoesNotBreakTheKey) {
    std::string key = albumKey("Bad\xFF\xFE", "Al\xC3", "");
    EXPECT_EQ(key, "bad\xEF\xBF\xBD\xEF\xBF\xBD|al\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sleevora::library
