#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library/Cover.h"
#include "platform/Observed.h"

namespace sleevora::stage {

// The chain of covers on the figure-eight, tail first. Each placement's id is also its place
// on the path (slot = id modulo the slot count), so appending a head with the next id moves
// the chain one slot forward. Ids increase strictly from tail to head and stay below
// nextStep(), which only grows. Observable: placements and nextStep notify on change.
// Main thread only.
//
//     Snake snake;
//     snake.load(library.covers());
//     auto sub = snake.observePlacements([&] { redraw(); });
//     snake.step(library.covers());  // on each shown beat step
class Snake {
public:
    struct Placement {
        std::int64_t id = 0;
        std::string coverID;
        bool operator==(const Placement&) const = default;
    };

    const std::vector<Placement>& placements() const { return placements_.get(); }
    std::int64_t nextStep() const { return nextStep_.get(); }
    [[nodiscard]] platform::Subscription observePlacements(std::function<void()> observer);
    [[nodiscard]] platform::Subscription observeNextStep(std::function<void()> observer);

    // Rebuilds the chain from the library's covers (newest first): the oldest becomes the
    // tail with id 0, the newest the head.
    void load(const std::vector<library::Cover>& covers);

    // Takes out every placement showing one of these covers; nextStep is unchanged.
    void removeCovers(const std::set<std::string>& coverIDs);

    // Appends one head: the newest cover not yet placed, else the cover nearest the tail that
    // is still in the library (moved from its place); then trims the tail to the library's
    // size. Nothing changes for an empty library or when no placed cover is still in it.
    void step(const std::vector<library::Cover>& covers);

private:
    platform::Observed<std::vector<Placement>> placements_;
    platform::Observed<std::int64_t> nextStep_{0};
};

}  // namespace sleevora::stage
