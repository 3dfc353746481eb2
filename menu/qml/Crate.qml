import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// The 20 cells of collected covers, newest first, with the count below.
ColumnLayout {
    id: crate
    required property var covers   // CoverListModel: always 20 rows
    required property string caption
    signal removeCover(string coverId)

    spacing: 8

    GridLayout {
        objectName: "crateGrid"
        Layout.fillWidth: true
        columns: 5
        columnSpacing: 5
        rowSpacing: 5

        Repeater {
            model: crate.covers
            delegate: Item {
                id: cell
                required property bool filled
                required property string coverId
                required property string tooltip
                required property var image
                Layout.fillWidth: true
                Layout.minimumWidth: 10
                Layout.preferredWidth: 10
                // Square: the cell width the five columns leave, known before layout.
                Layout.preferredHeight: Math.max(10, (crate.width - 4 * 5) / 5)

                CrateTile {
                    id: cellTile
                    objectName: "crateTile"
                    anchors.fill: parent
                    visible: cell.filled
                    coverId: cell.coverId
                    tooltip: cell.tooltip
                    image: cell.image
                    onMenuRequested: (x, y) => {
                        contextMenu.coverId = cell.coverId
                        contextMenu.popup(cellTile, x, y)
                    }
                }
                Rectangle {
                    objectName: "crateSlot"
                    anchors.fill: parent
                    visible: !cell.filled
                    radius: 2
                    color: MenuStyle.withOpacity(MenuStyle.primary, 0.05)
                }
            }
        }
    }
    // One menu for every tile, opened for the tile asking.
    Menu {
        id: contextMenu
        objectName: "crateMenu"
        property string coverId
        MenuItem {
            objectName: "removeCover"
            text: "Remove from Sleevora"
            Accessible.name: text
            palette.windowText: MenuStyle.destructive
            palette.text: MenuStyle.destructive
            onTriggered: crate.removeCover(contextMenu.coverId)
        }
    }
    Label {
        objectName: "crateCaption"
        Layout.fillWidth: true
        text: crate.caption
        font.pixelSize: MenuStyle.captionSize
        color: MenuStyle.secondary
        wrapMode: Text.Wrap
    }
}
