#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/SystemLog.h"
#include "platform/linux/FeedUpdater.h"

namespace sleevora::menu {

// The update framework's own windows on the desktop: non-modal message boxes for a found
// update, "up to date" and errors, and the verified package handed to the desktop's opener
// (its package installer), never run by us. Main thread only; needs a QApplication.
class UpdateDialogs final : public platform::linux_qt::FeedUpdaterUserDriver {
public:
    void showUpdateFound(const platform::linux_qt::UpdateOffer& offer,
                         std::function<void(bool install)> reply) override;
    void showUpToDate() override;
    void showError(const QString& message) override;
    void openPackage(const QString& path) override;

    // Sets up UpdaterModel::shared() to run the feed updater with these windows: packages
    // kept under $XDG_STATE_HOME/Sleevora/Updates, the flag in $XDG_CONFIG_HOME/Sleevora.
    // Call once at launch, before the first UpdaterModel::shared().
    static void configureSharedUpdater(std::shared_ptr<platform::MainLoop> main,
                                       std::shared_ptr<platform::SystemLog> log);
};

}  // namespace sleevora::menu
