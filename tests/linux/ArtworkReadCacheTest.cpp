// links: sleevora::linux Qt6::Core
#include "linux/ArtworkReadCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace sleevora::linux_qt {
namespace {

using Bytes = artwork::Bytes;

struct ArtworkReadCacheTest : ::testing::Test {
    ArtworkReadCacheTest() {
        dir = std::filesystem::temp_directory_path() /
              ("sleevora-readcache-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    ~ArtworkReadCacheTest() override { std::filesystem::remove_all(dir); }

    void write(const std::filesystem::path& path, std::size_t size) {
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }
    // Reads through the cache, counting the reads it lets through.
    int get(const std::string& url) {
        return cache.get(url, [this](const std::string&) { return ++reads; });
    }

    std::filesystem::path dir;
    ArtworkReadCache<int> cache;
    int reads = 0;
};

TEST_F(ArtworkReadCacheTest, ReadsAgainOnlyWhenTheSourceChanges) {
    auto path = dir / "cover.jpg";
    std::string url = "file://" + path.string();
    write(path, 100);
    EXPECT_EQ(get(url), 1);
    EXPECT_EQ(get(url), 1);
    EXPECT_EQ(get(path.string()), 1);  // the same file by its bare path

    write(path, 200);  // new size
    EXPECT_EQ(get(url), 2);
    write(path, 200);  // same size, written again: a newer time
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                               std::chrono::seconds(5));
    EXPECT_EQ(get(url), 3);
    EXPECT_EQ(get(url), 3);

    // A data: URI by its text.
    EXPECT_EQ(get("data:image/png;base64,AAAA"), 4);
    EXPECT_EQ(get("data:image/png;base64,AAAA"), 4);
    EXPECT_EQ(get("data:image/png;base64,AAAB"), 5);

    // What has no identity (gone, or not local) is read every time.
    EXPECT_EQ(get("file:///nonexistent/cover.jpg"), 6);
    EXPECT_EQ(get("file:///nonexistent/cover.jpg"), 7);
    EXPECT_EQ(get("https://example.com/cover.jpg"), 8);
}

}  // namespace
}  // namespace sleevora::linux_qt
