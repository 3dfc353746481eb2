import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// Clearing the crate in two clicks, and quitting.
RowLayout {
    id: footer
    required property bool confirmingClear
    required property bool canClear
    signal clearClicked()
    signal quitClicked()

    Button {
        objectName: "clearCovers"
        flat: true
        text: footer.confirmingClear ? "Remove all covers" : "Clear covers…"
        font.pixelSize: MenuStyle.calloutSize
        enabled: footer.canClear
        readonly property color textColor: footer.confirmingClear ? MenuStyle.destructive : MenuStyle.primary
        palette.buttonText: textColor
        Accessible.name: text
        onClicked: footer.clearClicked()
    }
    Item { Layout.fillWidth: true }
    Button {
        objectName: "quit"
        flat: true
        text: "Quit Sleevora"
        font.pixelSize: MenuStyle.calloutSize
        Accessible.name: text
        Accessible.description: "Ctrl+Q"
        onClicked: footer.quitClicked()
    }
}
