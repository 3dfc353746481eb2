#include "menu/UpdatesModel.h"

namespace sleevora::menu {

UpdatesModel::UpdatesModel(updates::UpdaterModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    updateAvailableSubscription_ =
        model_.updateAvailable.observe([this] { emit updateAvailableChanged(); });
    canCheckSubscription_ = model_.canCheck.observe([this] { emit canCheckChanged(); });
}

void UpdatesModel::setAutomaticallyChecks(bool on) {
    bool before = model_.automaticallyChecks();
    model_.setAutomaticallyChecks(on);
    // Without a controller the flag stays false: signal anyway so a toggle springs back.
    if (model_.automaticallyChecks() != before || model_.automaticallyChecks() != on) {
        emit automaticallyChecksChanged();
    }
}

}  // namespace sleevora::menu
