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

TEST(AlbumKey, AccentsOfLatinGreekAndCyrillicGoTheMarksOfOtherScriptsStay) {
    struct Case {
        const char* text;
        const char* folded;
    };
    const Case cases[] = {
        {"Crème Brûlée", "creme brulee"},
        {"Việt Nam Quê Hương", "viet nam que huong"},
        {"ΕΛΛΆΔΑ Ωδή", "ελλαδα ωδη"},
        {"Ёлка", "елка"},
        // Devanagari vowel signs and nukta, Thai vowels and tone marks, Arabic harakat: kept,
        // and composed again where they were composed.
        {"का गीत", "का गीत"},
        {"ऩ", "ऩ"},
        {"กิน ข้าว", "กิน ข้าว"},
        {"كِتَاب آمين", "كِتَاب آمين"},
        // A mark of the U+0300 block on a letter of another script goes too.
        {"क\xCC\x81", "क"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldForKey(c.text), c.folded) << c.text;
    }
    // Albums that differ only in a vowel sign are two albums.
    EXPECT_NE(albumKey("गायक", "का", ""), albumKey("गायक", "क", ""));
    EXPECT_NE(albumKey("นักร้อง", "กิน", ""), albumKey("นักร้อง", "กน", ""));
    // Composed and decomposed spellings still meet.
    EXPECT_EQ(foldForKey("\xE0\xA4\xA9"), foldForKey("\xE0\xA4\xA8\xE0\xA4\xBC"));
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
