import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// One row of the display choice; the whole rounded rectangle is the click target.
AbstractButton {
    id: option
    required property string name
    required property bool selected
    signal choose()

    implicitHeight: 36
    leftPadding: 12
    rightPadding: 12
    checkable: false
    Accessible.role: Accessible.RadioButton
    Accessible.name: name
    Accessible.checked: selected
    Accessible.checkable: true
    onClicked: option.choose()

    background: Rectangle {
        radius: 12
        color: option.selected ? MenuStyle.withOpacity(MenuStyle.accent, 0.12)
                               : MenuStyle.withOpacity(MenuStyle.primary, 0.06)
        border.width: option.selected ? 1.5 : 1
        border.color: option.selected ? MenuStyle.accent
                                      : MenuStyle.withOpacity(MenuStyle.primary, 0.10)
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            visible: option.visualFocus
            border.width: 2
            border.color: MenuStyle.accent
        }
    }

    contentItem: RowLayout {
        spacing: 10
        // The display symbol: a screen on a stand.
        Item {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 16
            readonly property color symbolColor: option.selected ? MenuStyle.accent : MenuStyle.secondary
            Rectangle {
                width: 17; height: 11; x: 1.5; y: 1
                radius: 2
                color: "transparent"
                border.width: 1.5
                border.color: parent.symbolColor
            }
            Rectangle { width: 7; height: 1.5; x: 6.5; y: 14; color: parent.symbolColor }
        }
        Label {
            objectName: "displayName"
            text: option.name
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            color: MenuStyle.primary
            font.pixelSize: MenuStyle.calloutSize
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
        Item { Layout.minimumWidth: 4; Layout.preferredWidth: 4 }
        Label {
            objectName: "checkmark"
            visible: option.selected
            text: "✓"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: MenuStyle.accent
        }
    }
}
