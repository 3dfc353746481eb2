import QtQuick

Window {
    width: 308
    height: 120
    color: "#f4f4f4"
    title: "Sleevora"

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14
        Text {
            text: "Sleevora"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Rectangle {
            width: quit.implicitWidth + 20
            height: 26
            radius: 4
            color: quitArea.pressed ? "#d8d8d8" : "#e6e6e6"
            Text {
                id: quit
                anchors.centerIn: parent
                text: "Quit Sleevora"
            }
            MouseArea {
                id: quitArea
                anchors.fill: parent
                onClicked: Qt.quit()
            }
        }
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }
}
