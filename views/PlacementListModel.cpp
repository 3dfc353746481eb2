#include "views/PlacementListModel.h"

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
    return {placement, library_ && library_->image(placement.coverID) != nullptr};
}

void PlacementListModel::setSlots(std::vector<QPointF> slotCentres) {
    if (slotCentres == slots_) {
        return;
    }
    slots_ = std::move(slotCentres);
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
    std::int64_t k = ((id % n) + n) % n;
    return slots_[static_cast<std::size_t>(k)];
}

void PlacementListModel::sync() {
    // Both lists hold strictly increasing ids, so one merge pass finds what left and what
    // came, and tiles of unchanged placements are kept.
    const std::vector<stage::Snake::Placement>& next = snake_.placements();
    std::size_t j = 0;
    int row = 0;
    while (static_cast<std::size_t>(row) < rows_.size() || j < next.size()) {
        bool haveOld = static_cast<std::size_t>(row) < rows_.size();
        bool haveNew = j < next.size();
        if (haveOld && (!haveNew || rows_[static_cast<std::size_t>(row)].placement.id < next[j].id)) {
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        } else if (haveNew && (!haveOld || next[j].id < rows_[static_cast<std::size_t>(row)].placement.id)) {
            beginInsertRows({}, row, row);
            rows_.insert(rows_.begin() + row, makeRow(next[j]));
            endInsertRows();
            ++row;
            ++j;
        } else {
            auto& current = rows_[static_cast<std::size_t>(row)];
            if (current.placement.coverID != next[j].coverID) {
                current = makeRow(next[j]);
                Q_EMIT dataChanged(index(row), index(row), {CoverIdRole, HasImageRole});
            }
            ++row;
            ++j;
        }
    }
}

int PlacementListModel::rowCount(const QModelIndex& parent) const {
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
