// links: sleevora::library
#include "library/CoverIndex.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace sleevora::library {
namespace {

// The values are picked so that an inexact round trip shows: the hash is the largest 64-bit
// unsigned value, while the tint parts and 787654321.125 are exact in binary, so whole covers can
// be compared with ==. Tests copy this cover and change single fields.
Cover sample() {
    return {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "cafe trio|nuit", "Première", "Café Trio",
            "Nuit", 18446744073709551615u, {1.0, 0.25, 0.0}, 787654321.125};
}

TEST(CoverIndex, WritesCompactlyWithExactlyTheEightKeysAndReadsBack) {
    Cover second = sample();
    second.id = "00000000-0000-4000-8000-000000000000";
    second.hash = 5;
    // An empty tint and a time below zero must survive the round trip as well.
    second.tint = {};
    second.lastPlayed = -3.5;
    std::string text = encodeCoverIndex({sample(), second});

    // No text field of the two covers holds a newline or a colon followed by a space, so a match
    // here could only come from formatting between the JSON tokens.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    // Checked as digits in the text, because a hash that passed through a double would come out as
    // 18446744073709551616.
    EXPECT_NE(text.find("\"hash\":18446744073709551615"), std::string::npos) << text;
    EXPECT_NE(text.find("\"lastPlayed\":787654321.125"), std::string::npos) << text;
    auto json = nlohmann::json::parse(text);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 2u);
    // The count, together with the lookups below, rules out a ninth key.
    EXPECT_EQ(json[0].size(), 8u);
    for (const char* key : {"id", "key", "title", "artist", "album", "hash", "tint", "lastPlayed"}) {
        EXPECT_TRUE(json[0].contains(key)) << key;
    }

    auto back = decodeCoverIndex(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<Cover>{sample(), second}));
    EXPECT_EQ(encodeCoverIndex({}), "[]");
    // An empty list is a successful read, distinct from the empty optional that an unreadable file
    // gives.
    EXPECT_EQ(decodeCoverIndex("[]"), std::vector<Cover>{});
}

TEST(CoverIndex, InvalidUtf8InTrackTextStillWritesAReadableIndex) {
    Cover cover = sample();
    cover.title = "bad \xFF title";
    auto back = decodeCoverIndex(encodeCoverIndex({cover}));
    ASSERT_TRUE(back);
    // The single invalid byte comes back as U+FFFD, three bytes in UTF-8, so this title does not
    // read back equal to the one written.
    EXPECT_EQ((*back)[0].title, "bad \xEF\xBF\xBD title");
}

TEST(CoverIndex, ExtraKeysAndKeyOrderDoNotMatter) {
    // The numbers are JSON integers, yet tint and lastPlayed must still read as doubles; the
    // unknown "version" key is ignored.
    const char* text =
        R"([{"lastPlayed":1,"tint":[0,1],"hash":0,"album":"","artist":"","title":"","key":"k",)"
        R"("id":"ABCDEF01-2345-6789-ABCD-EF0123456789","version":7}])";
    auto covers = decodeCoverIndex(text);
    ASSERT_TRUE(covers);
    ASSERT_EQ(covers->size(), 1u);
    EXPECT_EQ((*covers)[0].tint, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ((*covers)[0].lastPlayed, 1.0);
}

TEST(CoverIndex, IdsOfEitherCaseReadAsWrittenAndARepeatedIdKeepsItsFirstEntry) {
    Cover lower = sample();
    lower.id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    Cover mixed = sample();
    mixed.id = "AbCdEf01-2345-4789-8BCD-ef0123456789";
    // Same id as sample() but another key and time, so the comparison below shows which of the two
    // entries was kept.
    Cover repeated = sample();
    repeated.key = "other|album";
    repeated.lastPlayed = 1.0;
    auto covers = decodeCoverIndex(encodeCoverIndex({lower, sample(), mixed, repeated}));
    ASSERT_TRUE(covers);
    // The upper-case spelling of lower's id is a file of its own, so both stay.
    EXPECT_EQ(*covers, (std::vector<Cover>{lower, sample(), mixed}));
}

TEST(CoverIndex, AnyBadObjectMakesTheWholeFileUnreadable) {
    nlohmann::json good = nlohmann::json::parse(encodeCoverIndex({sample()}))[0];
    struct Case {
        const char* what;
        const char* key;
        nlohmann::json value;  // null: the key is removed
    };
    const Case cases[] = {
        {"no tint", "tint", nullptr},
        {"no id", "id", nullptr},
        {"no lastPlayed", "lastPlayed", nullptr},
        {"tint not an array", "tint", "red"},
        {"tint of strings", "tint", {"1", "0"}},
        {"negative hash", "hash", -1},
        {"fractional hash", "hash", 1.5},
        {"hash as text", "hash", "12"},
        {"title as number", "title", 3},
        {"lastPlayed as text", "lastPlayed", "yesterday"},
        {"id is a path", "id", "../../../../home/user/.bashrc"},
        {"id with a letter past f", "id", "3f2504e0-4f89-41d3-9a0c-0305e82c330g"},
        {"id with a slash", "id", "3F2504E0-4F89-41D3-9A0C/0305E82C3301"},
        {"id too long", "id", "3F2504E0-4F89-41D3-9A0C-0305E82C33011"},
        {"empty id", "id", ""},
    };
    for (const Case& c : cases) {
        nlohmann::json bad = good;
        if (c.value.is_null()) {
            // Erased rather than set to null, so that the case tests a missing key.
            bad.erase(c.key);
        } else {
            bad[c.key] = c.value;
        }
        // The intact entry comes first, so a reader that merely skipped bad objects would return
        // one cover and fail the check.
        nlohmann::json file = nlohmann::json::array({good, bad});
        EXPECT_FALSE(decodeCoverIndex(file.dump())) << c.what;
    }
    for (const char* text : {"", "{}", "null", "[1]", "[[]]", "[{}]", "[", "\xFF\xFE",
                             "[] trailing"}) {
        EXPECT_FALSE(decodeCoverIndex(text)) << text;
    }
}

}  // namespace
}  // namespace sleevora::library
