import QtQuick

// The root of one desktop panel: the desktop picture where no compositor makes the window
// see-through, then the tiles. Nothing here animates.
Item {
    id: stage
    required property QtObject adapter

    Image {
        anchors.fill: parent
        visible: stage.adapter.background !== ""
        source: stage.adapter.background
        cache: false
        smooth: false
        fillMode: Image.Stretch
    }

    SnakeLayer {
        anchors.fill: parent
        placements: stage.adapter.placements
        side: stage.adapter.side
        shadowPadding: stage.adapter.shadowPadding
        shadowOffset: stage.adapter.shadowOffset
    }
}
