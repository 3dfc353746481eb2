import QtQuick

// The root of one desktop panel: the tiles, over the desktop picture the panel draws beneath
// where no compositor makes the window see-through. Nothing here animates.
Item {
    id: stage
    required property QtObject adapter

    SnakeLayer {
        anchors.fill: parent
        placements: stage.adapter.placements
        side: stage.adapter.side
        shadowPadding: stage.adapter.shadowPadding
        shadowOffset: stage.adapter.shadowOffset
        // A window's screen knows its ratio; a picture drawn off screen is told it.
        pixelRatio: stage.adapter.pixelRatio > 0 ? stage.adapter.pixelRatio : Screen.devicePixelRatio
    }
}
