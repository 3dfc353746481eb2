import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// The choice of display: every display, or all of them.
ColumnLayout {
    id: picker
    required property var options   // list of {id, name, selected}
    signal choose(string id)

    spacing: 8

    Label {
        text: "Display"
        font.pixelSize: MenuStyle.calloutSize
        font.weight: Font.Medium
        color: MenuStyle.primary
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        Accessible.role: Accessible.List
        Accessible.name: "Display"
        Repeater {
            model: picker.options
            delegate: DisplayOption {
                required property var modelData
                objectName: "displayOption"
                Layout.fillWidth: true
                name: modelData.name
                selected: modelData.selected
                onChoose: picker.choose(modelData.id)
            }
        }
    }
}
