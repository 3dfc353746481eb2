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
    // Writes one byte to progress after each round of work.
    [[noreturn]] void work(std::uint64_t seed, int progress) {
        // A seed of its own, so no child makes an id another one made.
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
            const char done = 1;
            if (write(progress, &done, 1) != 1) {
                _exit(1);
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
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(progress[0]);
            work(static_cast<std::uint64_t>(round) + 1000, progress[1]);
        }
        close(progress[1]);
        // Once the child is at work, kill it at a random point of what follows.
        char done = 0;
        ASSERT_EQ(read(progress[0], &done, 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random.below(20000)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";
        expectConsistent(round);
        changed += readIndex() != before ? 1 : 0;
    }
    // Every child saved at least once before it was killed.
    EXPECT_EQ(changed, 60);
}

}  // namespace
}  // namespace sleevora::library
