pragma Singleton
import QtQuick

// Fonts and colours of the menu window, from the desktop's palette (light or dark).
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.62)
    readonly property color tertiary: Qt.rgba(primary.r, primary.g, primary.b, 0.38)
    readonly property color quaternaryFill: Qt.rgba(primary.r, primary.g, primary.b, 0.10)
    readonly property color accent: palette.highlight
    readonly property color background: palette.window
    readonly property color destructive: "#e0372c"

    function withOpacity(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // Text styles, in pixels.
    readonly property int titleSize: 14
    readonly property int subheadlineSize: 11
    readonly property int captionSize: 10
    readonly property int calloutSize: 12
}
