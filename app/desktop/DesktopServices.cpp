/*
 * Assembles the Linux services from which the application model is built. Services that last as
 * long as the model are created straight away, while the watcher and the desktop are given as
 * factories that the model calls on each start. The library and the player queries share one image
 * codec. A separate function supplies the factory for update controllers.
 */
#include "app/desktop/DesktopServices.h"

#include "app/LiveWatcher.h"
#include "audio/driver/AudioBeatDetector.h"
#include "menu/UpdateDialogs.h"
#include "platform/Context.h"
#include "platform/linux/ArtworkFetch.h"
#include "platform/linux/Autostart.h"
#include "platform/linux/JournalLog.h"
#include "platform/linux/MprisNotifications.h"
#include "platform/linux/MprisPlayerPlatform.h"
#include "platform/linux/PulseAudioCapture.h"
#include "platform/linux/QtImageCodec.h"
#include "platform/linux/QtSettings.h"
#include "platform/linux/TimerSlack.h"
#include "players/NowPlayingWatcher.h"
#include "players/PlayerQueries.h"
#include "stage/views/DesktopWindowController.h"

namespace sleevora::app::desktop {

namespace lq = platform::linux_qt;

// Leaves beatLog and libraryOptions at their defaults, so the model writes to the shared beat log.
AppModel::Services desktopServices(std::shared_ptr<platform::MainLoop> main,
                                   const std::filesystem::path& executable) {
    AppModel::Services services;
    services.context = platform::makeDefaultContext(main);
    // Must come before the context is copied below, or the watcher and its detectors would keep
    // the default log.
    services.context.log = std::make_shared<lq::JournalLog>();
    services.settings = std::make_shared<lq::QtSettings>();
    services.loginItem = std::make_shared<lq::Autostart>(executable);
    services.activities = std::make_shared<lq::TimerSlack>();
    auto codec = std::make_shared<lq::QtImageCodec>();
    services.codec = codec;

    platform::Context context = services.context;
    // Captures copies of the context and the codec pointer, because the factory runs long after
    // this function has returned. Each start gets its own player platform, queries and
    // notifications, so nothing here carries over from a stopped watcher.
    services.makeWatcher = [context, codec](const std::shared_ptr<players::NowPlaying>& nowPlaying,
                                            const std::shared_ptr<library::CoverLibrary>& library,
                                            const std::shared_ptr<rhythm::BeatClock>& clock) {
        auto playerPlatform =
            std::make_shared<lq::MprisPlayerPlatform>(lq::ArtworkFetch::make(context.main));
        auto queries = std::make_shared<players::PlayerQueries>(playerPlatform, codec);
        auto notifications = std::make_shared<lq::MprisNotifications>();
        // Every detector gets a capture object of its own, made at the moment the detector is.
        auto makeDetector = [context] {
            return audio::driver::AudioBeatDetector::make(
                context, std::make_shared<lq::PulseAudioCapture>());
        };
        auto watcher = players::NowPlayingWatcher::make(context, nowPlaying, library, clock,
                                                        queries, notifications, makeDetector);
        return std::make_unique<LiveWatcher>(std::move(watcher));
    };
    // The controller is given the model by reference; the model owns it and drops it in stop().
    services.makeDesktop = [](AppModel& model) {
        return std::make_unique<stage::views::DesktopWindowController>(model);
    };
    return services;
}

platform::UpdateControllerFactory updateControllerFactory() {
    return menu::UpdateDialogs::controllerFactory(std::make_shared<lq::JournalLog>());
}

}  // namespace sleevora::app::desktop
