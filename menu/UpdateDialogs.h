#pragma once

#include <memory>

#include "platform/SystemLog.h"
#include "linux/FeedUpdater.h"

namespace sleevora::menu {

// The update framework's own windows on the desktop: non-modal message boxes for a found
// update, "up to date" and errors, and the verified package handed to the desktop's opener
// (its package installer), never run by us. Main thread only; needs a QApplication.
class UpdateDialogs final : public linux_qt::FeedUpdaterUserDriver {
public:
    void showUpdateFound(const linux_qt::UpdateOffer& offer,
                         std::function<void(bool install)> reply) override;
    void showUpToDate() override;
    void showError(const QString& message) override;
    void openPackage(const QString& path) override;

    // The feed updater with these windows, for UpdaterModel::configureShared(): packages
    // kept under $XDG_STATE_HOME/Sleevora/Updates, the automatic-check flag and the last
    // check in $XDG_CONFIG_HOME/Sleevora/Updates.conf, this build's version from its build
    // information.
    static platform::UpdateControllerFactory controllerFactory(std::shared_ptr<platform::SystemLog> log);
};

}  // namespace sleevora::menu
