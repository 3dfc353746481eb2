import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// Cover size, cover speed, sync, pause and login item, tinted with the newest cover's colour.
Control {
    id: block
    required property var model   // MenuModel
    required property color tint

    padding: 0
    palette.highlight: block.tint
    palette.button: MenuStyle.palette.button
    font.pixelSize: MenuStyle.calloutSize

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Cover size"; color: MenuStyle.primary; Layout.fillWidth: true }
            RowLayout {
                Layout.preferredWidth: 150
                Layout.maximumWidth: 150
                spacing: 6
                Rectangle { implicitWidth: 7; implicitHeight: 7; radius: 1; color: MenuStyle.secondary }
                Slider {
                    objectName: "coverSize"
                    Layout.fillWidth: true
                    from: 0.08
                    to: 0.2
                    stepSize: 0
                    live: true
                    value: block.model.coverScale
                    onMoved: block.model.coverScale = value
                    Accessible.name: "Cover size"
                }
                Rectangle { implicitWidth: 12; implicitHeight: 12; radius: 2; color: MenuStyle.secondary }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Cover speed"; color: MenuStyle.primary; Layout.fillWidth: true }
            Row {
                objectName: "coverSpeed"
                Layout.preferredWidth: 150
                Accessible.role: Accessible.PageTabList
                Accessible.name: "Cover speed"
                ButtonGroup { id: speedGroup; exclusive: true }
                Repeater {
                    model: block.model.speedOptions
                    delegate: Button {
                        required property var modelData
                        objectName: "speedSegment"
                        width: 150 / 3
                        height: 22
                        padding: 2
                        text: modelData.label
                        checkable: true
                        checked: block.model.coverSpeed === modelData.value
                        highlighted: checked
                        ButtonGroup.group: speedGroup
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: "Cover speed " + modelData.label
                        onClicked: block.model.coverSpeed = modelData.value
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Sync"; color: MenuStyle.primary; Layout.fillWidth: true }
            Label {
                objectName: "syncOffsetText"
                text: block.model.syncOffsetText
                color: MenuStyle.secondary
            }
            RowLayout {
                Layout.preferredWidth: 150
                Layout.maximumWidth: 150
                spacing: 2
                Slider {
                    objectName: "syncOffset"
                    Layout.fillWidth: true
                    from: block.model.syncOffsetMinMs
                    to: block.model.syncOffsetMaxMs
                    stepSize: block.model.syncOffsetStepMs
                    snapMode: Slider.SnapAlways
                    live: true
                    value: block.model.syncOffsetMs
                    onMoved: block.model.syncOffsetMs = Math.round(value)
                    Accessible.name: "Sync"
                    Accessible.description: block.model.syncOffsetText
                }
                // Enabled only off 0, so the keyboard skips it while there is nothing to reset.
                ToolButton {
                    objectName: "syncReset"
                    text: "\u21ba"
                    enabled: block.model.syncOffsetMs !== 0
                    padding: 2
                    implicitWidth: 22
                    implicitHeight: 22
                    onClicked: block.model.syncOffsetMs = 0
                    ToolTip.visible: hovered
                    ToolTip.text: "Reset sync to 0 ms"
                    Accessible.name: "Reset sync"
                }
            }
        }

        Switch {
            objectName: "pauseMotion"
            text: "Pause motion"
            checked: block.model.motionPaused
            onToggled: block.model.motionPaused = checked
            Accessible.name: text
            padding: 0
        }
        Switch {
            objectName: "openAtLogin"
            text: "Open at login"
            checked: block.model.opensAtLogin
            onToggled: block.model.opensAtLogin = checked
            Accessible.name: text
            padding: 0
        }
    }
}
