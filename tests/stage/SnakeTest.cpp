// links: sleevora::stage
#include "stage/Snake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sleevora::stage {
namespace {

using P = Snake::Placement;

std::vector<library::Cover> covers(std::initializer_list<const char*> ids) {
    std::vector<library::Cover> out;
    for (const char* id : ids) {
        library::Cover c;
        c.id = id;
        out.push_back(c);
    }
    return out;
}

TEST(Snake, LoadAndStepSequence) {
    Snake snake;
    EXPECT_TRUE(snake.placements().empty());
    EXPECT_EQ(snake.nextStep(), 0);

    snake.load(covers({"A", "B", "C"}));
    EXPECT_EQ(snake.placements(), (std::vector<P>{{0, "C"}, {1, "B"}, {2, "A"}}));
    EXPECT_EQ(snake.nextStep(), 3);

    // Every cover placed: the tail's cover becomes the new head.
    snake.step(covers({"A", "B", "C"}));
    EXPECT_EQ(snake.placements(), (std::vector<P>{{1, "B"}, {2, "A"}, {3, "C"}}));
    EXPECT_EQ(snake.nextStep(), 4);

    // A new cover comes first and nothing is trimmed.
    snake.step(covers({"D", "A", "B", "C"}));
    EXPECT_EQ(snake.placements(), (std::vector<P>{{1, "B"}, {2, "A"}, {3, "C"}, {4, "D"}}));
    EXPECT_EQ(snake.nextStep(), 5);

    // Steady state crawls on: B moves from the tail to the head.
    snake.step(covers({"D", "A", "B", "C"}));
    EXPECT_EQ(snake.placements(), (std::vector<P>{{2, "A"}, {3, "C"}, {4, "D"}, {5, "B"}}));
}

TEST(Snake, AFullLibraryWithANewCoverIsTrimmedFromTheTail) {
    std::vector<library::Cover> library;
    for (int i = 0; i < 20; ++i) {
        library::Cover c;
        c.id = "C" + std::to_string(i);
        library.push_back(c);
    }
    Snake snake;
    snake.load(library);
    // The oldest (C19, the tail) was evicted for a new cover at the front.
    library.pop_back();
    library::Cover fresh;
    fresh.id = "NEW";
    library.insert(library.begin(), fresh);

    snake.step(library);
    ASSERT_EQ(snake.placements().size(), 20u);
    EXPECT_EQ(snake.placements().back(), (P{20, "NEW"}));
    EXPECT_EQ(snake.placements().front(), (P{1, "C18"}));

    // From now on only library covers are recycled, oldest placement first.
    snake.step(library);
    EXPECT_EQ(snake.placements().back(), (P{21, "C18"}));
    EXPECT_EQ(snake.placements().size(), 20u);
}

TEST(Snake, ACoverThatLeftTheLibraryIsNeverRecycledAndLeavesAsTheTail) {
    Snake snake;
    snake.load(covers({"A", "B", "C"}));  // (0 C) (1 B) (2 A)
    snake.step(covers({"A", "B"}));       // C is gone: B is recycled, C trimmed
    EXPECT_EQ(snake.placements(), (std::vector<P>{{2, "A"}, {3, "B"}}));
}

TEST(Snake, AnEmptyLibraryChangesNothingAndEqualResultsStaySilent) {
    Snake snake;
    snake.load(covers({"A", "B"}));
    const auto before = snake.placements();
    int notified = 0;
    auto a = snake.observePlacements([&] { ++notified; });
    auto b = snake.observeNextStep([&] { ++notified; });

    snake.step({});
    snake.removeCovers({"Z"});
    snake.load(covers({"A", "B"}));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(snake.placements(), before);
    EXPECT_EQ(snake.nextStep(), 2);

    snake.step(covers({"A", "B"}));
    EXPECT_EQ(notified, 2);
}

TEST(Snake, AChainOfGoneCoversTakesTheLibrarysCoverAsItsHead) {
    // No placed cover is in the library, so the library's cover counts as not yet placed: it
    // becomes the head and the gone covers are trimmed from the tail.
    Snake snake;
    snake.load(covers({"X", "Y"}));
    snake.step(covers({"A"}));
    EXPECT_EQ(snake.placements(), (std::vector<P>{{2, "A"}}));
    EXPECT_EQ(snake.nextStep(), 3);
}

TEST(Snake, RemoveCoversTakesOutEveryPlacementOfTheCovers) {
    Snake snake;
    snake.load(covers({"A", "B"}));                // (0 B) (1 A)
    snake.step(covers({"C", "A", "B"}));           // (0 B) (1 A) (2 C)
    snake.removeCovers({"C"});                     // (0 B) (1 A)
    snake.step(covers({"A", "B"}));                // B recycled: (1 A) (3 B)
    snake.step(covers({"A", "B", "C"}));           // C new: (1 A) (3 B) (4 C)
    int notified = 0;
    auto sub = snake.observePlacements([&] { ++notified; });
    snake.removeCovers({"Q"});
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(snake.placements(), (std::vector<P>{{1, "A"}, {3, "B"}, {4, "C"}}));
    snake.removeCovers({"A", "C"});
    EXPECT_EQ(snake.placements(), (std::vector<P>{{3, "B"}}));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(snake.nextStep(), 5);
}

}  // namespace
}  // namespace sleevora::stage
