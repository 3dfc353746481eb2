// links: sleevora::linux Qt6::Core
#include "linux/ArtworkFetchLocal.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/ArtworkFetchEmbedded.h"
#include "tests/linux/TaggedFile.h"

namespace sleevora::linux_qt::artwork {
namespace {

// The first bytes of a JPEG with no picture behind them; the tests below expect readLocal to
// accept that much.
const Bytes kJpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 'J', 'F', 'I', 'F'};

struct ArtworkFetchLocalTest : ::testing::Test {
    ArtworkFetchLocalTest() {
        // The process id keeps test programs running side by side apart; within one program the
        // folder is removed after each test and made again for the next.
        dir = std::filesystem::temp_directory_path() /
              ("sleevora-artwork-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    ~ArtworkFetchLocalTest() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const Bytes& bytes) {
        auto path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::filesystem::path dir;
};

TEST_F(ArtworkFetchLocalTest, ReadsRegularPictureFilesOnly) {
    std::string cover = write("cover.jpg", kJpegStart);
    std::string text = write("cover.png", Bytes{'h', 'e', 'l', 'l', 'o'});  // named, not made
    std::string fifo = (dir / "pipe.jpg").string();
    // Nobody writes to the pipe, so a reader that opened it in the ordinary way would wait
    // forever; that the test finishes is part of the check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string big = (dir / "big.jpg").string();
    {
        Bytes head = kJpegStart;
        // Starts like a picture and is one byte over the limit, so the size alone has to refuse
        // it.
        head.resize(kMaxArtworkBytes + 1, 0);
        write("big.jpg", head);
    }
    struct Case {
        std::string url;
        bool read;
    };
    // A bare absolute path works like a file URL, and %2E is read as a dot, so the third case
    // reaches cover.jpg. A URL that names a host is refused even though the path behind it exists
    // here.
    const Case cases[] = {
        {"file://" + cover, true},
        {cover, true},
        {"file://" + dir.string() + "/cover%2Ejpg", true},
        {"file://" + text, false},
        {"file://" + fifo, false},
        {"file://" + dir.string(), false},
        {"file://" + big, false},
        {"file:///nonexistent/cover.jpg", false},
        {"file://host.example/" + cover, false},
        {"attachment://cover.jpg", false},
        {"relative/cover.jpg", false},
    };
    for (const auto& c : cases) {
        auto bytes = readLocal(c.url);
        EXPECT_EQ(bytes.has_value(), c.read) << c.url;
        if (bytes) {
            EXPECT_EQ(*bytes, kJpegStart) << c.url;
        }
    }
}

TEST_F(ArtworkFetchLocalTest, DataUris) {
    QByteArray jpeg(reinterpret_cast<const char*>(kJpegStart.data()),
                    static_cast<qsizetype>(kJpegStart.size()));
    std::string base64 = "data:image/jpeg;base64," + jpeg.toBase64().toStdString();
    EXPECT_EQ(readLocal(base64), kJpegStart);
    // The contents count, not the declared type: text labelled as a picture is refused, and the
    // last case is accepted with no type at all.
    EXPECT_EQ(readLocal("data:image/png;base64,aGVsbG8="), std::nullopt);  // "hello"
    EXPECT_EQ(readLocal("data:image/jpeg;base64,!!!"), std::nullopt);
    EXPECT_EQ(readLocal("data:image/jpeg;base64"), std::nullopt);
    EXPECT_EQ(readLocal("data:,%FF%D8%FF%E0"), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
}

TEST_F(ArtworkFetchLocalTest, EmbeddedPictureIsReadWithinBytesAndTime) {
    const Bytes tag = testing::id3WithPicture(kJpegStart);
    EXPECT_EQ(readEmbedded("file://" + write("track.mp3", tag)), kJpegStart);

    // The same tag behind 9 MiB of nothing: found when the byte budget reaches it (with time
    // to spare on a busy machine), not by default.
    Bytes late(9u << 20, 0);
    late.insert(late.end(), tag.begin(), tag.end());
    std::string lateTrack = "file://" + write("late.mp3", late);
    EXPECT_EQ(readEmbedded(lateTrack, 16u << 20, std::chrono::minutes(1)), kJpegStart);
    EXPECT_EQ(readEmbedded(lateTrack), std::nullopt);

    // A sparse terabyte named as audio, which a parser would scan to its end: given up
    // within the time budget even with no bound on bytes, whatever the format the name
    // says, and within the defaults.
    struct Case {
        const char* name;
        std::size_t maxBytes;
        std::chrono::milliseconds budget;
    };
    // With SIZE_MAX the byte bound is out of play, so time has to stop the read; the last case
    // uses the defaults for both.
    const std::chrono::milliseconds brief(200);
    for (const Case& c : {Case{"huge.mp3", SIZE_MAX, brief}, Case{"huge.flac", SIZE_MAX, brief},
                          Case{"huge.m4a", SIZE_MAX, brief}, Case{"huge.ogg", SIZE_MAX, brief},
                          Case{"huge.opus", SIZE_MAX, brief},
                          Case{"huge.mp3", kMaxTagReadBytes, kTagReadBudget}}) {
        std::string huge = (dir / c.name).string();
        std::ofstream(huge).close();
        // Extending the file to 2^40 bytes writes no data, so it takes almost no disk; the file
        // system has to support sparse files that large.
        std::filesystem::resize_file(huge, std::uintmax_t{1} << 40);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readEmbedded("file://" + huge, c.maxBytes, c.budget), std::nullopt) << c.name;
        // The clock is steady, so a change of the system time cannot upset the measurement. Five
        // extra seconds allow for a slow machine: the brief cases have to end within 5.2 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.budget + std::chrono::seconds(5))
            << c.name << " " << c.maxBytes;
    }
}

// Four ways to have no picture: a URL that is not a local file, a directory, bytes without a tag,
// and a pipe that would block an ordinary open.
TEST_F(ArtworkFetchLocalTest, EmbeddedPictureNeedsALocalTaggedFile) {
    EXPECT_EQ(readEmbedded("https://example.com/track.mp3"), std::nullopt);
    EXPECT_EQ(readEmbedded("file://" + dir.string()), std::nullopt);
    EXPECT_EQ(readEmbedded("file://" + write("noise.mp3", Bytes(4096, 0x55))), std::nullopt);
    std::string fifo = (dir / "pipe.mp3").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readEmbedded("file://" + fifo), std::nullopt);
}

}  // namespace
}  // namespace sleevora::linux_qt::artwork
