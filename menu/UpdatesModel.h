#pragma once

#include <QObject>
#include <QString>

#include "platform/Observed.h"
#include "updates/Updater.h"

namespace sleevora::menu {

// The update model as QML sees it: the observed fields forwarded as change signals, the
// automatic-check flag re-read after each write. No logic of its own. Main thread only.
class UpdatesModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)
    Q_PROPERTY(QString versionString READ versionString CONSTANT)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks
                   NOTIFY automaticallyChecksChanged)
public:
    explicit UpdatesModel(updates::UpdaterModel& model, QObject* parent = nullptr);

    bool updateAvailable() const { return model_.updateAvailable; }
    bool canCheck() const { return model_.canCheck; }
    bool isConfigured() const { return model_.isConfigured; }
    QString versionString() const { return QString::fromStdString(model_.versionString()); }
    bool automaticallyChecks() const { return model_.automaticallyChecks(); }
    void setAutomaticallyChecks(bool on);

    Q_INVOKABLE void checkNow() { model_.checkNow(); }

signals:
    void updateAvailableChanged();
    void canCheckChanged();
    void automaticallyChecksChanged();

private:
    updates::UpdaterModel& model_;
    platform::Subscription updateAvailableSubscription_;
    platform::Subscription canCheckSubscription_;
};

}  // namespace sleevora::menu
