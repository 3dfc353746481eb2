/*
 * Keeps a list of rows in step with the snake's placements, changing as few rows as it can. The
 * constructor fills the rows, and from then on each notification from the snake runs sync(), which
 * compares ids and reports the differences through the model's signals. Slot positions are not
 * stored in the rows: data() works them out from the placement id and the current slot centres, so
 * a new path needs only a changed-data signal.
 */
#include "views/PlacementListModel.h"

#include <unordered_map>

namespace sleevora::views {

PlacementListModel::PlacementListModel(stage::Snake& snake,
                                       std::shared_ptr<library::CoverLibrary> library,
                                       QObject* parent)
    : QAbstractListModel(parent),
      snake_(snake),
      library_(std::move(library)) {
    for (const auto& placement : snake_.placements()) {
        rows_.push_back(makeRow(placement));
    }
    subscription_ = snake_.observePlacements([this] { sync(); });
}

PlacementListModel::Row PlacementListModel::makeRow(const stage::Snake::Placement& placement) const {
    // The answer is stored in the row and asked again only when the row is remade for another
    // cover. Without a library no row has an image.
    return {placement, library_ && library_->image(placement.coverID) != nullptr};
}

void PlacementListModel::setSlots(std::vector<QPointF> slotCentres) {
    if (slotCentres == slots_) {
        return;
    }
    slots_ = std::move(slotCentres);
    // With no rows the last index would be -1, and there is nothing to move.
    if (!rows_.empty()) {
        Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1),
                         {SlotXRole, SlotYRole});
    }
}

QPointF PlacementListModel::slotCentre(std::int64_t id) const {
    if (slots_.empty()) {
        return {};
    }
    auto n = static_cast<std::int64_t>(slots_.size());
    // The remainder of a negative id is negative in C++, so n is added and the remainder taken
    // again: with 5 slots, id 7 gives 2 and id -1 gives 4.
    std::int64_t k = ((id % n) + n) % n;
    return slots_[static_cast<std::size_t>(k)];
}

// Works in three passes: match rows by id, give the unmatched placements a row, remove the spare
// rows. With rows 1, 2, 3 and placements 2, 3, 4, row 0 is freed, 2 and 3 are struck from wanted,
// and row 0 takes id 4; nothing is inserted or removed.
void PlacementListModel::sync() {
    const std::vector<stage::Snake::Placement>& next = snake_.placements();
    std::unordered_map<std::int64_t, const stage::Snake::Placement*> wanted;
    wanted.reserve(next.size());
    for (const auto& placement : next) {
        wanted.emplace(placement.id, &placement);
    }
    // Rows whose placement stays keep their tile; the rest are handed to the placements that
    // came, so a step moves one tile to the new head (usually with the same cover) instead
    // of destroying the tail's tile and building a new one.
    std::vector<int> freed;
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        Row& current = rows_[static_cast<std::size_t>(row)];
        auto found = wanted.find(current.placement.id);
        if (found == wanted.end()) {
            freed.push_back(row);
            continue;
        }
        // The id is the same, so the slot is too, and only the cover's roles are reported.
        if (current.placement.coverID != found->second->coverID) {
            current = makeRow(*found->second);
            Q_EMIT dataChanged(index(row), index(row), {CoverIdRole, HasImageRole});
        }
        // What remains in wanted after this loop are the placements that have no row yet.
        wanted.erase(found);
    }
    std::size_t reused = 0;
    for (const auto& placement : next) {
        if (!wanted.contains(placement.id)) {
            continue;
        }
        if (reused < freed.size()) {
            int row = freed[reused++];
            Row& current = rows_[static_cast<std::size_t>(row)];
            bool sameCover = current.placement.coverID == placement.coverID;
            // With the same cover, hasImage is kept and the cover roles go unreported, so views
            // are not told to refresh the image.
            current.placement.id = placement.id;
            QList<int> roles{PlacementIdRole, SlotXRole, SlotYRole};
            if (!sameCover) {
                current = makeRow(placement);
                roles << CoverIdRole << HasImageRole;
            }
            Q_EMIT dataChanged(index(row), index(row), roles);
        } else {
            // Rows are appended only when every freed row is taken, so the indices in freed stay
            // valid throughout.
            int row = static_cast<int>(rows_.size());
            beginInsertRows({}, row, row);
            rows_.push_back(makeRow(placement));
            endInsertRows();
        }
    }
    // Tiles left over go, from the last row back so the rows still to remove keep their index.
    for (auto it = freed.rbegin(); it != freed.rend() - static_cast<std::ptrdiff_t>(reused); ++it) {
        beginRemoveRows({}, *it, *it);
        rows_.erase(rows_.begin() + *it);
        endRemoveRows();
    }
}

int PlacementListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PlacementListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case PlacementIdRole:
            return QVariant::fromValue(static_cast<qint64>(row.placement.id));
        case CoverIdRole:
            return QString::fromStdString(row.placement.coverID);
        case SlotXRole:
            return slotCentre(row.placement.id).x();
        case SlotYRole:
            return slotCentre(row.placement.id).y();
        case HasImageRole:
            return row.hasImage;
        default:
            return {};
    }
}

QHash<int, QByteArray> PlacementListModel::roleNames() const {
    return {{PlacementIdRole, "placementId"},
            {CoverIdRole, "coverId"},
            {SlotXRole, "slotX"},
            {SlotYRole, "slotY"},
            {HasImageRole, "hasImage"}};
}

}  // namespace sleevora::views
