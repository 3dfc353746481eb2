import QtQuick

// One tile per placement, stacked by placement id, so the head is drawn on top. A placement
// whose cover has no image keeps its place and draws nothing.
Item {
    id: snakeLayer
    property var placements
    property int side
    property int shadowPadding
    property real shadowOffset
    property real pixelRatio: Screen.devicePixelRatio

    Repeater {
        model: snakeLayer.placements
        delegate: CoverTile {
            required property double placementId
            required property string coverId
            required property real slotX
            required property real slotY
            required property bool hasImage
            visible: hasImage
            z: placementId
            side: snakeLayer.side
            shadowPadding: snakeLayer.shadowPadding
            shadowOffset: snakeLayer.shadowOffset
            pixelRatio: snakeLayer.pixelRatio
            // On whole device pixels, where the tile's picture is drawn unscaled.
            x: Math.round((slotX - snakeLayer.side / 2) * snakeLayer.pixelRatio) /
               snakeLayer.pixelRatio
            y: Math.round((slotY - snakeLayer.side / 2) * snakeLayer.pixelRatio) /
               snakeLayer.pixelRatio
            source: hasImage ? "image://sleevora-cover/" + coverId : ""
        }
    }
}
