import QtQuick
import QtQuick.Controls.Fusion
import Sleevora.Menu

// One line of small secondary text that says why something the user expects is not
// happening; shown only while it has something to say.
Label {
    visible: text !== ""
    textFormat: Text.PlainText
    elide: Text.ElideRight
    font.pixelSize: MenuStyle.captionSize
    color: MenuStyle.secondary
}
