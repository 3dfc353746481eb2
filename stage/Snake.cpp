/*
 * Keeps covers in a chain that grows at the back and is trimmed at the front. load, removeCovers
 * and step each prepare a whole chain and assign it to the observed member at the end. Only load
 * and step change nextStep_, so an id freed by a removal is not handed out again before the next
 * load.
 */
#include "stage/Snake.h"

#include <algorithm>
#include <optional>

namespace sleevora::stage {

platform::Subscription Snake::observePlacements(std::function<void()> observer) {
    return placements_.observe(std::move(observer));
}

platform::Subscription Snake::observeNextStep(std::function<void()> observer) {
    return nextStep_.observe(std::move(observer));
}

void Snake::load(const std::vector<library::Cover>& covers) {
    std::vector<Placement> chain;
    chain.reserve(covers.size());
    const auto n = static_cast<std::int64_t>(covers.size());
    for (std::int64_t i = 0; i < n; ++i) {
        // Covers a, b, c, newest first, become c with id 0, b with id 1 and a with id 2, and
        // nextStep_ becomes 3.
        chain.push_back({i, covers[static_cast<std::size_t>(n - 1 - i)].id});
    }
    placements_ = std::move(chain);
    nextStep_ = n;
}

void Snake::removeCovers(const std::set<std::string>& coverIDs) {
    std::vector<Placement> chain = placements_.get();
    // The remaining placements keep their ids, so a gap is left and no other cover changes its
    // slot.
    std::erase_if(chain, [&](const Placement& p) { return coverIDs.contains(p.coverID); });
    placements_ = std::move(chain);
}

void Snake::step(const std::vector<library::Cover>& covers) {
    if (covers.empty()) {
        return;
    }
    std::vector<Placement> chain = placements_.get();
    std::set<std::string> placed;
    for (const Placement& p : chain) {
        placed.insert(p.coverID);
    }
    std::set<std::string> inLibrary;
    for (const library::Cover& c : covers) {
        inLibrary.insert(c.id);
    }

    std::optional<std::string> chosen;
    auto fresh = std::find_if(covers.begin(), covers.end(),
                              [&](const library::Cover& c) { return !placed.contains(c.id); });
    if (fresh != covers.end()) {
        chosen = fresh->id;
    } else {
        // Every library cover is on the path: the one nearest the tail moves to the head.
        auto recycled = std::find_if(chain.begin(), chain.end(), [&](const Placement& p) {
            return inLibrary.contains(p.coverID);
        });
        if (recycled != chain.end()) {
            chosen = recycled->coverID;
            // The id was copied into chosen first, because erasing destroys the placement that
            // recycled points to.
            chain.erase(recycled);
        }
    }
    if (!chosen) {
        return;
    }

    const std::int64_t id = nextStep_.get();
    chain.push_back({id, std::move(*chosen)});
    const std::size_t keep = covers.size();
    if (chain.size() > keep) {
        // With 3 covers and a chain of 4 the excess is 1, and the tail placement goes.
        const auto excess = static_cast<std::ptrdiff_t>(chain.size() - keep);
        chain.erase(chain.begin(), chain.begin() + excess);
    }
    placements_ = std::move(chain);
    nextStep_ = id + 1;
}

}  // namespace sleevora::stage
