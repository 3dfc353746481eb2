// links: sleevora::menu sleevora::platform_testing Qt6::Quick Qt6::Test
#include <QApplication>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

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

class MenuWindowSizeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "MenuWindowSizeTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QApplication(argc, argv);
        }
    }
};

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
