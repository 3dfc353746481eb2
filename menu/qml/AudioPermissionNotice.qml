import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// The can't-hear warning, with the way to the desktop's sound settings: on this desktop
// nothing has to allow the capture, so what stands in its way is where the sound goes.
Rectangle {
    id: notice
    signal openSettings()

    implicitHeight: content.implicitHeight + 20
    radius: 6
    color: Qt.rgba(1.0, 0.584, 0.0, 0.12)

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Label {
            objectName: "noticeTitle"
            text: "Sleevora can't hear your music"
            font.pixelSize: MenuStyle.calloutSize
            font.weight: Font.DemiBold
            color: MenuStyle.primary
        }
        Label {
            objectName: "noticeText"
            Layout.fillWidth: true
            text: "Your player says it's playing, but no sound reaches this computer. If it's playing here, Sleevora listens to the sound server's monitor of the default output and hears nothing there: send the player's sound to the default output."
            font.pixelSize: MenuStyle.captionSize
            color: MenuStyle.secondary
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "openSoundSettings"
            text: "Open Sound Settings"
            font.pixelSize: MenuStyle.captionSize
            padding: 4
            Accessible.name: text
            onClicked: notice.openSettings()
        }
    }
}
