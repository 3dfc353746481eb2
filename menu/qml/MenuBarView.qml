import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// The window content: what plays, the can't-hear notice, the crate, the settings, the
// display choice, the updates and the footer, 308 points wide.
Pane {
    id: view
    required property var model     // MenuModel
    required property var updates   // UpdatesModel

    readonly property color tint: model.hasTint ? model.tint : MenuStyle.accent

    width: 308
    padding: 16
    palette.window: MenuStyle.background
    background: Rectangle { color: MenuStyle.background }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: view.model.quit()
    }

    contentItem: ColumnLayout {
        spacing: 14

        NowPlayingRow {
            objectName: "nowPlayingRow"
            Layout.fillWidth: true
            title: view.model.title
            artist: view.model.artist
            isPlaying: view.model.isPlaying
            motionPaused: view.model.motionPaused
            statusText: view.model.statusText
            cover: view.model.artwork
            tint: view.tint
        }
        Label {
            objectName: "desktopNote"
            Layout.fillWidth: true
            visible: text !== ""
            text: view.model.desktopNote
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: MenuStyle.captionSize
            color: MenuStyle.secondary
        }
        AudioPermissionNotice {
            objectName: "audioNotice"
            Layout.fillWidth: true
            visible: view.model.cantHearAudio
            onOpenSettings: view.model.openSoundSettings()
        }
        Crate {
            objectName: "crate"
            Layout.fillWidth: true
            covers: view.model.covers
            caption: view.model.crateCaption
            onRemoveCover: (id) => view.model.removeCover(id)
        }
        MenuSeparator { Layout.fillWidth: true; padding: 0 }
        SettingsBlock {
            objectName: "settings"
            Layout.fillWidth: true
            model: view.model
            tint: view.tint
        }
        MenuSeparator { Layout.fillWidth: true; padding: 0; visible: picker.visible }
        DisplayPicker {
            id: picker
            objectName: "displayPicker"
            Layout.fillWidth: true
            visible: view.model.showDisplayPicker
            options: view.model.displayOptions
            onChoose: (id) => view.model.chooseDisplay(id)
        }
        MenuSeparator { Layout.fillWidth: true; padding: 0 }
        UpdatesSection {
            objectName: "updates"
            Layout.fillWidth: true
            updates: view.updates
        }
        MenuSeparator { Layout.fillWidth: true; padding: 0 }
        Footer {
            objectName: "footer"
            Layout.fillWidth: true
            confirmingClear: view.model.confirmingClear
            canClear: view.model.coverCount > 0
            onClearClicked: view.model.clearClicked()
            onQuitClicked: view.model.quit()
        }
    }
}
