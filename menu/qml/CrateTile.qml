import QtQuick
import QtQuick.Controls.Fusion
import Sleevora.Menu

// One collected cover: its picture, its album and artist as help, and its removal.
Item {
    id: tile
    required property string coverId
    required property string tooltip
    required property var image
    signal removeRequested(string coverId)

    activeFocusOnTab: true
    Accessible.role: Accessible.Graphic
    Accessible.name: tooltip
    Keys.onMenuPressed: contextMenu.popup(tile, 0, tile.height)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            contextMenu.popup(tile, 0, tile.height)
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
    ToolTip.visible: hover.hovered || tile.activeFocus
    ToolTip.delay: 600
    ToolTip.text: tile.tooltip

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => contextMenu.popup(tile, mouse.x, mouse.y)
    }

    Menu {
        id: contextMenu
        objectName: "crateMenu"
        MenuItem {
            objectName: "removeCover"
            text: "Remove from Sleevora"
            Accessible.name: text
            palette.windowText: MenuStyle.destructive
            palette.text: MenuStyle.destructive
            onTriggered: tile.removeRequested(tile.coverId)
        }
    }
}
