/*
 * Draws the QML stage off screen and commits the result to a layer surface. A configure from the
 * surface builds the scene at the surface's size, and the render control's signals report later
 * changes. Both set dirty_ and start a zero-interval timer, whose timeout runs drawPicture() once
 * for the whole burst. When the surface can't take a picture, dirty_ stays set and the surface's
 * second handler starts the timer again.
 */
#include "views/LayerPanel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>

#include "linux/wayland/WaylandConnection.h"
#include "views/DrawnArea.h"
#include "views/StageAdapter.h"

namespace sleevora::views {

namespace {

// The surface's role name, by which compositors and their users' rules know it.
constexpr const char* kNamespace = "sleevora-stage";

}  // namespace

LayerPanel::LayerPanel(app::AppModel& model, QQmlEngine& engine,
                       wayland::WaylandConnection& connection, const wayland::OutputInfo& output,
                       std::function<void()> closed)
    : model_(model),
      engine_(engine),
      output_(output),
      control_(std::make_unique<QQuickRenderControl>()),
      window_(std::make_unique<QQuickWindow>(control_.get())) {
    window_->setColor(Qt::transparent);
    window_->setTitle(QStringLiteral("Sleevora Desktop"));
    // Several changes of one step arrive one after another: one picture for all of them.
    drawSoon_.setSingleShot(true);
    drawSoon_.setInterval(0);
    connect(&drawSoon_, &QTimer::timeout, this, [this] { drawPicture(); });
    connect(control_.get(), &QQuickRenderControl::renderRequested, this,
            [this] { requestPicture(); });
    connect(control_.get(), &QQuickRenderControl::sceneChanged, this,
            [this] { requestPicture(); });

    wayland::WaylandOutput* wlOutput = connection.output(output.global);
    surface_ = std::make_unique<wayland::LayerSurface>(
        connection, wlOutput ? wlOutput->output() : nullptr, output.scale, kNamespace,
        wayland::LayerSurface::Handlers{[this] { configured(); },
                                        [this] {
                                            // A change that came while the surface could not draw
                                            // left only this flag behind; without the check here
                                            // it would wait for the next scene change.
                                            if (dirty_) {
                                                drawSoon_.start();
                                            }
                                        },
                                        std::move(closed)});
}

// The stage goes first, while the window whose content item is its parent still exists, and takes
// the adapter with it. The render control goes before the window because it frees the window's
// scene-graph resources; the default member order would destroy the window first.
LayerPanel::~LayerPanel() {
    drawSoon_.stop();
    delete stage_;
    stage_ = nullptr;
    surface_.reset();
    control_.reset();
    window_.reset();
}

void LayerPanel::configured() {
    QSize size = surface_->size();
    // A stage that failed to load is null, so the next configure tries again even at the same
    // size.
    if (!stage_ || window_->size() != size) {
        buildScene(size);
    }
    // The compositor repeats a configure of the same size now and then: the picture stands.
    if (!surface_->shown()) {
        dirty_ = true;
        drawSoon_.start();
    }
}

void LayerPanel::buildScene(QSize size) {
    delete stage_;
    stage_ = nullptr;
    window_->setGeometry(QRect(QPoint(0, 0), size));
    window_->contentItem()->setSize(size);
    // The whole output is the stage: a layer surface is told no area that panels keep free.
    adapter_ = new StageAdapter(model_, QRectF(QPointF(0, 0), QSizeF(size)), size.height());
    // Must be set before the component is created: pixelRatio is a CONSTANT property without a
    // change signal, so bindings would not see a later value.
    adapter_->setPixelRatio(surface_->scale());
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/sleevora/views/StageView.qml")));
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("adapter"), QVariant::fromValue<QObject*>(adapter_)}});
    stage_ = qobject_cast<QQuickItem*>(root);
    // Covers both a failed creation, where root is null, and a root that is no item. The adapter
    // has no parent yet and is deleted by hand.
    if (!stage_) {
        delete root;
        delete adapter_;
        adapter_ = nullptr;
        return;
    }
    // From here on, deleting stage_ deletes the adapter too.
    adapter_->setParent(stage_);
    stage_->setParentItem(window_->contentItem());
    stage_->setSize(size);
}

void LayerPanel::requestPicture() {
    dirty_ = true;
    // surface_ is null while the constructor is still running and once the destructor has reset
    // it, and the scene may signal at either time.
    if (surface_ && surface_->canDraw()) {
        drawSoon_.start();
    }
}

void LayerPanel::drawPicture() {
    if (!dirty_ || !stage_) {
        return;
    }
    QImage* picture = surface_->beginPicture();
    if (!picture) {
        return;  // the next frame callback asks again
    }
    // Cleared only once there is a buffer, so a refused picture stays due, and before rendering,
    // so a change signalled meanwhile sets it again.
    dirty_ = false;
    window_->setRenderTarget(QQuickRenderTarget::fromPaintDevice(picture));
    control_->polishItems();
    control_->beginFrame();
    control_->sync();
    control_->render();
    control_->endFrame();
    QRegion drawn = drawnArea(stage_, picture->devicePixelRatio());
    // The previous area is included so that places the content has left are updated too: content
    // moving from x 0-100 to 50-150 commits 0-150.
    surface_->commitPicture(drawn + lastDrawn_);
    lastDrawn_ = drawn;
    ++pictures_;
}

}  // namespace sleevora::views
