#pragma once

#include <QObject>
#include <QRectF>

#include "app/AppModel.h"
#include "platform/Observed.h"
#include "views/PlacementListModel.h"

namespace sleevora::views {

// What one stage view reads: the tile side (the screen height times the cover scale, rounded
// half away from zero), the path for the usable area (the screen's area without panels, in
// the window's own top-left coordinates) and that side, and the placements laid on it.
// Re-renders when the cover scale changes. GUI (main) thread only.
class StageAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int side READ side NOTIFY sideChanged)
    Q_PROPERTY(int shadowPadding READ shadowPadding NOTIFY sideChanged)
    Q_PROPERTY(double shadowOffset READ shadowOffset NOTIFY sideChanged)
    Q_PROPERTY(QObject* placements READ placements CONSTANT)
    Q_PROPERTY(double pixelRatio READ pixelRatio CONSTANT)
public:
    StageAdapter(app::AppModel& model, QRectF usable, double screenHeight,
                 QObject* parent = nullptr);

    static int tileSide(double screenHeight, double coverScale);
    static constexpr double kSpacingFraction = 0.24;

    int side() const { return side_; }
    int shadowPadding() const;
    double shadowOffset() const;
    PlacementListModel* placements() { return &placements_; }
    QRectF usable() const { return usable_; }
    // Device pixels per point where the stage is drawn off screen; 0 leaves it to the screen.
    double pixelRatio() const { return pixelRatio_; }
    void setPixelRatio(double ratio) { pixelRatio_ = ratio; }

Q_SIGNALS:
    void sideChanged();

private:
    void render();

    app::AppModel& model_;
    QRectF usable_;
    double screenHeight_;
    int side_ = 0;
    double pixelRatio_ = 0;
    PlacementListModel placements_;
    platform::Subscription scaleSubscription_;
};

}  // namespace sleevora::views
