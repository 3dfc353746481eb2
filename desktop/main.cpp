// The process entry: one Sleevora per user, a tray icon whose click drops down the menu-bar
// window, and, once launching has finished, the update controller and then the application
// model. Quitting ends the process at once: settings and covers are saved at every change.

#include <QApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "app/AppModel.h"
#include "desktop/CommandLine.h"
#include "desktop/DesktopServices.h"
#include "desktop/Launch.h"
#include "desktop/MenuBarExtra.h"
#include "desktop/MenuWindowFactory.h"
#include "desktop/SessionPlatform.h"
#include "desktop/SingleInstance.h"
#include "linux/QtMainLoop.h"
#include "updates/Updater.h"

using namespace sleevora;

namespace {

std::filesystem::path executablePath(const char* argv0) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::absolute(argv0) : self;
}

// Tells the tray icon when the theme (and so perhaps the panel's colours) changes.
class SleevoraApplication final : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void()> onThemeChange;

protected:
    bool event(QEvent* event) override {
        if ((event->type() == QEvent::ApplicationPaletteChange ||
             event->type() == QEvent::ThemeChange) &&
            onThemeChange) {
            onThemeChange();
        }
        return QApplication::event(event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (auto answer = desktop::answerCommandLine(
            std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
            [](const char* name) { return std::getenv(name); }, desktop::xDisplayAnswers)) {
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->status;
    }
    // glibc raises its mmap threshold each time a large block is freed, so later large blocks
    // (pictures, buffers) come from the heap and leave holes it seldom returns: about 10 MB
    // more resident memory once music plays. A fixed threshold gives them back when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Every thread that allocates would get a heap of its own (Qt's pool, the QML loader, the
    // capture and analysis queues), each keeping its free pages: two heaps hold the same
    // blocks in about 0.5 MB less, and the threads allocate little after they start.
    mallopt(M_ARENA_MAX, 2);
    // In a Wayland session the windows live on XWayland (the stage too, where the compositor
    // offers no layer-shell); decided before Qt loads a platform plugin, so it holds for
    // every way the program is started.
    desktop::choosePlatform();
    // The desktop tiles only change on a step; the software renderer repaints just the tiles
    // that changed, which costs far less than redrawing whole screens through OpenGL.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    // A window asking to be redrawn is drawn at once, not 5 ms later on a timer of its own:
    // the step appears when it is due, and without a second wake-up each time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) {
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    }
    // Qt's own event dispatcher wakes for the frame timer with less work than GLib's.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    SleevoraApplication app(argc, argv);
    // The application object has just set the process locale from the environment; numbers
    // the program stores, logs or parses keep the C locale's form ("0.5", not "0,5").
    std::setlocale(LC_NUMERIC, "C");
    desktop::forgetPlatformChoice();
    // Qt's raster painter splits every smoothly placed image into slices drawn on the global
    // pool, one woken thread per slice; for tiles this small the wake-ups cost more than the
    // drawing, so one pool thread draws the slices in turn.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QApplication::setApplicationName(QStringLiteral("Sleevora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Sleevora"));
    QApplication::setDesktopFileName(QStringLiteral("sleevora"));
    QApplication::setQuitOnLastWindowClosed(false);

    auto extra = std::make_shared<desktop::MenuBarExtra*>(nullptr);
    desktop::SingleInstance instance;
    if (!instance.claim([extra] {
            if (*extra) {
                (*extra)->openWindow();
            }
        })) {
        return 0;
    }

    auto main = std::make_shared<linux_qt::QtMainLoop>();
    std::filesystem::path executable = executablePath(argv[0]);
    app::AppModel::configureShared([main, executable] {
        return desktop::desktopServices(main, executable);
    });
    updates::UpdaterModel::configureShared(main, desktop::updateControllerFactory());

    // Made at the first click: a QML engine keeps about 1 MB of its own (its JavaScript heap
    // and global objects) from the moment it exists.
    std::unique_ptr<QQmlEngine> menuEngine;
    desktop::MenuBarExtra menuBar([&menuEngine] {
        if (!menuEngine) {
            menuEngine = std::make_unique<QQmlEngine>();
        }
        return desktop::createMenuBarWindow(*menuEngine, app::AppModel::shared());
    });
    *extra = &menuBar;
    app.onThemeChange = [&menuBar] { menuBar.refreshIcon(); };
    menuBar.show();

    desktop::Launch launch{[] { updates::UpdaterModel::shared().start(); },
                                [] { app::AppModel::shared().start(); }};
    // The menu window's views are not compiled ahead here: loading Qt Quick Controls for them
    // keeps about 7 MB resident all day for a window most sessions open a few times, and the
    // first click compiles them in about 50 ms more (Qt keeps the compiled views on disk).
    QTimer::singleShot(0, &app, [&launch] { launch.finishLaunching(); });

    int status = QApplication::exec();
    // No clean-up: everything worth keeping is already on disk.
    std::fflush(nullptr);
    std::_Exit(status);
}
