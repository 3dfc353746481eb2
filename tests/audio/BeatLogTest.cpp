// links: sleevora::audio sleevora::platform_testing
#include "audio/BeatLog.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Format.h"
#include "platform/testing/FakeClock.h"

namespace sleevora::audio {
namespace {

using platform::testing::FakeClock;

// Runs the log against real files and reads them back as raw bytes, so encoding, rounding and line
// ends are all compared. Each test works below its own temporary path, named from the process id
// and the test's name and cleared before and after. The tests share a fake clock that moves only
// when told to, which makes the stamps predictable. Many of them read while the log is still open,
// so a line has to be in the file by the time write returns.
class BeatLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("beatlog-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        // 5123.4567 tells rounding from cutting off: three decimals give 5123.457, not 5123.456.
        clock = std::make_shared<FakeClock>(5123.4567);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string read(const std::filesystem::path& file) const {
        // A file that cannot be opened reads as an empty string, so a missing log shows up as a
        // failed comparison.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    std::shared_ptr<FakeClock> clock;
};

TEST_F(BeatLogTest, LinesCarryTheStampTwoSpacesAndTheMessageInUtf8) {
    auto file = dir / "Sleevora" / "beat.log";  // the folder does not exist yet
    BeatLog log(file, clock);
    log.write("pulse 120 BPM × 2 per beat (240 covers/min), following 100–400 Hz");
    clock->set(5124.0);
    log.write("");
    // The literal is split after \x93 because a hex escape swallows each hex digit that follows,
    // here the 400.
    EXPECT_EQ(read(file),
              "5123.457  pulse 120 BPM \xC3\x97 2 per beat (240 covers/min), following "
              "100\xE2\x80\x93"
              "400 Hz\n"
              "5124.000  \n");
}

// The user's locale, as the application object sets it, writes "5123,457" through printf;
// the beat log and the journal's lines keep the C locale's form under it.
TEST_F(BeatLogTest, NumbersKeepTheirPointUnderADecimalCommaLocale) {
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << "locales-all is not installed";
        char plain[16];
        std::snprintf(plain, sizeof plain, "%.1f", 0.5);
        ASSERT_STREQ(plain, "0,5");  // the locale is in force

        auto file = dir / name / "beat.log";
        {
            BeatLog log(file, clock);
            log.write(platform::format("pulse %.0f BPM × %g per beat (%.0f covers/min)", 120.0,
                                       0.5, 240.0));
            log.write(platform::format("shown at %.3f", 5123.4701));
        }
        EXPECT_EQ(read(file),
                  "5123.457  pulse 120 BPM \xC3\x97 0.5 per beat (240 covers/min)\n"
                  "5123.457  shown at 5123.470\n");
        EXPECT_EQ(platform::format("tap: running, output latency %.*fs", 3, 0.021),
                  "tap: running, output latency 0.021s");
    }
    // The locale belongs to the whole process, so later tests would inherit the decimal comma.
    std::setlocale(LC_ALL, "C");
}

TEST_F(BeatLogTest, AnotherOpeningKeepsOnlyItsOwnLines) {
    auto file = dir / "beat.log";
    {
        BeatLog first(file, clock);
        first.write("first run");
    }
    BeatLog second(file, clock);
    second.write("second run");
    EXPECT_EQ(read(file), "5123.457  second run\n");
}

TEST_F(BeatLogTest, EmptiesOnlyOnceMoreThanTheLimitWasWritten) {
    auto file = dir / "beat.log";
    BeatLog log(file, clock);
    // Lines of exactly 1000 bytes: "5123.457  " is 10, the line feed 1. "×" counts two bytes,
    // so the limit is measured in bytes, not characters.
    std::string message = "×" + std::string(987, 'x');
    for (int i = 0; i < 2000; ++i) {
        log.write(message);
    }
    // 2000 lines of 1000 bytes. The size before a write decides: 2,000,000 still appends,
    // 2,001,000 empties the file first.
    ASSERT_EQ(std::filesystem::file_size(file), 2'000'000u);
    log.write(message);  // exactly at the limit: still appended
    EXPECT_EQ(std::filesystem::file_size(file), 2'001'000u);
    log.write("after");  // past it: the file starts again
    EXPECT_EQ(read(file), "5123.457  after\n");
}

TEST_F(BeatLogTest, FailedOpenOrWriteDropsMessagesQuietly) {
    std::filesystem::create_directories(dir);
    // A regular file used as a folder makes the open fail whatever the user's permissions.
    std::ofstream(dir / "plain") << "x";
    BeatLog unopenable(dir / "plain" / "beat.log", clock);
    EXPECT_FALSE(unopenable.isOpen());
    unopenable.write("dropped");

    // This device opens normally and fails each write for lack of space, so the error appears only
    // at write.
    BeatLog full("/dev/full", clock);
    ASSERT_TRUE(full.isOpen());
    full.write("no space");
    EXPECT_FALSE(full.isOpen());
    full.write("still dropped");
    EXPECT_FALSE(full.isOpen());
}

TEST_F(BeatLogTest, SharedLogLivesInTheStateFolder) {
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    BeatLog& log = BeatLog::shared();
    EXPECT_EQ(&log, &BeatLog::shared());
    EXPECT_EQ(log.path(), dir / "Sleevora" / "beat.log");
    log.write("hello");
    std::string text = read(log.path());
    // The shared log does not use the fake clock, so its stamp is unknown and the comparison
    // starts at the two spaces.
    EXPECT_EQ(text.substr(text.find("  ")), "  hello\n");
}

}  // namespace
}  // namespace sleevora::audio
