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
    padding: 0
    // The content's full height, whatever height the window gives: a window on a short
    // screen is shorter, and the content then scrolls.
    implicitHeight: page.implicitHeight + 2 * page.y
    palette.window: MenuStyle.background
    background: Rectangle { color: MenuStyle.background }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: view.model.quit()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        objectName: "scroller"
        readonly property bool scrolls: contentHeight > height
        clip: true
        contentWidth: width
        contentHeight: view.implicitHeight
        interactive: scrolls
        boundsBehavior: Flickable.StopAtBounds
        onScrollsChanged: if (!scrolls) contentY = 0
        // Drawn over the right-hand padding, so the content keeps its width.
        ScrollBar.vertical: ScrollBar {
            objectName: "scrollBar"
            policy: scroller.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        // A control reached with the keyboard is scrolled into view.
        function reveal(item) {
            let inside = item
            while (inside && inside !== page) {
                inside = inside.parent
            }
            if (!scrolls || !inside) {
                return    // popups live outside the content
            }
            const top = item.mapToItem(scroller.contentItem, 0, 0).y
            const bottom = top + item.height
            if (top < contentY) {
                contentY = Math.max(0, top - page.y)
            } else if (bottom > contentY + height) {
                contentY = Math.min(contentHeight - height, bottom + page.y - height)
            }
        }
        Connections {
            target: view.Window.window
            function onActiveFocusItemChanged() { scroller.reveal(view.Window.activeFocusItem) }
        }

        ColumnLayout {
            id: page
            x: 16
            y: 16
            width: scroller.width - 2 * x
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
            NoteLine {
                objectName: "desktopNote"
                Layout.fillWidth: true
                text: view.model.desktopNote
            }
            NoteLine {
                objectName: "storageNote"
                Layout.fillWidth: true
                text: view.model.storageNote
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
}
