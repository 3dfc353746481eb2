// links: sleevora::library sleevora::platform_testing
//
// Kills a process that adds, replays, removes and evicts covers at random moments, and checks
// after each kill that the next launch loads every cover the user kept. The suite runs 50
// kills; SLEEVORA_KILLS=1000 build/tests/library/library_CrashSafetyTest runs more and prints
// what the kills hit.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "library/CoverIndex.h"
#include "library/CoverLibrary.h"
#include "library/Uuid.h"
#include "tests/library/LibraryFixture.h"

namespace sleevora::library {
namespace {

using testing::ids;

// What the child reports on its pipe, one line each: "B <operation> [id]" as an operation
// begins, "D <listed ids, comma-separated>" once it has ended.
class CrashSafety : public testing::LibraryFixture {
protected:
    static void report(int fd, const std::string& line) {
        const std::string text = line + "\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            _exit(1);
        }
    }
    static std::string joined(const std::vector<Cover>& covers) {
        std::string out;
        for (const Cover& c : covers) {
            out += (out.empty() ? "" : ",") + c.id;
        }
        return out;
    }

    // Runs in the child until it is killed.
    [[noreturn]] void work(std::uint64_t seed, int fd) {
        // A seed of its own, so no child makes an id another one made.
        t.context.random = std::make_shared<platform::SeededRandom>(seed);
        platform::SeededRandom choose(seed * 7 + 1);
        auto library = open();
        report(fd, "D " + joined(library->covers()));
        for (std::uint64_t i = 0;; ++i) {
            const auto& covers = library->covers();
            const std::uint64_t roll = choose.below(100);
            if (covers.empty() || roll < 55) {
                report(fd, "B add");
                const std::uint64_t picture = seed * 100000 + i;
                addAndSettle(*library, picture, std::to_string(picture));
            } else if (roll < 62) {
                // Artwork of a listed cover under a new key: that cover becomes the newest.
                report(fd, "B same");
                const std::uint64_t picture = pictureOf(covers[choose.below(covers.size())]);
                addAndSettle(*library, picture, std::to_string(picture) + " renamed");
            } else if (roll < 77) {
                report(fd, "B touch");
                library->touch(covers[choose.below(covers.size())].key);
            } else if (roll < 99) {
                const std::string id = covers[choose.below(covers.size())].id;
                report(fd, "B remove " + id);
                library->remove(id);
            } else {
                report(fd, "B removeAll");
                library->removeAll();
            }
            report(fd, "D " + joined(library->covers()));
        }
    }

    // The picture seed a cover was added with, which its key begins with.
    static std::uint64_t pictureOf(const Cover& cover) { return std::stoull(cover.key); }

    struct Tally {
        std::map<std::string, int> killedDuring;  // operation in flight at the kill
        int strayPictures = 0;                    // JPEGs no index entry named, before load
        int leftoverTemporaries = 0;
        int entriesWithoutPicture = 0;
    };

    // Reads the child's reports until the deadline, kills it, then reads what is left.
    static std::string runAndKill(pid_t child, int fd, std::chrono::microseconds delay) {
        std::string text;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + delay;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        kill(child, SIGKILL);
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Checks the folder as the next launch finds it against what the child reported.
    // done holds what the last load listed, and then what it lists now.
    void expectNothingLost(int round, const std::string& reports, std::vector<std::string>& done,
                           std::set<std::string>& removed, Tally& tally) {
        // done: listed after the last operation that ended
        std::string inFlight;           // the operation that had begun and not ended
        std::istringstream lines(reports);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("B ")) {
                inFlight = line.substr(2);
                continue;
            }
            if (!line.starts_with("D ")) {
                continue;  // a line cut off by the kill
            }
            std::vector<std::string> now;
            std::istringstream list(line.substr(2));
            for (std::string id; std::getline(list, id, ',');) {
                now.push_back(id);
            }
            if (inFlight.starts_with("remove")) {
                for (const std::string& id : done) {
                    if (std::find(now.begin(), now.end(), id) == now.end()) {
                        removed.insert(id);
                    }
                }
            }
            done = std::move(now);
            inFlight.clear();
        }
        const std::string where = "round " + std::to_string(round) + ", killed during '" +
                                  inFlight + "'";
        tally.killedDuring[inFlight.empty() ? "between operations"
                                            : inFlight.substr(0, inFlight.find(' '))]++;

        auto onDisk = decodeCoverIndex(readIndex());
        ASSERT_TRUE(onDisk) << where << ": the index does not load: " << readIndex().substr(0, 200);
        std::set<std::string> indexed;
        for (const Cover& cover : *onDisk) {
            indexed.insert(cover.id);
            tally.entriesWithoutPicture += jpegFiles().contains(cover.id) ? 0 : 1;
        }
        for (const std::string& id : jpegFiles()) {
            tally.strayPictures += indexed.contains(id) ? 0 : 1;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            tally.leftoverTemporaries += entry.path().filename().string().starts_with(".") ? 1 : 0;
        }

        auto library = open();
        const auto loaded = ids(library->covers());
        const std::set<std::string> loadedSet(loaded.begin(), loaded.end());
        for (const std::string& id : loaded) {
            EXPECT_TRUE(library->image(id)) << where << ": listed cover without a picture " << id;
            EXPECT_FALSE(removed.contains(id)) << where << ": removed cover came back " << id;
        }
        // Only the operation in flight may have taken a cover the user kept: the one being
        // removed, all of them, or the oldest, evicted by a new one.
        std::set<std::string> mayGo;
        if (inFlight.starts_with("remove ")) {
            mayGo.insert(inFlight.substr(7));
        } else if (inFlight == "removeAll") {
            mayGo.insert(done.begin(), done.end());
        } else if ((inFlight == "add") && done.size() == CoverLibrary::kMaxCovers) {
            mayGo.insert(done.back());
        }
        for (const std::string& id : done) {
            EXPECT_TRUE(loadedSet.contains(id) || mayGo.contains(id))
                << where << ": kept cover lost " << id;
        }
        int added = 0;
        for (const std::string& id : loaded) {
            added += std::find(done.begin(), done.end(), id) == done.end() ? 1 : 0;
        }
        EXPECT_LE(added, inFlight == "add" ? 1 : 0) << where << ": covers appeared";
        // Load left exactly the listed pictures and no temporary file.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        std::set<std::string> expected{"index.json"};
        for (const std::string& id : indexed) {
            if (jpegFiles().contains(id)) {
                expected.insert(id + ".jpg");
            }
        }
        EXPECT_EQ(names, expected) << where;
        done = loaded;
    }
};

TEST_F(CrashSafety, AKilledProcessNeverCostsACoverTheUserKept) {
    const char* requested = std::getenv("SLEEVORA_KILLS");
    const int rounds = requested ? std::atoi(requested) : 50;
    std::vector<std::string> listed;
    {
        auto library = open();
        addAndSettle(*library, 1, "1");
        listed = ids(library->covers());
    }
    platform::SeededRandom random(7);
    std::set<std::string> removed;
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            work(static_cast<std::uint64_t>(round) + 1000, pipeFds[1]);
        }
        close(pipeFds[1]);
        const std::string reports =
            runAndKill(child, pipeFds[0], std::chrono::microseconds(2000 + random.below(40000)));
        close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";
        expectNothingLost(round, reports, listed, removed, tally);
        if (HasFailure()) {
            break;
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::cout << rounds << " kills in " << seconds.count() << " s; killed during:";
    for (const auto& [operation, count] : tally.killedDuring) {
        std::cout << " " << operation << " " << count << ",";
    }
    std::cout << " stray pictures found " << tally.strayPictures << ", temporary files "
              << tally.leftoverTemporaries << ", index entries without picture "
              << tally.entriesWithoutPicture << "; covers removed " << removed.size() << "\n";
}

}  // namespace
}  // namespace sleevora::library
