// links: sleevora::library sleevora::platform_testing
#include "library/CoverLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "library/CoverIndex.h"
#include "library/Uuid.h"
#include "tests/library/LibraryFixture.h"

namespace sleevora::library {
namespace {

using testing::idNumber;
using testing::ids;

// Drives a cover library over a folder on disk and compares its in-memory list with the JPEG files
// and the index.json found there. An add finishes in two stages, so its effect is looked for after
// the task queue has settled, while touch, remove and removeAll are checked as soon as they
// return. The loading tests prepare pictures and an index first and then call open, because that
// is when the folder is read. Several tests put a folder or a FIFO in the place of index.json to
// make reading or saving fail, and check what the library then leaves untouched.
class CoverLibraryTest : public testing::LibraryFixture {};

// Builds an index entry without going through a library. Id and key both come from n, so listed(3,
// 5.0) has the key "k3" and its picture is the file written for idNumber(3). A later test searches
// the encoded index for this exact tint, so the two must change together.
Cover listed(int n, double lastPlayed) {
    return {idNumber(n), "k" + std::to_string(n), "t", "a", "b", 0, {0.1, 0.2, 0.3}, lastPlayed};
}

TEST_F(CoverLibraryTest, LivesInTheDataHomeAndCountsTimeFrom2001) {
    const std::filesystem::path home = folder / "data";
    // The variable belongs to the whole process, so it is unset again before the test ends. The
    // checks in between are EXPECTs, which do not return early and so cannot skip that.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(CoverLibrary::defaultDirectory(), home / "Sleevora" / "Covers");
    auto library = CoverLibrary::make(t.context, codec);
    EXPECT_TRUE(std::filesystem::is_directory(home / "Sleevora" / "Covers"));
    EXPECT_TRUE(library->covers().empty());
    unsetenv("XDG_DATA_HOME");
    // From 1970 to 2001 there are 31 years with 8 leap days: 11323 days of 86400 seconds, or
    // 978307200. The tolerance of 2 seconds covers time() cutting off the fraction and a tick
    // between the two readings.
    EXPECT_NEAR(CoverLibrary::referenceNow(), static_cast<double>(std::time(nullptr)) - 978307200.0,
                2.0);
}

TEST_F(CoverLibraryTest, AddStoresTheThumbnailAndTheIndexAndNotifies) {
    auto library = open();
    int changes = 0;
    auto sub = library->observeCovers([&] { ++changes; });
    library->add(artwork(7), "band|album", "Song", "Band", "Album");
    EXPECT_TRUE(library->covers().empty()) << "stored before the preparation ran";
    t.settle();

    // An ASSERT, because on an empty list the access to element 0 below would be out of range.
    ASSERT_EQ(library->covers().size(), 1u);
    const Cover& cover = library->covers()[0];
    EXPECT_TRUE(isUuid(cover.id));
    EXPECT_EQ(cover.key, "band|album");
    EXPECT_EQ(cover.title, "Song");
    EXPECT_EQ(cover.artist, "Band");
    EXPECT_EQ(cover.album, "Album");
    EXPECT_EQ(cover.lastPlayed, wallNow);
    EXPECT_EQ(cover.tint.size(), 3u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(jpegFiles(), std::set<std::string>{cover.id});
    EXPECT_EQ(indexOnDisk(), library->covers());
    // Checked ahead of the test's own codec->decode call further down, so that call cannot be part
    // of the count.
    EXPECT_EQ(codec->decodes.load(), 1) << "the artwork is decoded once";

    // The cache keeps the file's bytes, not the decoded picture; a view decodes at its size.
    auto image = library->image(cover.id);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 600);
    EXPECT_EQ(image->height(), 600);
    const auto file = readFile(folder / (cover.id + ".jpg"));
    // Equality with the file size shows that the encoded form is held: 600 by 600 pixels would
    // take 360000 bytes even at one byte each.
    EXPECT_EQ(image->byteCount(), file.size());
    EXPECT_EQ(image->decode(600, 600), codec->decode(file));
    auto tile = image->decode(140, 140);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->width, 140);
    EXPECT_EQ(tile->height, 140);
}

TEST_F(CoverLibraryTest, TheTwentyFirstAlbumEvictsTheOldestAndDeletesItsFile) {
    auto library = open();
    for (int i = 0; i < 20; ++i) {
        // Every album gets artwork of its own, seeds 100 to 119. With equal artwork the library
        // would move the stored cover instead of adding one, and the list would not reach 20.
        addAndSettle(*library, static_cast<std::uint64_t>(100 + i), "album " + std::to_string(i));
    }
    ASSERT_EQ(library->covers().size(), 20u);
    // A copy of the id, since the cover it belongs to is about to leave the list.
    const std::string oldest = library->covers().back().id;
    // Brings the picture into the cache while its file still exists. Without this, the lookups
    // after the eviction would have nothing to serve.
    ASSERT_TRUE(library->image(oldest));

    addAndSettle(*library, 999, "album 20");
    ASSERT_EQ(library->covers().size(), 20u);
    EXPECT_EQ(library->covers().front().key, "album 20");
    // Album 0 was the oldest of the twenty, so album 1 takes its place at the end.
    EXPECT_EQ(library->covers().back().key, "album 1");
    auto listedIds = ids(library->covers());
    EXPECT_EQ(std::count(listedIds.begin(), listedIds.end(), oldest), 0);
    EXPECT_FALSE(jpegFiles().contains(oldest));
    EXPECT_EQ(jpegFiles().size(), 20u);
    EXPECT_EQ(indexOnDisk(), library->covers());
    // Eviction is not reported as a forced removal, unlike remove and removeAll.
    EXPECT_TRUE(library->forcedRemovals().empty());

    // The evicted picture stays cached until trimImages drops it.
    EXPECT_TRUE(library->image(oldest));
    // The argument names ids to keep although they are no longer listed. With the empty set
    // further down the picture goes, and it cannot be read again because its file was deleted.
    library->trimImages({oldest});
    EXPECT_TRUE(library->image(oldest));
    library->trimImages({});
    EXPECT_FALSE(library->image(oldest));
}

TEST_F(CoverLibraryTest, LoadKeepsTheTwentyNewestListedWithFilesAndWritesNothing) {
    std::vector<Cover> file;
    // 7 and 26 have no common factor, so (i * 7) % 26 gives each value from 0 to 25 once and no
    // two covers tie. Cover 11 gets 77 % 26 = 25 and is the newest, cover 0 gets 0 and is the
    // oldest.
    for (int i = 0; i < 26; ++i) {
        // Times out of order on purpose; cover 25 has no JPEG.
        file.push_back(listed(i, 1000.0 + (i * 7) % 26));
        if (i != 25) {
            writeJpeg(idNumber(i));
        }
    }
    const std::string text = encodeCoverIndex(file);
    writeIndex(text);
    // Taken after the index is written and before open, so any rewrite during loading can show up
    // as a changed time.
    auto before = std::filesystem::last_write_time(folder / "index.json");

    auto library = open();
    // Times 1025 down to 1005, but for cover 25's 1019: the five oldest, 0, 4, 8, 15 and 19,
    // are not among them, though all but 19 come before cover 25 in the file.
    std::vector<std::string> newest;
    // One step down in time adds 11 to the number, modulo 26, because 11 * 7 = 77 is one less than
    // 3 * 26. So 11 leads to 22, then 33 - 26 = 7. After 14 comes 25, which has no picture and is
    // left out, and then 10.
    for (int n : {11, 22, 7, 18, 3, 14, 10, 21, 6, 17, 2, 13, 24, 9, 20, 5, 16, 1, 12, 23}) {
        newest.push_back(idNumber(n));
    }
    EXPECT_EQ(ids(library->covers()), newest);
    EXPECT_EQ(readIndex(), text);
    EXPECT_EQ(std::filesystem::last_write_time(folder / "index.json"), before);
    // All 25 written pictures are still there: the five covers beyond the limit are dropped from
    // the list, but the index on disk still names them, so their files stay.
    EXPECT_EQ(jpegFiles().size(), 25u);

    // The next save writes the 20.
    EXPECT_TRUE(library->touch("k3"));
    EXPECT_EQ(indexOnDisk(), library->covers());
    EXPECT_EQ(indexOnDisk().size(), 20u);
}

TEST_F(CoverLibraryTest, EqualTimesKeepTheirFileOrder) {
    std::vector<Cover> file{listed(1, 5.0), listed(2, 9.0), listed(3, 5.0), listed(4, 5.0)};
    for (const Cover& c : file) {
        writeJpeg(c.id);
    }
    writeIndex(encodeCoverIndex(file));
    auto library = open();
    // Cover 2 leads with time 9. Covers 1, 3 and 4 tie at 5 and must follow as the file has them,
    // which a sort that is not stable would not guarantee.
    EXPECT_EQ(ids(library->covers()),
              (std::vector<std::string>{idNumber(2), idNumber(1), idNumber(3), idNumber(4)}));
}

TEST_F(CoverLibraryTest, AMalformedIndexLoadsEmptyAndIsReplacedAtTheNextSave) {
    writeJpeg(idNumber(1));
    writeJpeg(idNumber(2));
    std::string text = encodeCoverIndex({listed(1, 2.0), listed(2, 1.0)});
    // The second object loses its "tint".
    auto at = text.rfind("\"tint\":[0.1,0.2,0.3],");
    // The search ran from the end, so the second object is the one damaged. It relies on the
    // encoder writing no blanks and a comma after the list; were the text not found, erase would
    // throw.
    text.erase(at, std::string("\"tint\":[0.1,0.2,0.3],").size());
    writeIndex(text);

    auto library = open();
    // The first object is still complete and has its picture, yet it is not listed either: one bad
    // entry rejects the whole index.
    EXPECT_TRUE(library->covers().empty());
    const auto setAside = readFile(folder / "index.json.unreadable");
    EXPECT_EQ(std::string(setAside.begin(), setAside.end()), text);
    addAndSettle(*library, 5, "new");
    EXPECT_EQ(indexOnDisk(), library->covers());
    EXPECT_EQ(library->covers().size(), 1u);
}

TEST_F(CoverLibraryTest, AnIndexThatIsHugeOrNotAFileLoadsEmpty) {
    // The picture is there from the start, so a missing JPEG cannot be the reason for an empty
    // list below, and the last case can list the cover.
    writeJpeg(idNumber(1));
    const std::string good = encodeCoverIndex({listed(1, 2.0)});
    // A sparse file of 1 TiB, one of just over 16 MiB (valid JSON, padded with blanks), a
    // FIFO no one writes to, and a folder.
    writeIndex(good);
    // The file grows by a hole that takes up no room on disk. The shift is done in uintmax_t
    // because 1 << 40 does not fit an int.
    std::filesystem::resize_file(folder / "index.json", std::uintmax_t{1} << 40);
    EXPECT_TRUE(open()->covers().empty());
    // The blanks alone make 16777216 bytes, so the index text before them puts the file just over
    // 16 MiB. Blanks after the value are valid JSON, which leaves the size as the reason to refuse
    // it.
    writeIndex(good + std::string(16u * 1024u * 1024u, ' '));
    EXPECT_TRUE(open()->covers().empty());
    std::filesystem::remove(folder / "index.json");
    // Opening a FIFO for plain reading blocks until a writer appears, so a load that did so would
    // hang here instead of failing.
    ASSERT_EQ(mkfifo((folder / "index.json").c_str(), 0600), 0);
    EXPECT_TRUE(open()->covers().empty());
    std::filesystem::remove(folder / "index.json");
    std::filesystem::create_directory(folder / "index.json");
    EXPECT_TRUE(open()->covers().empty());

    std::filesystem::remove(folder / "index.json");
    // The counterpart to the padded file above: with 1000 blanks the same text loads, so the
    // blanks themselves are no obstacle.
    writeIndex(good + std::string(1000, ' '));
    EXPECT_EQ(open()->covers().size(), 1u);
}

TEST_F(CoverLibraryTest, ReplayMovesTheAlbumToTheFrontWithoutNewArtwork) {
    auto library = open();
    const std::string key = CoverLibrary::albumKey("Café Trio", "Nuit", "a");
    addAndSettle(*library, 1, key);
    addAndSettle(*library, 2, "other|album");
    ASSERT_EQ(library->covers().back().key, key);
    const auto files = jpegFiles();

    // Case, accent and outer blanks differ, and so does the third argument, yet the key must come
    // out equal to the stored one.
    EXPECT_TRUE(library->touch(CoverLibrary::albumKey(" CAFE TRIO ", "nuit", "b")));
    EXPECT_EQ(library->covers().front().key, key);
    EXPECT_EQ(library->covers().front().lastPlayed, wallNow);
    EXPECT_EQ(library->covers().size(), 2u);
    EXPECT_EQ(jpegFiles(), files);
    EXPECT_EQ(indexOnDisk(), library->covers());

    // A touch that finds no album returns false and must leave the index text as it is.
    const std::string saved = readIndex();
    EXPECT_FALSE(library->touch("nobody|nothing"));
    EXPECT_EQ(readIndex(), saved);
}

TEST_F(CoverLibraryTest, TheSameArtworkUnderANewKeyMovesTheStoredCover) {
    auto library = open();
    addAndSettle(*library, 1, "first|key");
    addAndSettle(*library, 2, "second|key");
    // A copy, because the next add reorders the list and changes this cover's time.
    const Cover original = library->covers().back();

    // Seed 1 again, so the picture equals the one stored under the first key. The cover keeps its
    // id, key and title, and "renamed|key" is not recorded.
    addAndSettle(*library, 1, "renamed|key");
    ASSERT_EQ(library->covers().size(), 2u);
    Cover moved = library->covers().front();
    EXPECT_EQ(moved.id, original.id);
    EXPECT_EQ(moved.key, "first|key");
    EXPECT_EQ(moved.title, original.title);
    EXPECT_GT(moved.lastPlayed, original.lastPlayed);
    EXPECT_EQ(jpegFiles().size(), 2u);
    EXPECT_EQ(indexOnDisk(), library->covers());
}

TEST_F(CoverLibraryTest, OverlappingAddsOfOneAlbumStoreOneCover) {
    auto library = open();
    library->add(artwork(1), "same|album", "a", "b", "c");
    // Queued while the first is still unstored, so a look at the list at this point could not find
    // the duplicate. The artwork differs, which leaves the key as the link between the two.
    library->add(artwork(2), "same|album", "a", "b", "c");
    t.settle();
    EXPECT_EQ(library->covers().size(), 1u);
    EXPECT_EQ(jpegFiles().size(), 1u);
}

TEST_F(CoverLibraryTest, UnusableArtworkStoresNothing) {
    auto library = open();
    addAndSettle(*library, 1, "kept|album");
    const std::string saved = readIndex();
    auto truncated = artwork(2);
    truncated.resize(truncated.size() / 2);
    for (auto bytes : {std::vector<std::uint8_t>{}, truncated}) {
        library->add(bytes, "new|album", "a", "b", "c");
        t.settle();
    }
    // The artwork itself is good this time and differs from the stored one, so the add gets as far
    // as encoding the thumbnail and fails there.
    codec->failEncode = true;
    addAndSettle(*library, 3, "new|album");
    EXPECT_EQ(library->covers().size(), 1u);
    EXPECT_EQ(jpegFiles().size(), 1u);
    EXPECT_EQ(readIndex(), saved);
}

TEST_F(CoverLibraryTest, ALibraryGoneBeforeThePreparationEndsStoresNothing) {
    auto library = open();
    library->add(artwork(1), "late|album", "a", "b", "c");
    // Releases the library while its add is still queued. The work run by settle must cope with
    // the library being gone.
    library.reset();
    t.settle();
    EXPECT_TRUE(jpegFiles().empty());
}

TEST_F(CoverLibraryTest, RemoveTakesOneCoverOffTheListTheDiskAndTheCache) {
    auto library = open();
    for (int i = 0; i < 3; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(i + 1), "k" + std::to_string(i));
    }
    auto before = ids(library->covers());
    const std::string newest = before[0];
    // Puts the picture in the cache, so that the count of 0 after the removal means it was dropped
    // and not that it was never there.
    ASSERT_TRUE(library->image(newest));
    int forcedChanges = 0;
    auto sub = library->observeForcedRemovals([&] { ++forcedChanges; });

    library->remove(newest);
    EXPECT_EQ(ids(library->covers()), (std::vector<std::string>{before[1], before[2]}));
    EXPECT_EQ(library->forcedRemovals(), std::set<std::string>{newest});
    EXPECT_FALSE(jpegFiles().contains(newest));
    EXPECT_EQ(indexOnDisk(), library->covers());
    EXPECT_EQ(library->cachedImageCount(), 0u);
    EXPECT_FALSE(library->image(newest));

    library->clearForcedRemovals();
    EXPECT_TRUE(library->forcedRemovals().empty());
    // One notification came from remove and one from clearForcedRemovals.
    EXPECT_EQ(forcedChanges, 2);

    // Removing again, or an id that is a path, deletes nothing else.
    writeJpeg(idNumber(9));
    library->remove("../" + idNumber(9));
    library->remove(newest);
    // Two pictures remain from the three adds, plus the one just written for idNumber(9).
    EXPECT_EQ(jpegFiles().size(), 3u);

    // The same album played later is stored again under a new id.
    addAndSettle(*library, 1, "k0");
    EXPECT_EQ(library->covers().front().key, "k0");
    EXPECT_NE(library->covers().front().id, newest);
}

TEST_F(CoverLibraryTest, ARemovedCoverStaysRemovedThoughTheIndexCannotBeSaved) {
    auto library = open();
    for (int i = 0; i < 4; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(i + 1), "k" + std::to_string(i));
    }
    const auto before = ids(library->covers());
    // Kept from before the save is blocked, so this text still lists all four covers.
    const std::string saved = readIndex();
    // A folder in the index's place makes every save fail.
    std::filesystem::remove(folder / "index.json");
    std::filesystem::create_directory(folder / "index.json");
    library->remove(before[0]);
    // The picture is deleted even though the shorter index could not be written.
    EXPECT_EQ(jpegFiles().size(), 3u);
    library->removeAll();
    EXPECT_TRUE(library->covers().empty());
    EXPECT_TRUE(jpegFiles().empty());

    // The old index, which still lists all four, comes back: none of them does.
    std::filesystem::remove(folder / "index.json");
    // An index entry whose JPEG is missing is not listed, so the deleted files keep these covers
    // away although the old index names them.
    writeIndex(saved);
    EXPECT_TRUE(open()->covers().empty());
}

TEST_F(CoverLibraryTest, AStoreThatCannotSaveItsIndexLeavesTheLibraryAsItWasAndSaysSo) {
    auto library = open();
    for (int i = 0; i < 20; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(100 + i), "k" + std::to_string(i));
    }
    // Copies of the list and the file names, to compare with after the failed add.
    const auto before = library->covers();
    const auto files = jpegFiles();
    int changes = 0;
    auto sub = library->observeCovers([&] { ++changes; });
    std::filesystem::remove(folder / "index.json");
    std::filesystem::create_directory(folder / "index.json");

    // The JPEG fits, the index does not: no cover counted that the disk does not list, the
    // oldest not evicted, the new picture gone again.
    addAndSettle(*library, 999, "new|album");
    EXPECT_EQ(library->covers(), before);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(jpegFiles(), files);
    auto lines = t.log->lines();
    // The twenty adds before logged nothing, and the failed one logs a single line that names the
    // album's key.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, platform::LogLevel::error);
    EXPECT_NE(lines[0].message.find("album new|album"), std::string::npos) << lines[0].message;

    // The folder gone: the JPEG cannot be written either, and that is said once too.
    std::filesystem::remove_all(folder);
    addAndSettle(*library, 998, "newer|album");
    EXPECT_EQ(library->covers(), before);
    EXPECT_EQ(t.log->lines().size(), 2u);
}

TEST_F(CoverLibraryTest, LoadDeletesPicturesAndLeftoversNoIndexEntryNames) {
    const std::string lower = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    std::vector<Cover> file{listed(1, 2.0), listed(2, 1.0)};
    file[1].id = lower;
    for (const Cover& c : file) {
        writeJpeg(c.id);
    }
    writeIndex(encodeCoverIndex(file));
    // These must survive the load. Each misses the pattern for deletion in some way: no id in the
    // name, another extension than .jpg, or a leading dot without the rest of a temporary name.
    const std::set<std::string> others{"notes.txt", "cover.jpg", idNumber(5) + ".png",
                                       ".hidden"};
    for (const std::string& name : others) {
        std::ofstream(folder / name) << "x";
    }
    // These must go: two pictures named by an id that the index does not list, and two temporary
    // files, which have a leading dot, the final name and a suffix of six characters.
    const std::set<std::string> leftovers{idNumber(3) + ".jpg",
                                          "3F2504E0-4F89-41D3-9A0C-0305E82C3302.jpg",
                                          ".index.json.Ab12Cd", "." + idNumber(4) + ".jpg.x9Y8z7"};
    for (const std::string& name : leftovers) {
        std::ofstream(folder / name) << "x";
    }
    // Lists every entry of the folder, so files other than JPEGs are compared too.
    auto names = [this] {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            out.insert(entry.path().filename().string());
        }
        return out;
    };

    auto library = open();
    EXPECT_EQ(ids(library->covers()), (std::vector<std::string>{idNumber(1), lower}));
    std::set<std::string> expected = others;
    expected.insert({"index.json", idNumber(1) + ".jpg", lower + ".jpg"});
    EXPECT_EQ(names(), expected);

    // A lower-case id names its file as written.
    EXPECT_TRUE(library->image(lower));
    library->remove(lower);
    EXPECT_FALSE(std::filesystem::exists(folder / (lower + ".jpg")));
}

// Each way an index can fail to read: the launch starts empty, sets the file aside and deletes
// no picture; later launches keep the old pictures while the set-aside index is there, and
// clean up as usual once it is gone.
TEST_F(CoverLibraryTest, AnIndexThatCannotBeReadIsSetAsideAndCostsNoPicture) {
    // One way to spoil the index: make puts something at the given path that cannot be read as an
    // index.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a 1 TiB sparse file",
         [](const std::filesystem::path& p) {
             // The file begins like a JSON list and is then stretched with a hole to 1 TiB.
             std::ofstream(p) << "[";
             std::filesystem::resize_file(p, std::uintmax_t{1} << 40);
         }},
        {"cut-off text", [](const std::filesystem::path& p) { std::ofstream(p) << "[{\"id\":"; }},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a fresh folder. A set-aside index left from the case before would
        // keep old pictures from being cleaned up.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const std::vector<Cover> old{listed(1, 2.0), listed(2, 1.0)};
        for (const Cover& cover : old) {
            writeJpeg(cover.id);
        }
        c.make(folder / "index.json");
        // Looks at the kind of file without opening it, which for the FIFO could block. The same
        // kind must turn up under the new name, so the thing itself was moved.
        const auto setAside = std::filesystem::symlink_status(folder / "index.json").type();

        auto library = open();
        EXPECT_TRUE(library->covers().empty());
        EXPECT_EQ(std::filesystem::symlink_status(folder / "index.json.unreadable").type(),
                  setAside);
        EXPECT_FALSE(std::filesystem::exists(folder / "index.json"));
        addAndSettle(*library, 5, "new|album");
        ASSERT_EQ(library->covers().size(), 1u);
        const std::string added = library->covers()[0].id;
        library.reset();
        EXPECT_EQ(jpegFiles(), (std::set<std::string>{idNumber(1), idNumber(2), added}));

        // This launch reads a good index that names just the added cover. The two old pictures
        // match no entry and stay because index.json.unreadable is still there.
        EXPECT_EQ(ids(open()->covers()), std::vector<std::string>{added});
        EXPECT_EQ(jpegFiles(), (std::set<std::string>{idNumber(1), idNumber(2), added}));

        // Also works in the folder case, since remove deletes an empty directory. With the
        // set-aside index gone, the next launch deletes the two old pictures.
        std::filesystem::remove(folder / "index.json.unreadable");
        EXPECT_EQ(ids(open()->covers()), std::vector<std::string>{added});
        EXPECT_EQ(jpegFiles(), std::set<std::string>{added});
    }
    // One line for each of the four cases; the later launches and the adds log nothing more.
    EXPECT_EQ(t.log->lines().size(), 4u);
}

TEST_F(CoverLibraryTest, AnIdListedTwiceIsOneCoverWhoseFileSurvivesEviction) {
    // Twenty entries, the newest and the oldest of them sharing an id.
    std::vector<Cover> file;
    for (int i = 0; i < 20; ++i) {
        file.push_back(listed(i, 100.0 - i));
        writeJpeg(file.back().id);
    }
    // The last entry, time 81, now shares the id of the first, time 100. Its own picture is
    // deleted next, so 19 files stand for 20 entries.
    file.back().id = idNumber(0);
    std::filesystem::remove(folder / (idNumber(19) + ".jpg"));
    writeIndex(encodeCoverIndex(file));

    auto library = open();
    ASSERT_EQ(library->covers().size(), 19u);
    // Of the two entries with one id, the newer stays.
    EXPECT_EQ(library->covers().front(), file.front());
    addAndSettle(*library, 7, "new|album");
    // 19 and one make 20, so nothing is evicted. Had the double entry counted, this add would have
    // made 21, and evicting the older one would have deleted the file the newest cover still uses.
    EXPECT_EQ(library->covers().size(), 20u);

    auto again = open();
    EXPECT_EQ(again->covers(), library->covers());
    EXPECT_TRUE(again->image(idNumber(0)));
}

TEST_F(CoverLibraryTest, RemoveAllLeavesAnEmptyIndexAndNoFiles) {
    auto library = open();
    for (int i = 0; i < 3; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(i + 1), "k" + std::to_string(i));
    }
    auto removed = ids(library->covers());
    // Caches one picture, so that the count of 0 at the end shows removeAll emptied the cache.
    library->image(removed[1]);
    library->removeAll();
    EXPECT_TRUE(library->covers().empty());
    EXPECT_EQ(library->forcedRemovals(), std::set<std::string>(removed.begin(), removed.end()));
    // The index stays as an empty JSON list rather than being deleted.
    EXPECT_EQ(readIndex(), "[]");
    EXPECT_TRUE(jpegFiles().empty());
    EXPECT_EQ(library->cachedImageCount(), 0u);
}

TEST_F(CoverLibraryTest, ImagesAreCachedAndTrimmedAgainstTheListAndTheKeepSet) {
    auto library = open();
    for (int i = 0; i < 3; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(i + 1), "k" + std::to_string(i));
    }
    auto listedIds = ids(library->covers());
    for (const auto& id : listedIds) {
        ASSERT_TRUE(library->image(id));
    }
    // A file deleted behind the library's back: the cached picture still serves.
    std::filesystem::remove(folder / (listedIds[0] + ".jpg"));
    EXPECT_TRUE(library->image(listedIds[0]));

    // A missing or undecodable file gives none and caches nothing.
    EXPECT_FALSE(library->image(idNumber(42)));
    std::ofstream(folder / (idNumber(43) + ".jpg")) << "not a picture";
    EXPECT_FALSE(library->image(idNumber(43)));
    EXPECT_FALSE(library->image("../index"));
    EXPECT_EQ(library->cachedImageCount(), 3u);

    // An empty keep set does not drop pictures of covers still listed.
    library->trimImages({});
    EXPECT_EQ(library->cachedImageCount(), 3u);
    library->remove(listedIds[2]);
    // The keep set names no cached picture, so what stays are the two covers still listed.
    library->trimImages({"anything"});
    EXPECT_EQ(library->cachedImageCount(), 2u);
}

TEST_F(CoverLibraryTest, FilesAreMadeWithTheUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // Each mode is 0666 without the bits of the umask: 027 takes away group write and all rights
    // of others, which leaves 0640.
    const Case cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
    // umask returns the previous value as it sets a new one, so this call is how the old one is
    // learned. It holds for the whole process and is put back after the loop.
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        ::umask(c.umask);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        auto library = open();
        addAndSettle(*library, 3, "band|album");
        ASSERT_EQ(library->covers().size(), 1u);
        const std::string jpeg = library->covers()[0].id + ".jpg";
        for (const std::string& name : {jpeg, std::string("index.json")}) {
            struct stat info {};
            ASSERT_EQ(::stat((folder / name).c_str(), &info), 0) << name;
            // st_mode also carries the file type, so the mask cuts it down to the permission bits.
            EXPECT_EQ(info.st_mode & 0777, c.mode)
                << name << " with umask 0" << std::oct << c.umask;
        }
    }
    ::umask(saved);
}

}  // namespace
}  // namespace sleevora::library
