#include "linux/Autostart.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include "platform/XdgPaths.h"

namespace sleevora::linux_qt {

namespace {

// The Exec key's quoting rules: the path goes in double quotes, with ", `, $ and \ escaped,
// so no character of the path can split it or reach a shell as syntax. A literal % is
// doubled, as field codes require.
QByteArray quotedExec(const std::filesystem::path& executable) {
    QByteArray raw = QByteArray::fromStdString(executable.string());
    QByteArray out = "\"";
    for (char c : raw) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        if (c == '%') {
            out += '%';
        }
        if (c == '\n' || c == '\r') {
            continue;
        }
        out += c;
    }
    out += '"';
    // The entry file itself is a key file: a backslash in a value is escaped once more.
    return out.replace("\\", "\\\\");
}

}  // namespace

Autostart::Autostart(std::filesystem::path executable, std::filesystem::path folder)
    : executable_(std::move(executable)),
      entry_((folder.empty() ? platform::configHome() / "autostart" : folder) / "sleevora.desktop") {}

bool Autostart::isEnabled() const {
    QFile file(QString::fromStdString(entry_.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true") {
            return false;
        }
    }
    return true;
}

std::optional<std::string> Autostart::setEnabled(bool enabled) {
    QString path = QString::fromStdString(entry_.string());
    if (!enabled) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            return file.errorString().toStdString();
        }
        return std::nullopt;
    }
    QString folder = QString::fromStdString(entry_.parent_path().string());
    if (!QDir().mkpath(folder)) {
        return "cannot create " + folder.toStdString();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString().toStdString();
    }
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Sleevora\n"
                      "Comment=Album covers on the desktop, moving with the music\n"
                      "Exec=" +
                      quotedExec(executable_) +
                      "\n"
                      "Icon=sleevora\n"
                      "Terminal=false\n"
                      "NoDisplay=true\n"
                      "X-GNOME-Autostart-enabled=true\n";
    file.write(text);
    if (!file.commit()) {
        return file.errorString().toStdString();
    }
    return std::nullopt;
}

}  // namespace sleevora::linux_qt
