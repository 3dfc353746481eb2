// links: sleevora::library sleevora::platform_testing
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "library/CoverIndex.h"
#include "library/CoverLibrary.h"
#include "tests/library/LibraryFixture.h"

namespace sleevora::library {
namespace {

class CrashSafety : public testing::LibraryFixture {
protected:
    // Runs in the child until it is killed: adds (with evictions past 20), replays and
    // removals, each of which saves.
    [[noreturn]] void work(std::uint64_t seed) {
        t.context.random = std::make_shared<platform::SeededRandom>(seed);
        auto library = open();
        for (std::uint64_t i = 0;; ++i) {
            const std::uint64_t picture = seed * 1000 + i;
            addAndSettle(*library, picture, "album " + std::to_string(picture));
            if (i % 3 == 1 && !library->covers().empty()) {
                library->touch(library->covers().back().key);
            }
            if (i % 2 == 1 && library->covers().size() > 1) {
                library->remove(library->covers()[library->covers().size() / 2].id);
            }
        }
    }

    void expectConsistent(int round) {
        const std::string text = readIndex();
        auto covers = decodeCoverIndex(text);
        ASSERT_TRUE(covers) << "round " << round << ": index does not load: " << text.substr(0, 200);
        for (const Cover& cover : *covers) {
            ASSERT_TRUE(std::filesystem::exists(folder / (cover.id + ".jpg")))
                << "round " << round << ": index names a missing file " << cover.id;
        }
        auto library = open();
        EXPECT_EQ(library->covers().size(), std::min<std::size_t>(covers->size(), 20));
    }
};

TEST_F(CrashSafety, AKilledWriterNeverLeavesABrokenIndex) {
    {
        auto library = open();
        addAndSettle(*library, 1, "first");
    }
    platform::SeededRandom random(7);
    int changed = 0;
    for (int round = 0; round < 60; ++round) {
        const std::string before = readIndex();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            work(static_cast<std::uint64_t>(round) + 2);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random.below(40000)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";
        expectConsistent(round);
        changed += readIndex() != before ? 1 : 0;
    }
    // Enough children got as far as saving for the kills to have landed in their work.
    EXPECT_GE(changed, 10);
}

}  // namespace
}  // namespace sleevora::library
