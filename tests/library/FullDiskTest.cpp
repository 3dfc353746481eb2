// links: sleevora::library sleevora::platform_testing
//
// The covers folder on a small tmpfs of its own, which fills up and is made read-only. Needs
// the right to mount (root in a container that grants it); skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "library/CoverLibrary.h"
#include "tests/library/LibraryFixture.h"

namespace sleevora::library {
namespace {

using testing::ids;

constexpr char kSize[] = "size=8m";

class FullDisk : public testing::LibraryFixture {
protected:
    void SetUp() override {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, kSize) != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted_ = true;
    }
    ~FullDisk() override {
        if (mounted_) {
            ::umount2(folder.c_str(), MNT_DETACH);
        }
    }

    std::size_t freeBytes() const {
        struct statvfs info {};
        EXPECT_EQ(::statvfs(folder.c_str(), &info), 0);
        return static_cast<std::size_t>(info.f_bavail) * info.f_frsize;
    }
    // Fills the folder with a file of its own until only `left` bytes are free.
    void fillUntil(std::size_t left) {
        const std::size_t size = freeBytes() - left;
        int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(size, 'x');
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(size));
        ::close(fd);
        ASSERT_EQ(freeBytes(), left);
    }
    void remount(unsigned long flags) {
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | flags, kSize), 0)
            << std::strerror(errno);
    }
    // What the next launch finds: exactly these covers, each with its picture. A context of
    // its own, so the library under test keeps its queues.
    void expectOnDisk(const std::vector<Cover>& covers) {
        platform::testing::TestContext other;
        CoverLibrary::Options options;
        options.directory = folder;
        auto again = CoverLibrary::make(other.context, codec, options);
        EXPECT_EQ(again->covers(), covers);
        for (const Cover& cover : covers) {
            EXPECT_TRUE(again->image(cover.id)) << cover.id;
        }
    }
    void expectLastLog(std::size_t count, const char* what, const char* cause) {
        auto lines = t.log->lines();
        ASSERT_EQ(lines.size(), count);
        EXPECT_NE(lines.back().message.find(what), std::string::npos) << lines.back().message;
        EXPECT_NE(lines.back().message.find(cause), std::string::npos) << lines.back().message;
    }

private:
    bool mounted_ = false;
};

TEST_F(FullDisk, AddingFailsWithALogLineAndLosesNothingStored) {
    auto library = open();
    addAndSettle(*library, 1, "one");
    addAndSettle(*library, 2, "two");
    ASSERT_EQ(library->covers().size(), 2u);
    const auto stored = library->covers();
    const std::size_t pictureBytes = readFile(folder / (stored[0].id + ".jpg")).size();
    const std::size_t page = 4096;
    const std::size_t picturePages = (pictureBytes + page - 1) / page * page;

    // Room for nothing: the picture cannot be written.
    fillUntil(picturePages - page);
    addAndSettle(*library, 3, "three");
    EXPECT_EQ(library->covers(), stored);
    expectLastLog(1, "picture could not be written", "No space left on device");
    expectOnDisk(stored);

    // Room for the picture but not for the index that would list it.
    std::filesystem::remove(folder / "filler");
    fillUntil(picturePages);
    addAndSettle(*library, 4, "four");
    EXPECT_EQ(library->covers(), stored);
    expectLastLog(2, "index could not be written", "No space left on device");
    EXPECT_EQ(jpegFiles().size(), 2u);
    expectOnDisk(stored);

    // Read-only: nothing is written, nothing lost, and adding works again once writable.
    std::filesystem::remove(folder / "filler");
    remount(MS_RDONLY);
    addAndSettle(*library, 5, "five");
    EXPECT_EQ(library->covers(), stored);
    expectLastLog(3, "picture could not be written", "Read-only file system");
    expectOnDisk(stored);
    remount(0);
    addAndSettle(*library, 6, "six");
    EXPECT_EQ(library->covers().size(), 3u);
    EXPECT_EQ(t.log->lines().size(), 3u);
    expectOnDisk(library->covers());
}

TEST_F(FullDisk, InAReadOnlyFolderRemovalsKeepTheCoversAndEachFailureIsLoggedOnce) {
    auto library = open();
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        addAndSettle(*library, seed, "k" + std::to_string(seed));
    }
    const auto stored = library->covers();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_FALSE(library->cannotStore());
    int notices = 0;
    auto sub = library->observeCannotStore([&] { ++notices; });
    remount(MS_RDONLY);

    // Neither the picture nor the index can change: the cover stays, as the disk has it.
    library->remove(stored[1].id);
    EXPECT_EQ(library->covers(), stored);
    EXPECT_TRUE(library->forcedRemovals().empty());
    EXPECT_TRUE(library->image(stored[1].id));
    auto lines = t.log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].message.find("could not be deleted"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[1].message.find("index could not be written"), std::string::npos)
        << lines[1].message;
    EXPECT_TRUE(library->cannotStore());
    EXPECT_EQ(notices, 1);
    library->removeAll();
    EXPECT_EQ(library->covers(), stored);
    expectOnDisk(stored);

    // Albums heard meanwhile: one line for all of them, not one each.
    for (std::uint64_t seed : {4u, 5u, 6u}) {
        addAndSettle(*library, seed, "k" + std::to_string(seed));
    }
    EXPECT_EQ(library->covers(), stored);
    expectLastLog(3, "picture could not be written", "Read-only file system");

    // A launch in the read-only folder knows at once.
    platform::testing::TestContext other;
    CoverLibrary::Options options;
    options.directory = folder;
    EXPECT_TRUE(CoverLibrary::make(other.context, codec, options)->cannotStore());
    ASSERT_EQ(other.log->lines().size(), 1u);
    EXPECT_NE(other.log->lines()[0].message.find("cannot be stored"), std::string::npos);

    // Writable again: the removal goes through and the notice goes.
    remount(0);
    library->remove(stored[1].id);
    EXPECT_EQ(ids(library->covers()), (std::vector<std::string>{stored[0].id, stored[2].id}));
    EXPECT_EQ(library->forcedRemovals(), std::set<std::string>{stored[1].id});
    EXPECT_FALSE(library->cannotStore());
    EXPECT_EQ(notices, 2);
    expectOnDisk(library->covers());
    EXPECT_EQ(t.log->lines().size(), 3u);
}

}  // namespace
}  // namespace sleevora::library
