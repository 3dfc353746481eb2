/*
 * Turns the screen height and cover scale into a tile side and a path of slots, and hands the slot
 * centres to the placement list. This runs once on construction and again whenever the model
 * reports a new cover scale.
 */
#include "views/StageAdapter.h"

#include <algorithm>
#include <cmath>

#include "stage/InfinityPath.h"
#include "views/ShadowImageProvider.h"

namespace sleevora::views {

StageAdapter::StageAdapter(app::AppModel& model, QRectF usable, double screenHeight,
                           QObject* parent)
    : QObject(parent),
      model_(model),
      usable_(usable),
      screenHeight_(screenHeight),
      placements_(model.snake(), model.libraryPointer(), this) {
    render();
    scaleSubscription_ = model_.observeCoverScale([this] { render(); });
}

int StageAdapter::tileSide(double screenHeight, double coverScale) {
    double side = std::round(screenHeight * coverScale);  // halves away from zero
    if (!std::isfinite(side) || side < 0) {
        return 0;
    }
    // Capped before the cast, since converting a double beyond int's range is undefined. For an
    // ordinary case, 1080 x 0.13 = 140.4 gives 140.
    return static_cast<int>(std::min(side, 1e6));
}

int StageAdapter::shadowPadding() const {
    return ShadowImageProvider::padding(side_);
}

double StageAdapter::shadowOffset() const {
    return ShadowImageProvider::kOffsetFraction * side_;
}

void StageAdapter::render() {
    int side = tileSide(screenHeight_, model_.coverScale());
    stage::InfinityPath path({usable_.x(), usable_.y(), usable_.width(), usable_.height()}, side,
                      kSpacingFraction * side);
    std::vector<QPointF> centres;
    centres.reserve(path.slots.size());
    for (const auto& p : path.slots) {
        centres.emplace_back(p.x, p.y);
    }
    placements_.setSlots(std::move(centres));
    // The slots are already replaced here, so whoever handles sideChanged reads positions that
    // match the new side.
    if (side != side_) {
        side_ = side;
        Q_EMIT sideChanged();
    }
}

}  // namespace sleevora::views
