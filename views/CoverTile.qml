import QtQuick
import Sleevora.Stage

// A cover stretched over a side x side square, unclipped and unrounded, over its drop shadow
// (black at 28 %, blurred by 0.045 x side, 0.02 x side downwards). The cover comes decoded at
// the square's size in device pixels, and the shadow as one picture per side, so both are
// drawn unscaled on whole device pixels: no filtering, no blur, per step.
Item {
    id: tile
    property int side
    property int shadowPadding
    property real shadowOffset
    property string source
    // Device pixels per point of the picture the tile is drawn into.
    property real pixelRatio: Screen.devicePixelRatio
    width: side
    height: side

    StageImage {
        x: -tile.shadowPadding
        y: -tile.shadowPadding + Math.round(tile.shadowOffset * tile.pixelRatio) / tile.pixelRatio
        source: tile.side > 0 ? "image://sleevora-shadow/" + tile.side : ""
        smooth: false
    }
    StageImage {
        id: cover
        anchors.fill: parent
        source: tile.source
        // The tile's side in device pixels.
        requestSize: Qt.size(Math.round(tile.side * tile.pixelRatio),
                             Math.round(tile.side * tile.pixelRatio))
        pixelRatio: tile.pixelRatio
        // Smoothing only where the picture is not drawn at its own size (a size the provider
        // would not make).
        smooth: cover.implicitWidth !== tile.side || cover.implicitHeight !== tile.side
    }
}
