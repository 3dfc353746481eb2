import QtQuick

// One tile per placement, stacked by placement id, so the head is drawn on top. A placement
// whose cover has no image keeps its place and draws nothing.
Item {
    id: snakeLayer
    property var placements
    property int side
    property int shadowPadding
    property real shadowOffset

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
            // On whole device pixels, where the tile's picture is drawn unscaled.
            x: Math.round((slotX - snakeLayer.side / 2) * Screen.devicePixelRatio) /
               Screen.devicePixelRatio
            y: Math.round((slotY - snakeLayer.side / 2) * Screen.devicePixelRatio) /
               Screen.devicePixelRatio
            source: hasImage ? "image://sleevora-cover/" + coverId : ""
        }
    }
}
