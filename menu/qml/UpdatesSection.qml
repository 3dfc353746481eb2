import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// The update controls: the reminder, the version with its check button, automatic checks.
ColumnLayout {
    id: section
    required property var updates   // UpdatesModel

    spacing: 8

    Button {
        objectName: "installUpdate"
        visible: section.updates.updateAvailable
        flat: true
        padding: 0
        text: "A new version of Sleevora is ready. Install…"
        font.pixelSize: MenuStyle.calloutSize
        font.underline: hovered
        palette.buttonText: MenuStyle.accent
        Accessible.name: text
        onClicked: section.updates.checkNow()
    }

    RowLayout {
        Layout.fillWidth: true
        Label {
            objectName: "version"
            text: "Version " + section.updates.versionString
            font.pixelSize: MenuStyle.calloutSize
            color: MenuStyle.secondary
            Layout.fillWidth: true
        }
        // A disabled button takes no hover, so its help lives on this wrapper.
        Item {
            implicitWidth: checkButton.implicitWidth
            implicitHeight: checkButton.implicitHeight
            HoverHandler { id: checkHover }
            ToolTip.visible: checkHover.hovered && checkButton.helpText !== ""
            ToolTip.text: checkButton.helpText
            Button {
                id: checkButton
                objectName: "checkForUpdates"
                readonly property string helpText:
                    section.updates.isConfigured ? "" : "Updates aren't set up in this build yet."
                anchors.fill: parent
                flat: true
                text: "Check for Updates…"
                font.pixelSize: MenuStyle.calloutSize
                enabled: section.updates.canCheck
                Accessible.name: text
                Accessible.description: helpText
                onClicked: section.updates.checkNow()
            }
        }
    }

    Switch {
        objectName: "automaticChecks"
        visible: section.updates.isConfigured
        text: "Check for updates automatically"
        font.pixelSize: MenuStyle.captionSize
        padding: 0
        checked: section.updates.automaticallyChecks
        onToggled: section.updates.automaticallyChecks = checked
        Accessible.name: text
    }
}
