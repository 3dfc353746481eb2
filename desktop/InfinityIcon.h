#pragma once

#include <QColor>
#include <QIcon>

namespace sleevora::desktop {

// The tray icon: our own figure-eight drawn from SVG at whatever size the panel asks for,
// so it is crisp at every scale, in a glyph colour that suits the panel (dark on light
// panels, light on dark ones). GUI thread only.
class InfinityIcon final {
public:
    static QIcon make(const QColor& glyph);
    // The glyph colour for a panel: the tray's own foreground colour when it names one,
    // else the opposite of the application palette's window lightness.
    static QColor glyphForPanel();
    // The SVG text with the glyph colour filled in.
    static QByteArray svg(const QColor& glyph);
};

}  // namespace sleevora::desktop
