import QtQuick
import QtQuick.Controls.Fusion
import Sleevora.Menu

// One collected cover: its picture, its album and artist as help, and the way to its
// context menu (right click, the menu key or Shift+F10).
Item {
    id: tile
    required property string coverId
    required property string tooltip
    required property var image
    // Asks for the context menu at a point of the tile.
    signal menuRequested(real x, real y)

    activeFocusOnTab: true
    Accessible.role: Accessible.Graphic
    Accessible.name: tooltip
    Keys.onMenuPressed: tile.menuRequested(0, tile.height)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            tile.menuRequested(0, tile.height)
            event.accepted = true
        }
    }

    RoundedImage {
        anchors.fill: parent
        image: tile.image
        radius: 2
        fallbackColor: MenuStyle.withOpacity(MenuStyle.primary, 0.05)
    }
    Rectangle {
        anchors.fill: parent
        radius: 2
        color: "transparent"
        border.width: tile.activeFocus ? 2 : 0
        border.color: MenuStyle.accent
    }

    HoverHandler { id: hover }
    // A tooltip of its own: the shared one renders its text as markup, and album and artist
    // names come from players and tags.
    ToolTip {
        id: help
        objectName: "crateTooltip"
        visible: hover.hovered || tile.activeFocus
        delay: 600
        text: tile.tooltip
        contentItem: Text {
            objectName: "crateTooltipText"
            text: help.text
            textFormat: Text.PlainText
            font: help.font
            wrapMode: Text.Wrap
            color: help.palette.toolTipText
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => tile.menuRequested(mouse.x, mouse.y)
    }
}
