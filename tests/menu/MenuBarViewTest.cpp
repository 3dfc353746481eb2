// links: sleevora::menu sleevora::platform_testing Qt6::Quick Qt6::Test
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QQuickItem>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "menu/MenuTexts.h"
#include "tests/menu/MenuHarness.h"

namespace sleevora::menu {
namespace {

using testing::MenuHarness;

// Walks the visual tree depth first and appends a match before going into its children, so a
// parent comes ahead of its descendants. It also searches below a match, so nested items that
// share a name are all found.
void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    if (item->objectName() == name) {
        out.push_back(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, name, out);
    }
}

// Every item of that name in the window, popups included, in tree order.
std::vector<QQuickItem*> items(QQuickWindow& window, const QString& name) {
    std::vector<QQuickItem*> out;
    collect(window.contentItem(), name, out);
    return out;
}

// Null when nothing in the window has that name. text(), shownText() and click() cope with a null
// item, so go through them where the item may be absent.
QQuickItem* item(QQuickWindow& window, const QString& name) {
    auto all = items(window, name);
    return all.empty() ? nullptr : all.front();
}

// isVisible() is the effective state: an item whose own flag is on still counts as hidden while an
// ancestor is hidden.
std::vector<QQuickItem*> shownItems(QQuickWindow& window, const QString& name) {
    std::vector<QQuickItem*> out;
    for (auto* i : items(window, name)) {
        if (i->isVisible()) {
            out.push_back(i);
        }
    }
    return out;
}

// A null item gives a marker instead of a crash, so a failed comparison shows in its message that
// the item was not there.
QString text(QQuickItem* i) {
    return i ? i->property("text").toString() : QStringLiteral("<missing>");
}

// Looks only at the first item of that name. An absent item and an invisible one both give
// "<hidden>", so expecting that marker does not prove that the item exists.
QString shownText(QQuickWindow& window, const QString& name) {
    auto* i = item(window, name);
    return i && i->isVisible() ? text(i) : QStringLiteral("<hidden>");
}

// Lays out and draws one frame, so positions and sizes are current.
QImage render(QQuickWindow& window) {
    // Queued events go first, so changes still waiting in the event loop are in the frame that
    // grabWindow() draws.
    QCoreApplication::processEvents();
    return window.grabWindow();
}

// Returns void because ASSERT_TRUE needs it. A null target ends only this helper: the calling test
// records the failure and runs on.
void click(QQuickWindow& window, QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_TRUE(target);
    render(window);
    // The frame drawn just before makes the size and position current. An item of 40 by 20 whose
    // corner is at scene point (10, 5) is clicked at (30, 15).
    QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&window, button, {}, centre.toPoint());
    // Lets whatever the click queued run before the caller checks the result.
    QCoreApplication::processEvents();
}

// Fixed colours, so the colour checks do not depend on the desktop that runs the tests. setColor()
// without a group sets the active, inactive and disabled groups alike.
QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor("#ececec"));
    p.setColor(QPalette::WindowText, QColor("#1d1d1f"));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor("#1d1d1f"));
    p.setColor(QPalette::Button, QColor("#f6f6f6"));
    p.setColor(QPalette::ButtonText, QColor("#1d1d1f"));
    p.setColor(QPalette::Highlight, QColor("#3584e4"));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor("#2b2b2e"));
    p.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    p.setColor(QPalette::Base, QColor("#1e1e20"));
    p.setColor(QPalette::Text, QColor("#f0f0f0"));
    p.setColor(QPalette::Button, QColor("#3a3a3d"));
    p.setColor(QPalette::ButtonText, QColor("#f0f0f0"));
    p.setColor(QPalette::Highlight, QColor("#e66100"));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The palette belongs to the whole application and outlives a test, so it is set again before each
// one; otherwise the dark palette of the screenshot test could leak into whichever test runs next.
class MenuBarViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static and not locals of this function.
        static int argc = 1;
        static char name[] = "MenuBarViewTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            // QtTest takes the application for a QApplication once Widgets is linked (the
            // menu's update dialogs are widgets).
            new QApplication(argc, argv);
        }
    }
    void SetUp() override { QGuiApplication::setPalette(lightPalette()); }

    // The artist is filled in even when the title is empty, so a hidden artist line must come from
    // the missing title and not from a missing artist.
    void play(MenuHarness& h, const std::string& title, bool playing) {
        h.model->nowPlaying().title = title;
        h.model->nowPlaying().artist = "The Artist";
        h.model->nowPlaying().setIsPlaying(playing);
    }
};

TEST_F(MenuBarViewTest, NothingPlayingShowsTheHintEvenWhileThePlayerPlays) {
    MenuHarness h;
    auto& w = h.open();
    ASSERT_TRUE(w.view());
    // The tile width in the crate test and the screenshot width rest on this same number.
    EXPECT_EQ(w.width(), 308);
    // With an empty title the playing flag must make no difference, so both of its values are
    // expected to give the same four texts.
    for (bool playing : {false, true}) {
        play(h, "", playing);
        EXPECT_EQ(shownText(w, "title"), "Nothing playing");
        EXPECT_EQ(shownText(w, "hint"), "Play something in Spotify or Apple Music.");
        EXPECT_EQ(shownText(w, "artist"), "<hidden>");
        EXPECT_EQ(shownText(w, "status"), "<hidden>");
    }
    // No covers: the artwork is the placeholder.
    EXPECT_TRUE(item(w, "artworkPlaceholder")->isVisible());
}

// One window goes through all rows, so the test also covers the changes from one state to the
// next. Not playing outranks everything, paused motion outranks the lock, and the lock decides
// only between the last two texts.
TEST_F(MenuBarViewTest, StatusLineFollowsPlayingPausedAndLocked) {
    struct Case {
        bool playing;
        bool paused;
        bool locked;
        const char* status;
        bool tinted;
    };
    // The first two rows differ in both other flags and still read "Paused"; the middle two differ
    // only in the lock and still read the same.
    const Case cases[] = {
        {false, false, false, "Paused", false},
        {false, true, true, "Paused", false},
        {true, true, false, "Playing, motion paused", false},
        {true, true, true, "Playing, motion paused", false},
        {true, false, true, "Moving with the music", true},
        {true, false, false, "Finding the rhythm…", true},
    };
    MenuHarness h;
    // Without a cover there is no tint, and the dot would take the accent colour instead.
    h.addCovers(1);
    auto& w = h.open();
    // Read once before the loop, as no row changes the covers and so the tint stays the same.
    auto tint = w.menuModel().tint();
    ASSERT_TRUE(w.menuModel().hasTint());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each row sets all three flags, so nothing carries over from the row before.
        play(h, "A Song", c.playing);
        h.model->setMotionPaused(c.paused);
        h.model->setLocked(c.locked);
        EXPECT_EQ(shownText(w, "title"), "A Song");
        EXPECT_EQ(shownText(w, "artist"), "The Artist");
        EXPECT_EQ(shownText(w, "status"), c.status);
        EXPECT_EQ(shownText(w, "hint"), "<hidden>");
        QColor dot = item(w, "statusDot")->property("color").value<QColor>();
        // The name is printed with its alpha, because an untinted dot is told apart by its
        // transparency as well as its colour.
        EXPECT_EQ(dot == tint, c.tinted) << dot.name(QColor::HexArgb).toStdString();
        if (!c.tinted) {
            EXPECT_LT(dot.alphaF(), 0.5f);
        }
    }
    // The newest cover's picture replaces the placeholder.
    EXPECT_FALSE(item(w, "artworkPlaceholder")->isVisible());
    EXPECT_TRUE(item(w, "artworkImage")->property("hasImage").toBool());
}

TEST_F(MenuBarViewTest, WithoutATintTheDotAndControlsUseTheAccentColour) {
    MenuHarness h;
    auto& w = h.open();
    // Playing and locked is one of the states in which the dot is coloured; in a paused state it
    // would be faint, and the comparison with the accent would fail.
    play(h, "A Song", true);
    h.model->setLocked(true);
    // The accent is the palette's highlight, #3584e4 from lightPalette().
    QColor accent = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(item(w, "statusDot")->property("color").value<QColor>(), accent);
    EXPECT_EQ(w.view()->property("tint").value<QColor>(), accent);

    // A tint of the wrong length falls back the same way.
    library::Cover twoEntries;
    twoEntries.tint = {0.2, 0.4};
    library::Cover fourEntries;
    fourEntries.tint = {0.2, 0.4, 0.6, 1.0};
    library::Cover three;
    three.tint = {0.2, 0.4, 0.6};
    // Only the front cover counts: the valid three-entry tint behind it is not used as a
    // substitute. The last of these checks swaps the two covers, and the tint is found.
    EXPECT_FALSE(newestTint({twoEntries, three}));
    EXPECT_FALSE(newestTint({fourEntries}));
    EXPECT_FALSE(newestTint({}));
    EXPECT_TRUE(newestTint({three, twoEntries}));

    // With a cover, its tint colours the dot and the settings block.
    h.addCovers(1);
    // Read after the cover is added, since the tint comes from the newest cover.
    QColor tint = w.menuModel().tint();
    // If the tint happened to equal the accent, the two checks below would pass even with the
    // cover ignored.
    EXPECT_NE(tint, accent);
    EXPECT_EQ(item(w, "statusDot")->property("color").value<QColor>(), tint);
    EXPECT_EQ(item(w, "settings")->property("tint").value<QColor>(), tint);
}

TEST_F(MenuBarViewTest, CrateShowsTilesEmptySlotsAndItsCaption) {
    struct Case {
        int covers;
        const char* caption;
    };
    // The three captions belong to an empty crate, a partly filled one and a full one.
    const Case cases[] = {
        {0, "Covers you play land here and on your desktop."},
        {3, "3 of 20 albums collected"},
        {20, "20 of 20. New albums replace the oldest."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.covers);
        // A new harness for each row, so the covers of one row are not added to those of the next.
        MenuHarness h;
        h.addCovers(c.covers);
        ASSERT_EQ(h.model->library().covers().size(), static_cast<std::size_t>(c.covers));
        auto& w = h.open();
        render(w);
        auto tiles = shownItems(w, "crateTile");
        EXPECT_EQ(tiles.size(), static_cast<std::size_t>(c.covers));
        // Tiles and empty slots together make 20: with 3 covers, 17 slots are shown.
        EXPECT_EQ(shownItems(w, "crateSlot").size(), static_cast<std::size_t>(20 - c.covers));
        EXPECT_EQ(shownText(w, "crateCaption"), c.caption);
        EXPECT_EQ(item(w, "clearCovers")->isEnabled(), c.covers > 0);
        if (c.covers > 0) {
            // Newest first; help is album, dash, artist; square cells in five columns.
            int newest = c.covers - 1;
            // Covers are numbered from 0, so with 20 of them the first tile is "Album 19 — Artist
            // 19".
            EXPECT_EQ(tiles[0]->property("tooltip").toString().toStdString(),
                      "Album " + std::to_string(newest) + " — Artist " + std::to_string(newest));
            // (308 - 32 - 20) / 5 is 51.2, and the tolerance of 0.6 accepts a cell that the layout
            // rounds to 51.
            EXPECT_NEAR(tiles[0]->width(), (308 - 32 - 4 * 5) / 5.0, 0.6);
            EXPECT_NEAR(tiles[0]->height(), tiles[0]->width(), 0.6);
        }
    }
    // With no album name, the help text uses the title in its place.
    library::Cover noAlbum;
    noAlbum.title = "Single";
    noAlbum.artist = "Someone";
    EXPECT_EQ(coverHelp(noAlbum), "Single — Someone");
}

TEST_F(MenuBarViewTest, CoversAreDecodedAtTheSizeTheScreenDrawsThem) {
    MenuHarness h;
    h.addCovers(3);
    auto& w = h.open();
    render(w);
    // Gives the pixel width of each tile's image and then that of the artwork. Three covers make
    // four entries, which is why the expected vectors hold four equal numbers.
    auto sides = [&] {
        std::vector<int> out;
        for (auto* tile : shownItems(w, "crateTile")) {
            QImage image = tile->property("image").value<QImage>();
            EXPECT_EQ(image.width(), image.height());
            out.push_back(image.width());
        }
        out.push_back(h.window->menuModel().artwork().width());
        return out;
    };
    // 52 points times the pixel ratio, rounded up: 52 pixels at ratio 1, 65 at 1.25 and 104 at 2.
    int onScreen = static_cast<int>(std::ceil(52 * w.screen()->devicePixelRatio()));
    EXPECT_EQ(sides(), std::vector<int>(4, onScreen));
    // Moved to a denser screen: the tiles and the artwork are made again at its pixels.
    h.window->menuModel().covers()->setPixelRatio(2.0);
    render(w);
    EXPECT_EQ(sides(), std::vector<int>(4, 104));
    // Going back down to 1.5 must give 78 pixels, so the larger images already made may not simply
    // be kept.
    h.window->menuModel().covers()->setPixelRatio(1.5);
    render(w);
    EXPECT_EQ(sides(), std::vector<int>(4, 78));
}

TEST_F(MenuBarViewTest, ClearNeedsASecondClickWithinThreeSeconds) {
    MenuHarness h;
    h.addCovers(3);
    auto& w = h.open();
    auto* clear = item(w, "clearCovers");
    EXPECT_EQ(text(clear), "Clear covers…");

    // Armed, then left alone: it disarms after 3 s and nothing is removed.
    click(w, clear);
    EXPECT_EQ(text(clear), "Remove all covers");
    QColor red = clear->property("textColor").value<QColor>();
    // Checked as ranges, so any clearly red shade passes and the exact colour can change without
    // touching this test.
    EXPECT_GT(red.redF(), 0.8f);
    EXPECT_LT(red.greenF(), 0.4f);
    // Time moves only by what the test advances: 2.9 s is still inside the 3 s, and another 0.2 s
    // makes 3.1 and passes it.
    h.t.main->advance(2.9);
    EXPECT_EQ(text(clear), "Remove all covers");
    h.t.main->advance(0.2);
    EXPECT_EQ(text(clear), "Clear covers…");
    EXPECT_EQ(clear->property("textColor").value<QColor>(),
              QGuiApplication::palette().color(QPalette::WindowText));
    EXPECT_EQ(h.model->library().covers().size(), 3u);

    // Two clicks within 3 s remove everything.
    click(w, clear);
    h.t.main->advance(1.0);
    click(w, clear);
    EXPECT_TRUE(h.model->library().covers().empty());
    EXPECT_EQ(text(clear), "Clear covers…");
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(shownText(w, "crateCaption"), "Covers you play land here and on your desktop.");

    // Re-armed after a clear, the confirmation gets its own full 3 s.
    h.addCovers(1, 10);
    // The arming before the clear was 1 s old when the second click came, so a timer left over
    // from it would run out 2 s from here. Still being armed after 2.5 s shows that it no longer
    // counts.
    click(w, clear);
    h.t.main->advance(2.5);
    EXPECT_EQ(text(clear), "Remove all covers");

    // Closing the window disarms it: the next opening starts with "Clear covers…".
    w.close();
    // open() shows the same window again instead of building a new one, so w and clear still point
    // to live objects.
    h.open();
    EXPECT_EQ(text(clear), "Clear covers…");
}

TEST_F(MenuBarViewTest, ContextMenuRemovesThatCoverAtOnce) {
    MenuHarness h;
    h.addCovers(3);
    auto& w = h.open();
    // A copy of the id, since the cover it is read from is about to be removed from the list.
    std::string second = h.model->library().covers()[1].id;
    render(w);
    auto tiles = shownItems(w, "crateTile");
    ASSERT_EQ(tiles.size(), 3u);
    click(w, tiles[1], Qt::RightButton);
    // The popup is laid out here, so that its entry is visible and has a position to click.
    render(w);
    // Each tile has its own menu: the open one is the second tile's.
    auto open = shownItems(w, "removeCover");
    ASSERT_EQ(open.size(), 1u);
    auto* remove = open[0];
    EXPECT_EQ(text(remove), "Remove from Sleevora");
    click(w, remove);
    const auto& left = h.model->library().covers();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0].id, second);
    EXPECT_NE(left[1].id, second);
    // The removal must also be recorded by id among the library's forced removals, not just drop
    // the cover from the list.
    EXPECT_EQ(h.model->library().forcedRemovals().count(second), 1u);
    EXPECT_EQ(shownItems(w, "crateTile").size(), 2u);
    EXPECT_EQ(shownText(w, "crateCaption"), "2 of 20 albums collected");

    // From the keyboard: the menu key on a focused tile, then Return.
    std::string newest = h.model->library().covers()[0].id;
    // The tile is looked up again rather than taken from the earlier list, which was collected
    // before a cover went away.
    shownItems(w, "crateTile")[0]->forceActiveFocus();
    QTest::keyClick(&w, Qt::Key_Menu);
    render(w);
    ASSERT_EQ(shownItems(w, "removeCover").size(), 1u);
    // The menu is open but the test does not rely on an entry being highlighted: Down moves to the
    // entry and Return triggers it.
    QTest::keyClick(&w, Qt::Key_Down);
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_EQ(h.model->library().covers().size(), 1u);
    EXPECT_NE(h.model->library().covers()[0].id, newest);
}

// The stored 0.5 is handed to the harness constructor, so the model starts with it and the first
// segment must be checked on opening.
TEST_F(MenuBarViewTest, SpeedPickerOffersTheSpeedTableInOrderAndSelectsTheStoredSpeed) {
    MenuHarness h(false, {{"coverSpeed", 0.5}});
    auto& w = h.open();
    auto segments = items(w, "speedSegment");
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(text(segments[0]), "0.5×");
    EXPECT_EQ(text(segments[1]), "1×");
    EXPECT_EQ(text(segments[2]), "2×");
    // Reads the segments afresh on each call, so the same lambda serves after every change.
    // Comparing the whole list also proves that exactly one segment is checked.
    auto checked = [&] {
        std::vector<bool> out;
        for (auto* s : segments) {
            out.push_back(s->property("checked").toBool());
        }
        return out;
    };
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false}));
    click(w, segments[1]);
    EXPECT_EQ(h.model->coverSpeed(), 1.0);
    // std::get throws when the variant holds another type, so this checks that the speed was
    // stored as a number as well as its value.
    EXPECT_EQ(std::get<double>(h.settings->values["coverSpeed"]), 1.0);
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
    // A change from elsewhere shows too.
    h.model->setCoverSpeed(2.0);
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, true}));
}

TEST_F(MenuBarViewTest, SettingsWriteThroughTheModelAndShowTheRealState) {
    MenuHarness h;
    auto& w = h.open();
    auto* slider = item(w, "coverSize");
    EXPECT_DOUBLE_EQ(slider->property("from").toDouble(), 0.08);
    EXPECT_DOUBLE_EQ(slider->property("to").toDouble(), 0.2);
    // Nothing is stored in this harness, so 0.13 is the size the model starts with.
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 0.13);
    // The keyboard moves the slider and the setting with it.
    slider->forceActiveFocus();
    QTest::keyClick(&w, Qt::Key_Right);
    // Only the direction is checked, which leaves the size of a keyboard step free; the next check
    // ties the slider to whatever value the model took.
    EXPECT_GT(h.model->coverScale(), 0.13);
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), h.model->coverScale());

    auto* pause = item(w, "pauseMotion");
    EXPECT_EQ(text(pause), "Pause motion");
    click(w, pause);
    EXPECT_TRUE(h.model->motionPaused());
    // Changed through the model and not by a click, to show that the switch follows the model.
    h.model->setMotionPaused(false);
    EXPECT_FALSE(pause->property("checked").toBool());

    // A login item that cannot be registered springs the switch back.
    auto* login = item(w, "openAtLogin");
    EXPECT_EQ(text(login), "Open at login");
    // From here the fake refuses each request and leaves its state alone, until failWith is reset.
    h.loginItem->failWith = "denied";
    click(w, login);
    EXPECT_FALSE(h.model->opensAtLogin());
    EXPECT_FALSE(login->property("checked").toBool());
    h.loginItem->failWith.reset();
    // The same switch works on the next click, which also shows that the refusal left it off: had
    // it stayed on, this click would have asked for off.
    click(w, login);
    EXPECT_TRUE(h.loginItem->enabled);
    EXPECT_TRUE(login->property("checked").toBool());
}

// One line says what cannot be kept: covers when the covers folder fails a write, settings
// when the settings store does, both in one line; it goes when writes are kept again.
TEST_F(MenuBarViewTest, StorageNoteSaysWhatCannotBeSaved) {
    MenuHarness h;
    h.addCovers(1);
    auto& w = h.open();
    auto* note = item(w, "storageNote");
    EXPECT_FALSE(note->isVisible());

    const auto covers = h.dir / "Covers";
    // With a plain file at the folder's path, nothing can be written beneath it. Unlike removed
    // permissions, this also stops a test that runs as root.
    std::filesystem::rename(covers, h.dir / "moved");
    std::ofstream(covers) << "a file where the folder was";
    // The note follows the outcome of a write, so the library has to change once for the failure
    // to be noticed.
    h.model->library().remove(h.model->library().covers()[0].id);
    EXPECT_EQ(shownText(w, "storageNote"), "New covers can't be saved to disk.");

    h.settings->failWrites = true;
    // Toggling the switch is the settings write that fails; setting the flag alone changes nothing
    // in the window.
    click(w, item(w, "pauseMotion"));
    EXPECT_EQ(shownText(w, "storageNote"), "Covers and settings can't be saved to disk.");

    // The file has to go first, because a directory cannot be renamed onto a plain file.
    std::filesystem::remove(covers);
    std::filesystem::rename(h.dir / "moved", covers);
    // This change is kept again, which drops the covers from the note while the settings half
    // stays.
    h.model->library().removeAll();
    EXPECT_EQ(shownText(w, "storageNote"), "Settings can't be saved to disk.");

    h.settings->failWrites = false;
    click(w, item(w, "pauseMotion"));
    EXPECT_FALSE(note->isVisible());
}

TEST_F(MenuBarViewTest, DisplayPickerAppearsForTwoOrMoreDisplays) {
    using app::DisplayInfo;
    struct Case {
        std::vector<DisplayInfo> displays;
        std::string stored;
        std::vector<std::string> names;  // empty: no picker
        // Index into names. Entry 0 stands for all displays together, so the display at position k
        // of the list is entry k + 1.
        std::size_t selected;
    };
    const std::vector<DisplayInfo> two{{"10", "Built-in"}, {"11", "DELL U2720Q"}};
    const std::vector<DisplayInfo> three{{"10", "Built-in"}, {"11", "DELL"}, {"12", "LG"}};
    // With two displays the first entry says "Both", with three it says "All". A stored "11" is
    // the second display and so entry 2; an empty id, like an unknown one, selects entry 1.
    const Case cases[] = {
        {{{"10", "Built-in"}}, "all", {}, 0},
        {two, "all", {"Both Displays", "Built-in", "DELL U2720Q"}, 0},
        {two, "11", {"Both Displays", "Built-in", "DELL U2720Q"}, 2},
        {three, "", {"All Displays", "Built-in", "DELL", "LG"}, 1},
        // A stored display that is gone: the first display is selected.
        {two, "99", {"Both Displays", "Built-in", "DELL U2720Q"}, 1},
    };
    for (const auto& c : cases) {
        // names[0] is read only when the list has entries, as the row with a single display has
        // none.
        SCOPED_TRACE(c.names.empty() ? "one display" : c.names[0] + " / " + c.stored);
        MenuHarness h(false, {{"display", c.stored}});
        h.model->setDisplays(c.displays);
        auto& w = h.open();
        EXPECT_EQ(item(w, "displayPicker")->isVisible(), !c.names.empty());
        if (c.names.empty()) {
            continue;
        }
        auto options = items(w, "displayOption");
        ASSERT_EQ(options.size(), c.names.size());
        for (std::size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(options[i]->property("name").toString().toStdString(), c.names[i]);
            EXPECT_EQ(options[i]->property("selected").toBool(), i == c.selected) << i;
        }
    }

    // Choosing stores the id and moves the selection (the rows are rebuilt on each change).
    MenuHarness h(false, {{"display", std::string("10")}});
    h.model->setDisplays(two);
    auto& w = h.open();
    // The options are looked up again after each choice, because a pointer kept from before the
    // change could belong to a deleted row.
    click(w, items(w, "displayOption")[2]);
    EXPECT_EQ(h.model->displayChoice(), "11");
    EXPECT_EQ(std::get<std::string>(h.settings->values["display"]), "11");
    EXPECT_TRUE(items(w, "displayOption")[2]->property("selected").toBool());
    click(w, items(w, "displayOption")[0]);
    // The combined entry is stored as the word "all" and not as the id of a display.
    EXPECT_EQ(h.model->displayChoice(), "all");
    EXPECT_TRUE(items(w, "displayOption")[0]->property("selected").toBool());
    // A display unplugged while open takes the picker away.
    h.model->setDisplays({two[0]});
    EXPECT_FALSE(item(w, "displayPicker")->isVisible());
}

TEST_F(MenuBarViewTest, NoticeAppearsWhileTheTapHearsNothing) {
    MenuHarness h;
    auto& w = h.open();
    EXPECT_FALSE(item(w, "audioNotice")->isVisible());
    h.model->setCantHearAudio(true);
    EXPECT_EQ(shownText(w, "noticeTitle"), "Sleevora can't hear your music");
    EXPECT_EQ(shownText(w, "noticeText"),
              "Your player says it's playing, but no sound reaches this computer. If it's "
              "playing here, Sleevora listens to the sound server's monitor of the default output "
              "and hears nothing there: send the player's sound to the default output.");
    auto* button = item(w, "openSoundSettings");
    EXPECT_EQ(text(button), "Open Sound Settings");
    click(w, button);
    // The button ends in the callback that the harness gave the window, which only counts, so no
    // settings program starts.
    EXPECT_EQ(h.soundSettings, 1);
    h.model->setCantHearAudio(false);
    EXPECT_FALSE(item(w, "audioNotice")->isVisible());
}

TEST_F(MenuBarViewTest, UpdatesSectionShowsTheNotConfiguredVariants) {
    MenuHarness h(/*updatesConfigured=*/false);
    auto& w = h.open();
    // Both numbers come from updateInfo(), which supplies them whether or not updates are
    // configured.
    EXPECT_EQ(shownText(w, "version"), "Version 0.1.0 (7)");
    auto* check = item(w, "checkForUpdates");
    EXPECT_EQ(text(check), "Check for Updates…");
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(check->property("helpText").toString(), "Updates aren't set up in this build yet.");
    EXPECT_FALSE(item(w, "automaticChecks")->isVisible());
    EXPECT_FALSE(item(w, "installUpdate")->isVisible());
}

TEST_F(MenuBarViewTest, UpdatesSectionChecksAndRemindsWhenConfigured) {
    MenuHarness h(/*updatesConfigured=*/true);
    // Set only once the update model has asked the harness for a controller. The rest of the test
    // dereferences it, so it must stop here if that did not happen.
    ASSERT_TRUE(h.controller);
    auto& w = h.open();
    auto* check = item(w, "checkForUpdates");
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(check->property("helpText").toString(), "");
    click(w, check);
    EXPECT_EQ(h.controller->checks, 1);

    // While the framework cannot check, the button waits.
    h.controller->canCheck = false;
    // canCheck is a plain field and changing it tells nobody, so the observers are notified by
    // hand. runDue() then runs what is due on the main queue before the button is checked.
    h.controller->observers.notify();
    h.t.main->runDue();
    EXPECT_FALSE(check->isEnabled());

    auto* automatic = item(w, "automaticChecks");
    EXPECT_TRUE(automatic->isVisible());
    EXPECT_EQ(text(automatic), "Check for updates automatically");
    EXPECT_FALSE(automatic->property("checked").toBool());
    click(w, automatic);
    EXPECT_TRUE(h.controller->automatic);

    h.updater->updateAvailable = true;
    auto* install = item(w, "installUpdate");
    ASSERT_TRUE(install->isVisible());
    EXPECT_EQ(text(install), "A new version of Sleevora is ready. Install…");
    click(w, install);
    // Install goes through the same checkForUpdates() call as the check button, so the count moves
    // from 1 to 2. canCheck is still false here and does not hold it back.
    EXPECT_EQ(h.controller->checks, 2);
}

TEST_F(MenuBarViewTest, ClosesWhenAnotherWindowTakesTheFocus) {
    MenuHarness h;
    auto& w = h.open();
    // The menu must hold the focus before it can lose it; without this wait the second window
    // might take the focus from nobody.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The window system reports focus changes in its own time, so the test polls for up to 2 s
    // instead of checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 2000));
}

TEST_F(MenuBarViewTest, SyncSliderStepsTenMillisecondsShowsTheOffsetAndResetsToZero) {
    MenuHarness h(false, {{"syncOffsetMs", 120.0}});
    auto& w = h.open();
    auto* slider = item(w, "syncOffset");
    EXPECT_EQ(slider->property("from").toInt(), -200);
    EXPECT_EQ(slider->property("to").toInt(), 500);
    EXPECT_EQ(slider->property("value").toInt(), 120);
    EXPECT_EQ(shownText(w, "syncOffsetText"), "+120 ms");
    // The keyboard moves it a step at a time, and the setting with it.
    slider->forceActiveFocus();
    // One step is 10 ms, so the stored 120 becomes 130.
    QTest::keyClick(&w, Qt::Key_Right);
    EXPECT_EQ(h.model->syncOffsetMs(), 130);
    EXPECT_EQ(std::get<double>(h.settings->values["syncOffsetMs"]), 130);
    // Forty steps would lead from 130 to -270, so the run goes well past the lower end and must
    // stop at -200.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(&w, Qt::Key_Left);
    }
    EXPECT_EQ(h.model->syncOffsetMs(), -200);
    // The text uses the minus sign U+2212 and not the ASCII hyphen, so a plain "-200 ms" would not
    // match.
    EXPECT_EQ(shownText(w, "syncOffsetText"), QString::fromUtf8("\u2212200 ms"));
    auto* reset = item(w, "syncReset");
    EXPECT_TRUE(reset->isEnabled());
    click(w, reset);
    EXPECT_EQ(h.model->syncOffsetMs(), 0);
    EXPECT_EQ(shownText(w, "syncOffsetText"), "0 ms");
    EXPECT_EQ(slider->property("value").toInt(), 0);
    EXPECT_FALSE(reset->isEnabled());  // nothing to reset: off the tab chain
}

TEST_F(MenuBarViewTest, QuitsFromTheButtonAndCtrlQ) {
    MenuHarness h;
    auto& w = h.open();
    EXPECT_EQ(text(item(w, "quit")), "Quit Sleevora");
    click(w, item(w, "quit"));
    EXPECT_EQ(h.quits, 1);
    // The quit callback only counts, so the window is still open to receive the shortcut after the
    // button was clicked.
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(h.quits, 2);
}

TEST_F(MenuBarViewTest, EveryKeyboardStopHasAnAccessibleName) {
    MenuHarness h(true);
    h.addCovers(2);
    // Two displays are the fewest that show the picker, which brings its three options into the
    // tab chain.
    h.model->setDisplays({{"10", "Built-in"}, {"11", "DELL"}});
    auto& w = h.open();
    render(w);
    // Walk the tab chain once round and ask each stop for its name.
    w.view()->forceActiveFocus();
    QTest::keyClick(&w, Qt::Key_Tab);
    QQuickItem* first = w.activeFocusItem();
    ASSERT_TRUE(first);
    // With two covers the expected stops add up to 16: 2 tiles, 2 sliders, 3 speeds, 2 switches, 3
    // displays, and 4 for check, automatic, clear and quit.
    std::vector<QQuickItem*> stops;
    QQuickItem* at = first;
    // Ends when the focus is back at the first stop or on no item. The limit of 60 ends the walk
    // if the chain falls into a loop that never returns to the first stop.
    do {
        stops.push_back(at);
        // An item without an accessible interface gives null here; it counts as having no name and
        // fails the check.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(at);
        QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        EXPECT_FALSE(name.isEmpty()) << at->metaObject()->className() << " "
                                     << at->objectName().toStdString();
        QTest::keyClick(&w, Qt::Key_Tab);
        at = w.activeFocusItem();
    } while (at && at != first && stops.size() < 60);
    // Tiles, slider, three speeds, sync slider, two switches, three displays, check button,
    // automatic switch, clear, quit.
    EXPECT_GE(stops.size(), 16u);
}

TEST_F(MenuBarViewTest, FollowsTheDesktopPaletteAndKeepsScreenshots) {
    auto folder = std::filesystem::path(SLEEVORA_TEST_ARTIFACTS);
    std::filesystem::create_directories(folder);
    double luminance[2] = {0, 0};
    int i = 0;
    for (const auto& [name, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        // Set before the harness exists, so the window is built under this palette. SetUp() has
        // already chosen the light one, which the second round replaces.
        QGuiApplication::setPalette(palette);
        MenuHarness h(true);
        h.addCovers(7);
        h.model->setDisplays({{"10", "Built-in"}, {"11", "DELL U2720Q"}});
        h.model->nowPlaying().title = "Windowlicker";
        h.model->nowPlaying().artist = "Some Artist";
        h.model->nowPlaying().setIsPlaying(true);
        h.model->setLocked(true);
        h.model->setCantHearAudio(true);
        auto& w = h.open();
        QImage shot = render(w);
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.width(), 308);
        auto path = folder / (std::string("menu-") + name + ".png");
        EXPECT_TRUE(shot.save(QString::fromStdString(path.string())));
        // The corner is plain window background.
        luminance[i++] = QColor(shot.pixel(2, 2)).lightnessF();
        EXPECT_EQ(QColor(shot.pixel(2, 2)).rgb(), palette.color(QPalette::Window).rgb());
    }
    // Index 0 is the light round and index 1 the dark one, in the order of the list. The
    // backgrounds have a lightness of about 0.93 and 0.17, so the gap of some 0.75 is well above
    // 0.5.
    EXPECT_GT(luminance[0], luminance[1] + 0.5);
}

}  // namespace
}  // namespace sleevora::menu
