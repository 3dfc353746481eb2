/*
 * Keeps one stage window per chosen screen, or leaves the whole job to LayerDesktop on the
 * layer-shell route. Screen signals start a timer whose timeout calls rebuild, which drops the
 * panels, gives the model the current display list, reads the resolved choice and makes the panels
 * anew. X11 events come in by two other ways: a changed background is refreshed in place, while a
 * compositor change rebuilds only if it alters the mode the panels were built in. The image
 * providers are registered before the first rebuild, since that already loads the scene.
 */
#include "views/DesktopWindowController.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSurfaceFormat>

#include <algorithm>
#include <map>

#include "linux/X11Desktop.h"
#include "linux/X11DesktopEvents.h"
#include "views/CoverImageProvider.h"
#include "views/DesktopBackgroundItem.h"
#include "views/LayerDesktop.h"
#include "views/ShadowImageProvider.h"
#include "views/StageAdapter.h"
#include "views/StageImage.h"

namespace sleevora::views {

using linux_qt::X11Desktop;
using linux_qt::X11DesktopEvents;

namespace {

// Ids become settings values and menu keys: keep them to plain characters.
std::string idPart(const QString& text) {
    // A character outside Latin-1 comes back from toLatin1 as 0 and so ends as an underscore too:
    // " X 27/a " becomes "X_27_a".
    std::string out;
    for (QChar c : text.trimmed()) {
        char ch = c.toLatin1();
        bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                     (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        out += plain ? ch : '_';
    }
    return out;
}

std::string edidIdentity(QScreen* screen) {
    // A serial number alone is not enough; the empty result sends displayID to the connector name
    // instead.
    if (screen->manufacturer().isEmpty() && screen->model().isEmpty()) {
        return {};
    }
    // A missing serial leaves its dash in place, as in "edid-ACM-X1-".
    return "edid-" + idPart(screen->manufacturer()) + "-" + idPart(screen->model()) + "-" +
           idPart(screen->serialNumber());
}

std::string connectorId(QScreen* screen) {
    const auto screens = QGuiApplication::screens();
    // indexOf gives -1 for a screen that is not in the list; the clamp keeps that from turning
    // into a huge unsigned position.
    return DesktopWindowController::connectorID(
        screen->name().toStdString(),
        static_cast<std::size_t>(std::max<qsizetype>(0, screens.indexOf(screen))));
}

QString displayName(QScreen* screen) {
    if (!screen->model().isEmpty()) {
        return screen->model().trimmed();
    }
    if (!screen->name().isEmpty()) {
        return screen->name();
    }
    return QStringLiteral("Display");
}

}  // namespace

DesktopWindowController::DesktopWindowController(app::AppModel& model, Route route,
                                                 std::shared_ptr<platform::SystemLog> log,
                                                 std::optional<ScreenSources> screen)
    : model_(model), engine_(std::make_unique<QQmlEngine>()) {
    // Set up before the route is chosen, so both routes report the screen's sleep.
    if (screen) {
        screenSleep_ = std::make_unique<linux_qt::ScreenSleepWatch>(
            *screen, [this](bool asleep) { model_.setScreenAsleep(asleep); });
    }
    StageImage::registerType();
    // The engine takes ownership of the providers, so nothing here deletes them.
    engine_->addImageProvider(CoverImageProvider::kName,
                              new CoverImageProvider(model_.libraryPointer()));
    engine_->addImageProvider(ShadowImageProvider::kName, new ShadowImageProvider());
    if (route == Route::layerShell) {
        // The outputs come from the compositor: no X desktop to follow, no Qt screens.
        layers_ = std::make_unique<LayerDesktop>(model_, *engine_, std::move(log));
        layers_->rebuild();
        // Leaving here keeps observing_ false and events_ null: on this route neither Qt's screen
        // signals nor X11 events start a rebuild.
        return;
    }

    pendingRebuild_.setSingleShot(true);
    // A zero interval puts the rebuild off to the event loop, so panels are not destroyed inside a
    // screen signal.
    pendingRebuild_.setInterval(0);
    connect(&pendingRebuild_, &QTimer::timeout, this, [this] { rebuild(); });

    if (X11Desktop::available()) {
        events_ = std::make_unique<X11DesktopEvents>(X11DesktopEvents::Handlers{
            [this] { refreshBackgrounds(); }, [this] { followCompositor(); }});
    }
    rebuild();
    // The rebuild above ran observeScreens with the flag still false, which connected nothing; the
    // call below makes the first connections.
    observing_ = true;
    observeScreens();
}

DesktopWindowController::~DesktopWindowController() {
    teardown();
}

void DesktopWindowController::observeScreens() {
    // The connections belong to the screens present when they were made, so each call starts over.
    // With observing_ false it only disconnects, which is how teardown uses it.
    for (const auto& c : screenObserver_) {
        disconnect(c);
    }
    screenObserver_.clear();
    if (!observing_) {
        return;
    }
    // Several signals arrive for one change; they are folded into one rebuild.
    auto schedule = [this] { pendingRebuild_.start(); };
    screenObserver_ << connect(qGuiApp, &QGuiApplication::screenAdded, this, schedule);
    screenObserver_ << connect(qGuiApp, &QGuiApplication::screenRemoved, this, schedule);
    screenObserver_ << connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, schedule);
    for (QScreen* screen : QGuiApplication::screens()) {
        screenObserver_ << connect(screen, &QScreen::geometryChanged, this, schedule);
        screenObserver_ << connect(screen, &QScreen::availableGeometryChanged, this, schedule);
        screenObserver_ << connect(screen, &QScreen::refreshRateChanged, this, schedule);
    }
}

std::string DesktopWindowController::displayID(QScreen* screen) {
    if (!screen) {
        return "display-0";
    }
    std::string edid = edidIdentity(screen);
    if (edid.empty()) {
        return connectorId(screen);
    }
    // Two identical monitors without serial numbers share an EDID identity; the connector
    // then tells them apart.
    int same = 0;
    // The count includes the screen itself, so 1 means unique. Two "edid-ACM-X1-" monitors become
    // "edid-ACM-X1-@DP-1" and "edid-ACM-X1-@DP-2"; the suffix goes again when one of them is
    // unplugged.
    for (QScreen* other : QGuiApplication::screens()) {
        same += edidIdentity(other) == edid;
    }
    return same > 1 ? edid + "@" + idPart(screen->name()) : edid;
}

std::vector<std::string> DesktopWindowController::uniqueNames(
    const std::vector<std::string>& names) {
    // Totals are needed before the second pass, because the first of several equal names is
    // numbered too: A, B, A gives "A 1", "B", "A 2".
    std::map<std::string, int> total;
    for (const auto& name : names) {
        ++total[name];
    }
    std::map<std::string, int> seen;
    std::vector<std::string> out;
    for (const auto& name : names) {
        out.push_back(total[name] > 1 ? name + " " + std::to_string(++seen[name]) : name);
    }
    return out;
}

double DesktopWindowController::presentLeadFor(const std::vector<double>& refreshRates) {
    // Rates of 144 and 60 give 1/60 s, no rates at all also 1/60 s, and 24 is raised to 30 and
    // gives 1/30 s.
    double fps = refreshRates.empty()
                     ? 60.0
                     : *std::min_element(refreshRates.begin(), refreshRates.end());
    // Written as a negation so that NaN is caught along with zero and negative rates.
    if (!(fps > 0)) {
        fps = 30.0;
    }
    return 1.0 / std::max(30.0, fps);
}

QRect DesktopWindowController::nativeArea(const QRect& geometry, double devicePixelRatio) {
    // At ratio 1.5 a 1280x720 screen at (1920, 0) becomes 1920x1080, still at (1920, 0).
    return {geometry.topLeft(), QSize(qRound(geometry.width() * devicePixelRatio),
                                      qRound(geometry.height() * devicePixelRatio))};
}

bool DesktopWindowController::compositorMakesSeeThrough() {
    // Without an X desktop there is no root picture to draw, so the panels count as see-through.
    return !X11Desktop::available() || X11Desktop::compositorRunning();
}

void DesktopWindowController::followCompositor() {
    // With no panels there is nothing to switch; the next rebuild that makes some reads the mode
    // itself.
    if (!panels_.empty() && compositorMakesSeeThrough() != seeThrough_) {
        rebuild();
    }
}

std::string DesktopWindowController::connectorID(const std::string& name, std::size_t position) {
    // The name is preferred because a position shifts when screens come or go.
    if (!name.empty()) {
        return "display-" + idPart(QString::fromStdString(name));
    }
    return "display-" + std::to_string(position);
}

std::vector<app::DisplayInfo> DesktopWindowController::displayList() const {
    if (layers_) {
        return layers_->displayList();
    }
    const auto screens = QGuiApplication::screens();
    std::vector<std::string> names;
    for (QScreen* screen : screens) {
        names.push_back(displayName(screen).toStdString());
    }
    // uniqueNames keeps the order, so names[i] still belongs to screens[i] below.
    names = uniqueNames(names);
    std::vector<app::DisplayInfo> list;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        list.push_back({displayID(screens[i]), names[static_cast<std::size_t>(i)]});
    }
    return list;
}

void DesktopWindowController::rebuild() {
    if (layers_) {
        layers_->rebuild();
        return;
    }
    for (auto& panel : panels_) {
        panel->hide();
    }
    panels_.clear();
    // The windows given to keepClickThrough are gone now; makePanel registers the new ones.
    if (events_) {
        events_->forgetWindows();
    }

    std::vector<app::DisplayInfo> list = displayList();
    // The model gets the list before its choice is read below, and only when it differs.
    if (list != model_.displays()) {
        model_.setDisplays(list);
    }

    std::string choice = model_.resolvedDisplayChoice();
    std::vector<QScreen*> chosen;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (choice == app::DisplayInfo::kAll || displayID(screen) == choice) {
            chosen.push_back(screen);
        }
    }
    // Must come before the early return: with no chosen screen, a later screen change still has to
    // start a rebuild.
    observeScreens();
    if (chosen.empty()) {
        return;
    }
    std::vector<double> rates;
    for (QScreen* screen : chosen) {
        rates.push_back(screen->refreshRate());
    }
    model_.clock().presentLead = presentLeadFor(rates);
    // Read once for the whole set: makePanel and refreshBackgrounds follow this value, and
    // followCompositor compares against it.
    seeThrough_ = compositorMakesSeeThrough();
    int index = 0;
    for (QScreen* screen : chosen) {
        panels_.push_back(makePanel(screen, index++));
    }
    refreshBackgrounds();
}

std::unique_ptr<DesktopPanel> DesktopWindowController::makePanel(QScreen* screen, int index) {
    QRect frame = screen->geometry();
    QRect visible = screen->availableGeometry();
    // Relative to the screen's own corner: a screen at (1920, 0) whose available area starts at
    // (1920, 32) gets a usable area starting at (0, 32).
    QRectF usable(visible.x() - frame.x(), visible.y() - frame.y(), visible.width(),
                  visible.height());

    auto panel = std::make_unique<DesktopPanel>(engine_.get(), screen);
    panel->setObjectName(QStringLiteral("panel-%1").arg(index));
    if (seeThrough_) {
        QSurfaceFormat format = panel->format();
        // Qt settles a window's format when the native window is created, so alpha has to be asked
        // for before that.
        format.setAlphaBufferSize(8);
        panel->setFormat(format);
        panel->setColor(Qt::transparent);
    } else {
        panel->setColor(Qt::black);
    }
    panel->setGeometry(frame);
    // The panel is the adapter's parent and deletes it.
    auto* adapter = new StageAdapter(model_, usable, frame.height(), panel.get());
    adapter->setObjectName(QStringLiteral("stage"));
    // Initial properties are applied while the source loads, so they have to be set before
    // setSource.
    panel->setInitialProperties({{QStringLiteral("adapter"), QVariant::fromValue<QObject*>(adapter)}});
    // Below the stage's tiles: the desktop picture where the panel is opaque.
    auto* background = new DesktopBackgroundItem(panel->contentItem());
    // refreshBackgrounds finds the item by this name among the content item's direct children; the
    // two must stay the same.
    background->setObjectName(QStringLiteral("background"));
    background->setZ(-1);
    background->setSize(frame.size());
    // The view resizes only its root object, and this item is not it, so it follows the window by
    // itself.
    connect(panel.get(), &QWindow::widthChanged, background, [background](int w) { background->setWidth(w); });
    connect(panel.get(), &QWindow::heightChanged, background, [background](int h) { background->setHeight(h); });
    X11Desktop::prepare(*panel);
    panel->setSource(QUrl(QStringLiteral("qrc:/sleevora/views/StageView.qml")));
    panel->setGeometry(frame);
    if (events_) {
        // Every frame a window manager puts around the panel, now or after a restart.
        events_->keepClickThrough(*panel);
    }
    panel->show();
    DesktopPanel* raw = panel.get();
    // With the panel as the timer's context the call is dropped if the panel is destroyed first,
    // so raw cannot dangle.
    QTimer::singleShot(0, raw, [raw] { X11Desktop::settle(*raw); });
    return panel;
}

void DesktopWindowController::refreshBackgrounds() {
    for (auto& panel : panels_) {
        auto* background = panel->contentItem()->findChild<DesktopBackgroundItem*>(
            QStringLiteral("background"), Qt::FindDirectChildrenOnly);
        if (!background) {
            continue;
        }
        std::optional<QImage> picture;
        if (!seeThrough_ && panel->screen()) {
            QScreen* screen = panel->screen();
            QRect native = nativeArea(screen->geometry(), screen->devicePixelRatio());
            picture = X11Desktop::rootBackground(native);
            if (!picture) {
                // No picture to show: the desktop's own colour, never black over it.
                panel->setColor(X11Desktop::rootColour(native.topLeft()).value_or(Qt::black));
            }
        }
        // A null image clears what the item showed, both in see-through mode and where the plain
        // colour stands in.
        background->setPicture(picture.value_or(QImage()));
    }
}

void DesktopWindowController::teardown() {
    if (layers_) {
        layers_->teardown();
    }
    // Clearing the flag makes observeScreens drop its connections, and stopping the timer cancels
    // a rebuild already scheduled, which would otherwise bring the panels back.
    observing_ = false;
    observeScreens();
    pendingRebuild_.stop();
    events_.reset();
    screenSleep_.reset();
    for (auto& panel : panels_) {
        panel->hide();
    }
    panels_.clear();
}

}  // namespace sleevora::views
