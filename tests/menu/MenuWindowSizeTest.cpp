// links: sleevora::menu sleevora::platform_testing Qt6::Quick Qt6::Test
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "tests/menu/MenuHarness.h"

namespace sleevora::menu {
namespace {

using testing::MenuHarness;

QQuickItem* find(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = find(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Lays out and draws one frame.
void settle(QQuickWindow& window) {
    QCoreApplication::processEvents();
    window.grabWindow();
    QCoreApplication::processEvents();
}

// The size the content asks for once laid out, and the window's size with its hints, which
// hold a window manager to exactly that size.
void expectFitted(MenuBarWindow& window) {
    QQuickItem* view = window.view();
    ASSERT_TRUE(view);
    QSize content(static_cast<int>(std::ceil(view->width())),
                  static_cast<int>(std::ceil(view->implicitHeight())));
    EXPECT_EQ(window.size(), content);
    EXPECT_EQ(window.minimumSize(), content);
    EXPECT_EQ(window.maximumSize(), content);
}

// Two screens side by side: a tall primary one, where everything fits, and a short laptop
// screen to its right, where the content does not.
const QRect kTallScreen(0, 0, 1920, 1440);
const QRect kShortScreen(1920, 0, 1280, 600);

void useScreens() {
    static QTemporaryFile config;
    QJsonArray screens;
    // The plugin adds its screens in the order of their names; the first is the primary.
    for (auto [name, rect] : {std::pair{"A tall", kTallScreen}, std::pair{"B short", kShortScreen}}) {
        screens.append(QJsonObject{{"name", name},
                                   {"x", rect.x()},
                                   {"y", rect.y()},
                                   {"width", rect.width()},
                                   {"height", rect.height()}});
    }
    ASSERT_TRUE(config.open());
    config.write(QJsonDocument(QJsonObject{{"screens", screens}}).toJson());
    config.flush();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.fileName()).toLocal8Bit());
}

// An icon in the top-right corner of the given screen.
QRect trayIconOn(const QRect& screen) {
    return {screen.right() - 40, screen.top(), 24, 24};
}

class MenuWindowSizeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "MenuWindowSizeTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            useScreens();
            new QApplication(argc, argv);
        }
    }
};

QQuickItem* scrollBar(MenuBarWindow& window) {
    return find(window.contentItem(), QStringLiteral("scrollBar"));
}

// Where the item lies in the window, and whether all of it is inside.
bool insideWindow(MenuBarWindow& window, QQuickItem* item) {
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRectF(0, 0, window.width(), window.height()).contains(rect);
}

TEST_F(MenuWindowSizeTest, HasItsFullSizeBeforeItIsFirstShown) {
    MenuHarness h;
    h.addCovers(7);
    h.model->setDisplays({{"10", "Built-in"}, {"11", "DELL"}});
    h.window = MenuBarWindow::make(h.model, *h.updater, {});
    QSize beforeShow = h.window->size();
    EXPECT_EQ(h.window->minimumSize(), beforeShow);
    EXPECT_EQ(h.window->maximumSize(), beforeShow);

    h.window->openAt(QRect());
    settle(*h.window);
    EXPECT_EQ(h.window->size(), beforeShow);
    expectFitted(*h.window);
    // Every control down to the footer lies inside the window.
    QQuickItem* footer = find(h.window->contentItem(), QStringLiteral("footer"));
    ASSERT_TRUE(footer);
    EXPECT_LE(footer->mapToScene(QPointF(0, footer->height())).y(), h.window->height());
    // Content that fits does not scroll.
    QQuickItem* bar = scrollBar(*h.window);
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(MenuWindowSizeTest, OnAShortScreenTakesTheScreenHeightAndScrollsToEveryControl) {
    MenuHarness h;
    h.addCovers(7);
    h.model->setDisplays({{"10", "Built-in"}, {"11", "DELL"}});
    h.window = MenuBarWindow::make(h.model, *h.updater,
                                   {[&h] { ++h.quits; }, [&h] { ++h.soundSettings; }});
    MenuBarWindow& w = *h.window;
    int content = static_cast<int>(std::ceil(w.view()->implicitHeight()));
    ASSERT_GT(content, kShortScreen.height()) << "the fixture must not fit the short screen";

    QRect icon = trayIconOn(kShortScreen);
    w.openAt(icon);
    settle(w);
    ASSERT_EQ(w.screen()->geometry(), kShortScreen);
    QRect area = w.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(w.geometry())) << "window at " << w.geometry().y() << " tall "
                                             << w.height();
    EXPECT_GT(w.geometry().top(), icon.bottom()) << "the window covers the icon";
    EXPECT_GE(w.height(), area.height() - 40);
    EXPECT_EQ(w.width(), 308);
    EXPECT_EQ(w.minimumSize(), w.size());
    EXPECT_EQ(w.maximumSize(), w.size());
    QQuickItem* bar = scrollBar(w);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());

    // "Quit Sleevora" starts out of sight; the mouse wheel brings it in, and it works.
    QQuickItem* quit = find(w.contentItem(), QStringLiteral("quit"));
    ASSERT_TRUE(quit);
    EXPECT_FALSE(insideWindow(w, quit));
    QPointF middle(w.width() / 2.0, w.height() / 2.0);
    for (int turn = 0; turn < 40 && !insideWindow(w, quit); ++turn) {
        QWheelEvent wheel(middle, w.mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(static_cast<quint64>(turn + 1) * 50);
        QCoreApplication::sendEvent(&w, &wheel);
        QTest::qWait(50);
    }
    ASSERT_TRUE(insideWindow(w, quit));
    settle(w);
    QPointF centre = quit->mapToScene(QPointF(quit->width() / 2, quit->height() / 2));
    QTest::mouseClick(&w, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_EQ(h.quits, 1);

    // Back at the top, the keyboard's focus coming to the button (the click gave it the
    // focus, so it goes elsewhere first) scrolls it into view as well.
    QQuickItem* scroller = find(w.contentItem(), QStringLiteral("scroller"));
    ASSERT_TRUE(scroller);
    quit->setFocus(false);
    QMetaObject::invokeMethod(scroller, "cancelFlick");
    scroller->setProperty("contentY", 0);
    settle(w);
    ASSERT_FALSE(insideWindow(w, quit));
    quit->forceActiveFocus(Qt::TabFocusReason);
    settle(w);
    EXPECT_TRUE(insideWindow(w, quit));

    // Opened again on the tall screen, it has its full height and nothing scrolls.
    w.close();
    w.openAt(trayIconOn(kTallScreen));
    settle(w);
    ASSERT_EQ(w.screen()->geometry(), kTallScreen);
    expectFitted(w);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(insideWindow(w, quit));
}

TEST_F(MenuWindowSizeTest, FollowsContentThatGrowsAndShrinksWhileOpen) {
    MenuHarness h;
    auto& w = h.open();
    settle(w);
    int small = w.height();
    h.model->setCantHearAudio(true);
    settle(w);
    EXPECT_GT(w.height(), small);
    expectFitted(w);
    h.model->setCantHearAudio(false);
    settle(w);
    EXPECT_EQ(w.height(), small);
    expectFitted(w);
}

TEST_F(MenuWindowSizeTest, DesktopNoteIsOneLineUnderTheNowPlayingRow) {
    MenuHarness h;
    auto& w = h.open();
    settle(w);
    QQuickItem* note = find(w.contentItem(), QStringLiteral("desktopNote"));
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isVisible());
    int without = w.height();

    h.model->setDesktopNote("sway can't keep the covers below windows, and this line goes on "
                            "far longer than the window is wide");
    settle(w);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->property("lineCount").toInt(), 1);
    EXPECT_TRUE(note->property("truncated").toBool());
    EXPECT_GT(w.height(), without);
    expectFitted(w);
    QQuickItem* row = find(w.contentItem(), QStringLiteral("nowPlayingRow"));
    ASSERT_TRUE(row);
    EXPECT_GT(note->mapToScene(QPointF()).y(), row->mapToScene(QPointF(0, row->height())).y());
}

}  // namespace
}  // namespace sleevora::menu
