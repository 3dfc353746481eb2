import QtQuick

// A cover stretched over a side x side square, unclipped and unrounded, over its drop shadow
// (black at 28 %, blurred by 0.045 x side, 0.02 x side downwards).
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

    Image {
        x: -tile.shadowPadding
        y: -tile.shadowPadding + tile.shadowOffset
        source: tile.side > 0 ? "image://sleevora-shadow/" + tile.side : ""
        smooth: false
    }
    Image {
        anchors.fill: parent
        source: tile.source
        sourceSize.width: Math.ceil(tile.side * tile.pixelRatio)
        sourceSize.height: Math.ceil(tile.side * tile.pixelRatio)
        fillMode: Image.Stretch
        smooth: true
        asynchronous: false
    }
}
