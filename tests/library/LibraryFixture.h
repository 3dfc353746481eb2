/*
 * Gives the library tests a temporary covers folder, a fake platform context and a wall clock
 * under the test's control. open() builds a library over these, and addAndSettle() feeds it
 * generated artwork and runs the queued work before returning. The other helpers read the folder
 * or plant files in it directly, so a test can compare what the library reports with what is on
 * disk. The folder is deleted with the fixture.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/CoverIndex.h"
#include "library/CoverLibrary.h"
#include "platform/RandomSource.h"
#include "platform/testing/RawImageCodec.h"
#include "platform/testing/TestContext.h"

namespace sleevora::library::testing {

// A covers folder of its own, the fake platform with a wall clock the test moves, and the raw
// test codec.
class LibraryFixture : public ::testing::Test {
protected:
    LibraryFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "covers-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and it
        // creates the folder under a name not yet taken.
        folder = mkdtemp(pattern.data());
        codec = std::make_shared<platform::testing::RawImageCodec>();
    }
    ~LibraryFixture() override { std::filesystem::remove_all(folder); }

    std::shared_ptr<CoverLibrary> open() {
        CoverLibrary::Options options;
        options.directory = folder;
        // Reads wallNow at the time of the call, so later changes show; the library must not ask
        // for the time once the fixture is gone.
        options.now = [this] { return wallNow; };
        return CoverLibrary::make(t.context, codec, options);
    }

    // A 90 x 80 picture of random grey blocks: pictures of different seeds differ in about
    // half of their hash bits.
    static platform::RgbaImage blocks(std::uint64_t seed) {
        platform::SeededRandom random(seed);
        // Eight rows of nine values make 8 x 8 = 64 side-by-side pairs, as many as a 64-bit hash
        // has bits.
        std::uint8_t grid[8][9];
        for (auto& row : grid) {
            for (auto& v : row) {
                v = static_cast<std::uint8_t>(random.below(256));
            }
        }
        platform::RgbaImage image{90, 80, {}};
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 90; ++x) {
                std::uint8_t v = grid[y / 10][x / 10];
                image.pixels.insert(image.pixels.end(), {v, v, v, 255});
            }
        }
        return image;
    }
    static std::vector<std::uint8_t> artwork(std::uint64_t seed) {
        return platform::testing::RawImageCodec::encode(blocks(seed));
    }

    // Adds artwork and lets the preparation and the store run; the wall clock then moves on.
    void addAndSettle(CoverLibrary& library, std::uint64_t seed, const std::string& key) {
        library.add(artwork(seed), key, "title " + key, "artist " + key, "album " + key);
        t.settle();
        wallNow += 10.0;
    }

    static std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string readIndex() const {
        std::ifstream in(folder / "index.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<Cover> indexOnDisk() const {
        auto covers = decodeCoverIndex(readIndex());
        // An unreadable index fails the test with its text, then gives an empty list so that the
        // caller can go on.
        EXPECT_TRUE(covers) << readIndex();
        return covers.value_or(std::vector<Cover>{});
    }
    std::set<std::string> jpegFiles() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".jpg") {
                names.insert(entry.path().stem().string());
            }
        }
        return names;
    }
    void writeIndex(const std::string& text) const {
        std::ofstream(folder / "index.json", std::ios::binary) << text;
    }
    void writeJpeg(const std::string& id) const {
        // The file holds the raw test codec's bytes for seed 1, not a JPEG, so planted pictures
        // look alike whatever their id.
        auto bytes = artwork(1);
        std::ofstream out(folder / (id + ".jpg"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    platform::testing::TestContext t;
    std::shared_ptr<platform::testing::RawImageCodec> codec;
    std::filesystem::path folder;
    double wallNow = 800000000.0;
};

inline std::vector<std::string> ids(const std::vector<Cover>& covers) {
    std::vector<std::string> out;
    for (const Cover& c : covers) {
        out.push_back(c.id);
    }
    return out;
}

// A canonical id numbered n.
inline std::string idNumber(int n) {
    // 24 fixed characters, 12 digits and the closing null make 37; 7 gives an id ending in
    // 000000000007.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

}  // namespace sleevora::library::testing
