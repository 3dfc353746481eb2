// links: sleevora::desktop Qt6::Gui Qt6::Svg
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "desktop/InfinityIcon.h"

namespace sleevora::desktop {
namespace {

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "TrayIconTest";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

// How many pixels of the icon, drawn at a tray's size on a panel of that colour, stand out
// from the panel clearly enough to read (a luminance difference of at least 25 %).
int readablePixels(const QIcon& icon, const QColor& panel, int size = 22) {
    QImage shot(size, size, QImage::Format_RGB32);
    shot.fill(panel);
    QPainter painter(&shot);
    icon.paint(&painter, QRect(0, 0, size, size));
    painter.end();
    int count = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (std::abs(qGray(shot.pixel(x, y)) - qGray(panel.rgb())) >= 64) {
                ++count;
            }
        }
    }
    return count;
}

TEST(TrayIcon, ReadsOnDarkAndLightPanelsWhateverGlyphColourWasGuessed) {
    application();
    const QColor glyphs[] = {QColor(0xF2, 0xF2, 0xF2), QColor(0x20, 0x20, 0x20), QColor("#3584e4")};
    const QColor panels[] = {Qt::black, QColor("#1d1d1d"), Qt::white, QColor("#f6f5f4"),
                             QColor("#808080")};
    for (const QColor& glyph : glyphs) {
        QIcon icon = InfinityIcon::make(glyph);
        for (const QColor& panel : panels) {
            SCOPED_TRACE(glyph.name().toStdString() + " on " + panel.name().toStdString());
            // The figure-eight's stroke alone covers about 50 of the 484 pixels.
            EXPECT_GE(readablePixels(icon, panel), 40);
        }
    }
}

// Named where the theme has it, as installed; unnamed where not, so that the tray uses
// the pixels sent along.
TEST(TrayIcon, IsNamedSymbolicWhereTheIconThemeHasIt) {
    application();
    QStringList searchPaths = QIcon::themeSearchPaths();
    QString theme = QIcon::themeName();
    QTemporaryDir dir;
    QIcon::setThemeSearchPaths({dir.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    EXPECT_EQ(InfinityIcon::make(Qt::white).name(), QString());

    QDir(dir.path()).mkpath(QStringLiteral("hicolor/symbolic/apps"));
    QFile index(dir.filePath(QStringLiteral("hicolor/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
                "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    index.close();
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/sleevora/desktop/sleevora-symbolic.svg"),
                            dir.filePath(QStringLiteral("hicolor/symbolic/apps/sleevora-symbolic.svg"))));
    QIcon::setThemeName(QStringLiteral("hicolor"));  // reads the theme afresh
    EXPECT_EQ(InfinityIcon::make(Qt::white).name(), QStringLiteral("sleevora-symbolic"));

    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(theme);
}

TEST(TrayIcon, FitsAnySize) {
    application();
    QIcon icon = InfinityIcon::make(Qt::white);
    for (int size : {16, 22, 24, 32, 48}) {
        SCOPED_TRACE(size);
        QPixmap pixmap = icon.pixmap(QSize(size, size));
        EXPECT_EQ(pixmap.size(), QSize(size, size));
        EXPECT_GE(readablePixels(icon, Qt::black, size), size * 2);
    }
}

// A tray that recolours symbolic icons fills every shape with the panel's text colour: the
// glyph must be an outline whose loops stay open when filled.
TEST(TrayIcon, SymbolicIconKeepsItsLoopsOpenWhenATrayFillsIt) {
    application();
    QFile file(QStringLiteral(":/sleevora/desktop/sleevora-symbolic.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("ColorScheme-Text"));
    text.replace("currentColor", "#ff0000").replace("fill=\"none\"", "fill=\"#ff0000\"");
    QImage image(240, 240, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer(text).render(&painter, QRectF(0, 0, 240, 240));
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(60, 120)), 0) << "left loop filled";
    EXPECT_EQ(qAlpha(image.pixel(180, 120)), 0) << "right loop filled";
    EXPECT_EQ(qAlpha(image.pixel(120, 120)), 255) << "the crossing is missing";
    EXPECT_EQ(qAlpha(image.pixel(24, 120)), 255) << "the left end is missing";
}

}  // namespace
}  // namespace sleevora::desktop
