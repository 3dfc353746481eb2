#pragma once

#include <filesystem>
#include <memory>

#include "app/AppModel.h"
#include "platform/MainLoop.h"
#include "platform/UpdateFramework.h"

namespace sleevora::desktop {

// The real platform behind the application model on a Linux desktop: the Qt main loop,
// journald, QSettings, the XDG autostart entry, timer slack, the Qt image codec, the MPRIS
// players over D-Bus with the PulseAudio tap, and the desktop panels. GUI thread only.
app::AppModel::Services desktopServices(std::shared_ptr<platform::MainLoop> main,
                                   const std::filesystem::path& executable);

// The update framework's controllers. None yet: the build's update windows arrive with
// the menu-bar window, and without a controller the update model stays idle.
platform::UpdateControllerFactory updateControllerFactory();

}  // namespace sleevora::desktop
