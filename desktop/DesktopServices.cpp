/*
 * Wires the Linux implementations into the bundle of services the application model runs on.
 * Settings, log, login item, activities and codec are built at once, while the player watcher and
 * the desktop panel are left as factories that run only when called. The factories hold their own
 * copies of what they use, so they keep working after this function returns. Whether a panel can
 * be made is worked out on each call, from the session as it is then.
 */
#include "desktop/DesktopServices.h"

#include "app/LiveWatcher.h"
#include "desktop/PanelSupport.h"
#include "driver/AudioBeatDetector.h"
#include "menu/UpdateDialogs.h"
#include "platform/Context.h"
#include "linux/ArtworkFetch.h"
#include "linux/Autostart.h"
#include "linux/JournalLog.h"
#include "linux/MprisNotifications.h"
#include "linux/MprisPlayerPlatform.h"
#include "linux/PulseAudioCapture.h"
#include "linux/QtImageCodec.h"
#include "linux/QtSettings.h"
#include "linux/TimerSlack.h"
#include "players/NowPlayingWatcher.h"
#include "players/PlayerQueries.h"
#include "views/DesktopWindowController.h"

namespace sleevora::desktop {

namespace lq = linux_qt;

app::AppModel::Services desktopServices(std::shared_ptr<platform::MainLoop> main,
                                   const std::filesystem::path& executable) {
    app::AppModel::Services services;
    services.context = platform::makeDefaultContext(main);
    // Has to come before the context is copied for the factories below: a copy taken earlier would
    // keep the default context's log.
    services.context.log = std::make_shared<lq::JournalLog>();
    services.settings = std::make_shared<lq::QtSettings>();
    services.loginItem = std::make_shared<lq::Autostart>(executable);
    services.activities = std::make_shared<lq::TimerSlack>();
    auto codec = std::make_shared<lq::QtImageCodec>();
    services.codec = codec;

    platform::Context context = services.context;
    services.makeWatcher = [context, codec](const std::shared_ptr<players::NowPlaying>& nowPlaying,
                                            const std::shared_ptr<library::CoverLibrary>& library,
                                            const std::shared_ptr<rhythm::BeatClock>& clock) {
        // One name-change object serves both the player platform and the notifications of this
        // watcher; a further call makes a fresh one.
        auto nameChanges = std::make_shared<lq::MprisNameChanges>();
        auto playerPlatform = std::make_shared<lq::MprisPlayerPlatform>(
            lq::ArtworkFetch::make(context.main), nameChanges);
        auto queries = std::make_shared<players::PlayerQueries>(playerPlatform, codec);
        auto notifications =
            std::make_shared<lq::MprisNotifications>(QDBusConnection::sessionBus(), nameChanges);
        // Passed as a factory, so each detector made through it gets an audio capture of its own.
        auto makeDetector = [context] {
            return driver::AudioBeatDetector::make(
                context, std::make_shared<lq::PulseAudioCapture>());
        };
        auto watcher = players::NowPlayingWatcher::make(context, nowPlaying, library, clock,
                                                        queries, notifications, makeDetector);
        return std::make_unique<app::LiveWatcher>(std::move(watcher));
    };
    std::shared_ptr<platform::SystemLog> log = services.context.log;
    services.makeDesktop = [log](app::AppModel& model) -> std::unique_ptr<app::DesktopHandle> {
        PanelSupport::Session session = PanelSupport::current();
        PanelSupport support = PanelSupport::decide(session);
        if (!support.supported) {
            log->write(platform::LogLevel::info, "desktop", support.logLine);
            model.setDesktopNote(support.note);
            return nullptr;
        }
        model.setDesktopNote(std::string());
        using Controller = views::DesktopWindowController;
        Controller::ScreenSources screen;
        // In a Wayland session the X server is XWayland, whose saver does not follow the
        // compositor's screen.
        screen.xServer = session.platform == "xcb" && !session.waylandSession;
        // The route does not depend on the Qt platform: with "xcb" in a Wayland session that
        // offers layer-shell, the panels are layer surfaces and xServer is false.
        return std::make_unique<Controller>(
            model, support.layerShell ? Controller::Route::layerShell : Controller::Route::window,
            log, screen);
    };
    return services;
}

platform::UpdateControllerFactory updateControllerFactory() {
    // This log is an object of its own, separate from the one in the services.
    return menu::UpdateDialogs::controllerFactory(std::make_shared<lq::JournalLog>());
}

}  // namespace sleevora::desktop
