#pragma once

#include <QColor>
#include <QIcon>

namespace sleevora::desktop {

// The tray icon: the figure-eight named "sleevora-symbolic" where the icon theme holds that
// icon (installed with the program), so a tray that recolours symbolic icons from the theme
// draws it in the panel's own text colour; for every
// other tray it is drawn here from SVG at whatever size the panel asks for, in a glyph
// colour that suits the panel, with a thin halo of the opposite lightness that keeps it
// readable on a panel of any colour. GUI thread only.
class InfinityIcon final {
public:
    static constexpr const char* kIconName = "sleevora-symbolic";

    static QIcon make(const QColor& glyph);
    // The glyph colour for a panel: the tray's own foreground colour when it names one,
    // else the opposite of the application palette's window lightness.
    static QColor glyphForPanel();
    // The halo around a glyph of that colour.
    static QColor haloFor(const QColor& glyph);
    // The symbolic SVG text with the glyph colour filled in.
    static QByteArray svg(const QColor& glyph);
};

}  // namespace sleevora::desktop
