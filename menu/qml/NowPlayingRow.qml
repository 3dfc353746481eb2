import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Sleevora.Menu

// Artwork, then the title, the artist and the status line; or "Nothing playing".
RowLayout {
    id: row
    required property string title
    required property string artist
    required property bool isPlaying
    required property bool motionPaused
    required property string statusText
    required property var cover   // QImage, or a null image
    required property color tint

    spacing: 12

    Item {
        objectName: "artwork"
        Layout.preferredWidth: 52
        Layout.preferredHeight: 52
        Layout.alignment: Qt.AlignVCenter
        Accessible.role: Accessible.Graphic
        Accessible.name: row.title === "" ? "No artwork" : "Artwork of " + row.title

        // The drop shadow: black at 20 %, about 3 points soft, 1 point down.
        Repeater {
            model: 3
            Rectangle {
                x: -index
                y: 1 - index
                width: 52 + 2 * index
                height: 52 + 2 * index
                radius: 3 + index
                color: Qt.rgba(0, 0, 0, 0.20 / (index + 2))
            }
        }
        RoundedImage {
            id: artworkImage
            objectName: "artworkImage"
            anchors.fill: parent
            image: row.cover
            radius: 3
            fallbackColor: MenuStyle.quaternaryFill
        }
        Text {
            objectName: "artworkPlaceholder"
            anchors.centerIn: parent
            visible: !artworkImage.hasImage
            text: "∞"
            font.pixelSize: 26
            color: MenuStyle.tertiary
        }
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignVCenter
        Layout.fillWidth: true
        spacing: 2

        Label {
            objectName: "title"
            Layout.fillWidth: true
            text: row.title === "" ? "Nothing playing" : row.title
            textFormat: Text.PlainText
            font.pixelSize: MenuStyle.titleSize
            font.weight: Font.DemiBold
            color: MenuStyle.primary
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        Label {
            objectName: "artist"
            Layout.fillWidth: true
            visible: row.title !== ""
            text: row.artist
            textFormat: Text.PlainText
            font.pixelSize: MenuStyle.subheadlineSize
            color: MenuStyle.secondary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        RowLayout {
            objectName: "statusLine"
            visible: row.title !== ""
            Layout.topMargin: 2
            spacing: 5
            Rectangle {
                objectName: "statusDot"
                Layout.preferredWidth: 6
                Layout.preferredHeight: 6
                Layout.alignment: Qt.AlignVCenter
                radius: 3
                color: row.isPlaying && !row.motionPaused
                       ? row.tint : MenuStyle.withOpacity(MenuStyle.secondary, 0.5 * MenuStyle.secondary.a)
            }
            Label {
                objectName: "status"
                text: row.statusText
                font.pixelSize: MenuStyle.captionSize
                color: MenuStyle.secondary
            }
        }
        Label {
            objectName: "hint"
            Layout.fillWidth: true
            visible: row.title === ""
            text: "Play something in Spotify or Apple Music."
            font.pixelSize: MenuStyle.subheadlineSize
            color: MenuStyle.secondary
            wrapMode: Text.Wrap
        }
    }
}
