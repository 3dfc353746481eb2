/*
 * Keeps settings in one QSettings object in INI format. Each getter looks at the type of the
 * stored variant and gives nullopt for what it cannot read as the wanted kind, so a caller sees a
 * missing key and an unreadable value alike. Each setter stores its value and then calls sync(),
 * which writes the file and records in writeFailed_ how that went. After a failed write, the next
 * sync() first moves the values into a new QSettings.
 */
#include "linux/QtSettings.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cmath>

#include "platform/XdgPaths.h"

namespace sleevora::linux_qt {

namespace {

QString qKey(const std::string& key) {
    return QString::fromStdString(key);
}

}  // namespace

QtSettings::QtSettings() : QtSettings(platform::configHome() / "Sleevora" / "Sleevora.conf") {}

QtSettings::QtSettings(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()),
                                            QSettings::IniFormat)) {}

QtSettings::~QtSettings() = default;

std::optional<double> QtSettings::number(const std::string& key) const {
    QVariant value = settings_->value(qKey(key));
    double number = 0;
    bool ok = false;
    // A value parsed from the file is text, while one set through this object can still have its
    // numeric type, so both are taken. A missing key ends in the default case with ok still false.
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            number = value.toDouble(&ok);
            break;
        case QMetaType::QString:
            number = value.toString().toDouble(&ok);
            break;
        default:
            break;
    }
    if (!ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<bool> QtSettings::boolean(const std::string& key) const {
    QVariant value = settings_->value(qKey(key));
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    // The match is exact: "True" or "1" gives nullopt.
    if (value.typeId() == QMetaType::QString) {
        QString text = value.toString();
        if (text == QLatin1String("true")) {
            return true;
        }
        if (text == QLatin1String("false")) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<std::string> QtSettings::text(const std::string& key) const {
    QVariant value = settings_->value(qKey(key));
    // A missing key gives an invalid variant, and an INI value with unquoted commas gives a string
    // list; neither is one text.
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void QtSettings::setNumber(const std::string& key, double value) {
    settings_->setValue(qKey(key), value);
    sync();
}

void QtSettings::setBoolean(const std::string& key, bool value) {
    settings_->setValue(qKey(key), value);
    sync();
}

void QtSettings::setText(const std::string& key, const std::string& value) {
    settings_->setValue(qKey(key), QString::fromStdString(value));
    sync();
}

void QtSettings::sync() {
    if (writeFailed_) {
        // QSettings keeps its first error for good: a fresh one, given every value the old one
        // holds (those it could not write included), tells whether this write is kept.
        auto fresh = std::make_unique<QSettings>(settings_->fileName(), QSettings::IniFormat);
        for (const QString& key : settings_->allKeys()) {
            fresh->setValue(key, settings_->value(key));
        }
        settings_ = std::move(fresh);
    }
    // setValue only changes memory, so status() can tell about this write only after the sync.
    settings_->sync();
    writeFailed_ = settings_->status() != QSettings::NoError;
}

}  // namespace sleevora::linux_qt
