// links: sleevora::library sleevora::platform_testing
#include "library/CoverLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "library/CoverIndex.h"
#include "library/Uuid.h"
#include "tests/library/LibraryFixture.h"

namespace sleevora::library {
namespace {

using testing::idNumber;
using testing::ids;

class CoverLibraryTest : public testing::LibraryFixture {};

Cover listed(int n, double lastPlayed) {
    return {idNumber(n), "k" + std::to_string(n), "t", "a", "b", 0, {0.1, 0.2, 0.3}, lastPlayed};
}

TEST_F(CoverLibraryTest, LivesInTheDataHomeAndCountsTimeFrom2001) {
    const std::filesystem::path home = folder / "data";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(CoverLibrary::defaultDirectory(), home / "Sleevora" / "Covers");
    auto library = CoverLibrary::make(t.context, codec);
    EXPECT_TRUE(std::filesystem::is_directory(home / "Sleevora" / "Covers"));
    EXPECT_TRUE(library->covers().empty());
    unsetenv("XDG_DATA_HOME");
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

    auto image = library->image(cover.id);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 600);
    EXPECT_EQ(image->height, 600);
}

TEST_F(CoverLibraryTest, TheTwentyFirstAlbumEvictsTheOldestAndDeletesItsFile) {
    auto library = open();
    for (int i = 0; i < 20; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(100 + i), "album " + std::to_string(i));
    }
    ASSERT_EQ(library->covers().size(), 20u);
    const std::string oldest = library->covers().back().id;
    ASSERT_TRUE(library->image(oldest));

    addAndSettle(*library, 999, "album 20");
    ASSERT_EQ(library->covers().size(), 20u);
    EXPECT_EQ(library->covers().front().key, "album 20");
    EXPECT_EQ(library->covers().back().key, "album 1");
    auto listedIds = ids(library->covers());
    EXPECT_EQ(std::count(listedIds.begin(), listedIds.end(), oldest), 0);
    EXPECT_FALSE(jpegFiles().contains(oldest));
    EXPECT_EQ(jpegFiles().size(), 20u);
    EXPECT_EQ(indexOnDisk(), library->covers());
    EXPECT_TRUE(library->forcedRemovals().empty());

    // The evicted picture stays cached until trimImages drops it.
    EXPECT_TRUE(library->image(oldest));
    library->trimImages({oldest});
    EXPECT_TRUE(library->image(oldest));
    library->trimImages({});
    EXPECT_FALSE(library->image(oldest));
}

TEST_F(CoverLibraryTest, LoadKeepsTheTwentyNewestListedWithFilesAndWritesNothing) {
    std::vector<Cover> file;
    for (int i = 0; i < 26; ++i) {
        // Times out of order on purpose; cover 25 has no JPEG.
        file.push_back(listed(i, 1000.0 + (i * 7) % 26));
        if (i != 25) {
            writeJpeg(idNumber(i));
        }
    }
    const std::string text = encodeCoverIndex(file);
    writeIndex(text);
    auto before = std::filesystem::last_write_time(folder / "index.json");

    auto library = open();
    ASSERT_EQ(library->covers().size(), 20u);
    for (std::size_t i = 1; i < 20; ++i) {
        EXPECT_GT(library->covers()[i - 1].lastPlayed, library->covers()[i].lastPlayed);
    }
    auto listedIds = ids(library->covers());
    EXPECT_EQ(std::count(listedIds.begin(), listedIds.end(), idNumber(25)), 0);
    EXPECT_EQ(readIndex(), text);
    EXPECT_EQ(std::filesystem::last_write_time(folder / "index.json"), before);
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
    EXPECT_EQ(ids(library->covers()),
              (std::vector<std::string>{idNumber(2), idNumber(1), idNumber(3), idNumber(4)}));
}

TEST_F(CoverLibraryTest, AMalformedIndexLoadsEmptyAndIsReplacedAtTheNextSave) {
    writeJpeg(idNumber(1));
    writeJpeg(idNumber(2));
    std::string text = encodeCoverIndex({listed(1, 2.0), listed(2, 1.0)});
    // The second object loses its "tint".
    auto at = text.rfind("\"tint\":[0.1,0.2,0.3],");
    text.erase(at, std::string("\"tint\":[0.1,0.2,0.3],").size());
    writeIndex(text);

    auto library = open();
    EXPECT_TRUE(library->covers().empty());
    EXPECT_EQ(readIndex(), text);
    addAndSettle(*library, 5, "new");
    EXPECT_EQ(indexOnDisk(), library->covers());
    EXPECT_EQ(library->covers().size(), 1u);
}

TEST_F(CoverLibraryTest, ReplayMovesTheAlbumToTheFrontWithoutNewArtwork) {
    auto library = open();
    const std::string key = CoverLibrary::albumKey("Café Trio", "Nuit", "a");
    addAndSettle(*library, 1, key);
    addAndSettle(*library, 2, "other|album");
    ASSERT_EQ(library->covers().back().key, key);
    const auto files = jpegFiles();

    EXPECT_TRUE(library->touch(CoverLibrary::albumKey(" CAFE TRIO ", "nuit", "b")));
    EXPECT_EQ(library->covers().front().key, key);
    EXPECT_EQ(library->covers().front().lastPlayed, wallNow);
    EXPECT_EQ(library->covers().size(), 2u);
    EXPECT_EQ(jpegFiles(), files);
    EXPECT_EQ(indexOnDisk(), library->covers());

    const std::string saved = readIndex();
    EXPECT_FALSE(library->touch("nobody|nothing"));
    EXPECT_EQ(readIndex(), saved);
}

TEST_F(CoverLibraryTest, TheSameArtworkUnderANewKeyMovesTheStoredCover) {
    auto library = open();
    addAndSettle(*library, 1, "first|key");
    addAndSettle(*library, 2, "second|key");
    const Cover original = library->covers().back();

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
    codec->failEncode = true;
    addAndSettle(*library, 3, "new|album");
    EXPECT_EQ(library->covers().size(), 1u);
    EXPECT_EQ(jpegFiles().size(), 1u);
    EXPECT_EQ(readIndex(), saved);
}

TEST_F(CoverLibraryTest, ALibraryGoneBeforeThePreparationEndsStoresNothing) {
    auto library = open();
    library->add(artwork(1), "late|album", "a", "b", "c");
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
    EXPECT_EQ(forcedChanges, 2);

    // Removing again, or an id that is a path, deletes nothing else.
    writeJpeg(idNumber(9));
    library->remove("../" + idNumber(9));
    library->remove(newest);
    EXPECT_EQ(jpegFiles().size(), 3u);

    // The same album played later is stored again under a new id.
    addAndSettle(*library, 1, "k0");
    EXPECT_EQ(library->covers().front().key, "k0");
    EXPECT_NE(library->covers().front().id, newest);
}

TEST_F(CoverLibraryTest, FilesStayWhileTheIndexThatListsThemCannotBeReplaced) {
    auto library = open();
    for (int i = 0; i < 3; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(i + 1), "k" + std::to_string(i));
    }
    // A folder in the index's place makes every save fail.
    std::filesystem::remove(folder / "index.json");
    std::filesystem::create_directory(folder / "index.json");
    library->remove(library->covers()[0].id);
    library->removeAll();
    EXPECT_TRUE(library->covers().empty());
    EXPECT_EQ(jpegFiles().size(), 3u);
}

TEST_F(CoverLibraryTest, RemoveAllLeavesAnEmptyIndexAndNoFiles) {
    auto library = open();
    for (int i = 0; i < 3; ++i) {
        addAndSettle(*library, static_cast<std::uint64_t>(i + 1), "k" + std::to_string(i));
    }
    auto removed = ids(library->covers());
    library->image(removed[1]);
    library->removeAll();
    EXPECT_TRUE(library->covers().empty());
    EXPECT_EQ(library->forcedRemovals(), std::set<std::string>(removed.begin(), removed.end()));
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

    library->trimImages({});
    EXPECT_EQ(library->cachedImageCount(), 3u);
    library->remove(listedIds[2]);
    library->trimImages({"anything"});
    EXPECT_EQ(library->cachedImageCount(), 2u);
}

}  // namespace
}  // namespace sleevora::library
