#pragma once

#include <QAbstractListModel>
#include <QPointF>

#include <cstdint>
#include <memory>
#include <vector>

#include "library/CoverLibrary.h"
#include "platform/Observed.h"
#include "stage/Snake.h"

namespace sleevora::views {

// The snake's placements as a list for the tiles, one row per placement, keyed by the
// placement's id. Rows are recycled: a placement that leaves hands its row to one that
// comes, so a step changes one row (the tail's becomes the new head's) and every other tile
// stays as it is. Rows are in no particular order; the placement id orders the drawing
// (higher ids, nearer the head, on top). Each row carries the centre of its slot on the
// current path (slot = id modulo the slot count) and whether the library can produce the
// cover's image. GUI (main) thread only.
class PlacementListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PlacementIdRole = Qt::UserRole + 1,
        CoverIdRole,
        SlotXRole,
        SlotYRole,
        HasImageRole,
    };

    PlacementListModel(stage::Snake& snake, std::shared_ptr<library::CoverLibrary> library,
                       QObject* parent = nullptr);

    // The slot centres of the path the rows are laid on; moves every row when they differ
    // from the current ones.
    void setSlots(std::vector<QPointF> slotCentres);
    const std::vector<QPointF>& slotCentres() const { return slots_; }

    // The slot centre of a placement id on the current path.
    QPointF slotCentre(std::int64_t id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        stage::Snake::Placement placement;
        bool hasImage = false;
    };
    void sync();
    Row makeRow(const stage::Snake::Placement& placement) const;

    stage::Snake& snake_;
    std::shared_ptr<library::CoverLibrary> library_;
    std::vector<QPointF> slots_;
    std::vector<Row> rows_;
    platform::Subscription subscription_;
};

}  // namespace sleevora::views
