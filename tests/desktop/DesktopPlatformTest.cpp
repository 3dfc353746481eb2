// links: sleevora::desktop Qt6::Test
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "desktop/Launch.h"
#include "desktop/MenuBarExtra.h"
#include "desktop/SingleInstance.h"
#include "linux/Autostart.h"
#include "linux/QtMainLoop.h"
#include "linux/QtSettings.h"
#include "linux/TimerSlack.h"

namespace sleevora::desktop {
namespace {

using linux_qt::Autostart;
using linux_qt::QtMainLoop;
using linux_qt::QtSettings;
using linux_qt::TimerSlack;

// Runs the desktop layer against the real system: settings and autostart files, the kernel's timer
// slack, Qt's event loop and Unix sockets, plus two plain checks of window placement and launch
// order. Files live in a QTemporaryDir that each test makes for itself. Tests that wait for
// callbacks call the shared application() first, because timers and posted tasks are served only
// while qWait or qWaitFor runs the event loop. The single-instance tests pick the meeting place
// through XDG_RUNTIME_DIR and XDG_CACHE_HOME, which belong to the whole process, so a test must
// set what it depends on before it asks for the path.
QGuiApplication& application() {
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static
    // rather than locals of the first call.
    static int argc = 1;
    static char name[] = "DesktopPlatformTest";
    static char* argv[] = {name, nullptr};
    // Made on the first call and shared from then on, since a process can have only one
    // application object at a time.
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

std::filesystem::path path(const QTemporaryDir& dir, const char* name) {
    return std::filesystem::path(dir.path().toStdString()) / name;
}

TEST(QtSettingsStore, ReadsOnlyValuesOfTheAskedType) {
    QTemporaryDir dir;
    auto file = path(dir, "Sleevora.conf");
    {
        // The inner scope closes the file, and so flushes it, before the store below reads it.
        QFile ini(QString::fromStdString(file.string()));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // One key per case: "big" is no number at all, "nan" parses as one but is not finite, and
        // "yes" is a word that must not pass for true.
        ini.write("[General]\ncoverScale=0.5\ncoverSpeed=big\nmotionPaused=true\n"
                  "display=display-HDMI-1\nodd=nan\nyes=yes\n");
    }
    QtSettings settings(file);
    EXPECT_EQ(settings.number("coverScale"), 0.5);
    EXPECT_EQ(settings.number("coverSpeed"), std::nullopt);
    EXPECT_EQ(settings.number("odd"), std::nullopt);  // not a finite number
    EXPECT_EQ(settings.number("missing"), std::nullopt);
    EXPECT_EQ(settings.boolean("motionPaused"), true);
    EXPECT_EQ(settings.boolean("yes"), std::nullopt);
    EXPECT_EQ(settings.boolean("coverScale"), std::nullopt);
    EXPECT_EQ(settings.text("display"), "display-HDMI-1");

    settings.setNumber("coverSpeed", 1.0);
    settings.setBoolean("motionPaused", false);
    settings.setText("display", "a, b");  // a comma must not turn it into a list
    // The first store is still alive here, so its changes must reach a second store without
    // waiting for its destructor.
    QtSettings reread(file);
    EXPECT_EQ(reread.number("coverSpeed"), 1.0);
    EXPECT_EQ(reread.boolean("motionPaused"), false);
    EXPECT_EQ(reread.text("display"), "a, b");
}

TEST(QtSettingsStore, SaysWhileWritesCannotBeKept) {
    QTemporaryDir dir;
    // The settings folder's place is taken by a file: nothing can be written under it.
    auto folder = path(dir, "Sleevora");
    { QFile(QString::fromStdString(folder.string())).open(QIODevice::WriteOnly); }
    QtSettings settings(folder / "Sleevora.conf");
    // The blocked folder goes unnoticed until a write is tried, so a fresh store still answers
    // true.
    EXPECT_TRUE(settings.keepsChanges());
    settings.setNumber("coverScale", 0.1);
    EXPECT_FALSE(settings.keepsChanges());
    settings.setBoolean("motionPaused", true);
    EXPECT_FALSE(settings.keepsChanges());

    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    // One successful write on the same store is enough to turn keepsChanges() back to true; no new
    // store is needed.
    settings.setText("display", "all");
    EXPECT_TRUE(settings.keepsChanges());
    // What was set while nothing could be written is written with it.
    QtSettings reread(folder / "Sleevora.conf");
    EXPECT_EQ(reread.text("display"), "all");
    EXPECT_EQ(reread.number("coverScale"), 0.1);
    EXPECT_EQ(reread.boolean("motionPaused"), true);
}

TEST(AutostartEntry, RegistersQuotedAndUnregisters) {
    QTemporaryDir dir;
    // The space, the dollar sign and the quotes are the characters that need quoting or escaping
    // in an Exec line.
    Autostart entry("/opt/my apps/$HOME/\"sleevora\"", path(dir, "autostart"));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(entry.setEnabled(true), std::nullopt);
    EXPECT_TRUE(entry.isEnabled());
    QFile file(QString::fromStdString(entry.entryPath().string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    // Two layers of escaping apply. Quoting the argument turns " into \" and $ into \$, then the
    // desktop file's string rules double each backslash, so the file holds \\" and \\$. The C++
    // literal doubles them once more.
    EXPECT_TRUE(text.contains("Exec=\"/opt/my apps/\\\\$HOME/\\\\\"sleevora\\\\\"\"\n")) << text.data();
    file.close();

    // An entry the desktop marked hidden does not open the app.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    EXPECT_FALSE(entry.isEnabled());

    // Disabling deletes the file even though the hidden entry already counted as not enabled.
    EXPECT_EQ(entry.setEnabled(false), std::nullopt);
    EXPECT_FALSE(QFile::exists(file.fileName()));
    EXPECT_EQ(entry.setEnabled(false), std::nullopt);  // already gone
}

TEST(AutostartEntry, ReportsAFolderItCannotWrite) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    Autostart entry("/usr/bin/sleevora", path(dir, "autostart"));
    EXPECT_NE(entry.setEnabled(true), std::nullopt);
    EXPECT_FALSE(entry.isEnabled());
}

TEST(TimerSlackActivity, LowersTheSlackWhileHeld) {
    // Read rather than assumed, because a process inherits its timer slack from its parent.
    long before = TimerSlack::current();
    TimerSlack activities;
    auto token = activities.begin("Sleevora beat animation");
    EXPECT_EQ(TimerSlack::current(), 1);
    // Dropping the token restores the old value while the TimerSlack object itself lives on.
    token.reset();
    EXPECT_EQ(TimerSlack::current(), before);
}

TEST(QtMainLoopTasks, RunOnTheGuiThreadAndStopWhenCancelled) {
    application();
    auto loop = std::make_shared<QtMainLoop>();
    std::atomic<bool> ran{false};
    std::thread::id where;
    std::thread poster([&] {
        loop->post([&] {
            where = std::this_thread::get_id();
            // Set after the thread id: the test reads the id only once it has seen this flag, so
            // the read is ordered whichever thread ran the task.
            ran = true;
        });
    });
    // The GUI thread waits here without running its event loop, so post() must return without
    // waiting for the task.
    poster.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 2000));
    EXPECT_EQ(where, std::this_thread::get_id());

    bool cancelledRan = false;
    // Cancelled before the event loop runs again. The flag is checked only at the end, long after
    // the 10 ms have passed.
    loop->postAfter(0.01, [&] { cancelledRan = true; }).cancel();
    int ticks = 0;
    auto timer = loop->repeat(1.0 / 120.0, [&] { ++ticks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 2000));
    timer.cancel();
    int stopped = ticks;
    // 60 ms is about seven periods of 8.3 ms, so a timer still alive would have moved the count.
    QTest::qWait(60);
    EXPECT_EQ(ticks, stopped);
    EXPECT_FALSE(cancelledRan);
}

TEST(QtMainLoopWakeTimer, FiresOnceAtTheLastMomentArmedAndNeverEarly) {
    application();
    QtMainLoop loop;
    QElapsedTimer since;
    std::vector<qint64> firedNs;
    // The clock starts before the timer is armed, so the measured time can exceed the delay but
    // not fall short of it.
    auto timer = loop.wakeTimer([&] { firedNs.push_back(since.nsecsElapsed()); });
    since.start();
    timer->arm(0.060);
    timer->arm(0.0201);  // moved earlier: the 60 ms wake-up is gone
    // Waits past the first 60 ms deadline too: a wake-up left over from it would add a second
    // entry.
    QTest::qWait(120);
    ASSERT_EQ(firedNs.size(), 1u);
    // 20.1 ms is deliberately not a whole number of milliseconds; a delay cut down to 20 ms could
    // fire too early and fail here.
    EXPECT_GE(firedNs[0], 20'100'000);

    timer->arm(0.010);
    timer->disarm();
    auto dropped = loop.wakeTimer([&] { firedNs.push_back(-1); });
    dropped->arm(0.010);
    dropped.reset();  // destroyed while armed: never fires
    QTest::qWait(40);
    EXPECT_EQ(firedNs.size(), 1u);
}

TEST(SingleInstanceSocket, ASecondLaunchOpensTheFirstOnesWindow) {
    application();
    QTemporaryDir runtime;
    // Must come before the first socketPath() call. QTemporaryDir creates its folder for the owner
    // alone, as a runtime folder has to be.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A dead instance's socket file is taken over.
    QFile stale(SingleInstance::socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance first;
    int opened = 0;
    ASSERT_TRUE(first.claim([&] { ++opened; }));
    std::atomic<bool> answered{false};
    // Asked from another thread, so that this one is free to run the event loop in which the first
    // instance's callback arrives.
    std::thread second([&] { answered = SingleInstance::signalRunning(SingleInstance::socketPath()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, 3000));
    second.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(QFile::permissions(SingleInstance::socketPath()) & QFileDevice::ReadOwner);
    EXPECT_FALSE(QFile::permissions(SingleInstance::socketPath()) & QFileDevice::ReadOther);
}

// Uses lstat so that a link reports itself and not its target. A missing path gives 0, which can't
// be mistaken for the 0700 expected below.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(SingleInstanceSocket, WithoutAPrivateRuntimeFolderMeetsInAPrivateCacheFolder) {
    application();
    QTemporaryDir home;
    const QString cache = home.path() + "/cache";
    const QString folder = cache + "/sleevora-instance";
    const QString runtime = home.path() + "/runtime";
    ASSERT_TRUE(QDir().mkpath(runtime));
    struct Case {
        const char* what;
        QString runtimeDir;             // empty: unset
        std::function<void()> prepare;  // what is there before
        QString expected;               // empty: nowhere to meet
    };
    const Case cases[] = {
        {"no runtime folder", "", [] {}, folder + "/sleevora.socket"},
        {"a runtime folder others may enter", runtime,
         [&] { QFile::setPermissions(runtime, QFileDevice::Permissions(0x7755)); },
         folder + "/sleevora.socket"},
        {"a private runtime folder", runtime,
         [&] { ::chmod(runtime.toLocal8Bit().constData(), 0700); }, runtime + "/sleevora.socket"},
        {"a cache folder others may enter", "",
         [&] {
             // mkpath is subject to the umask, so the wide-open mode is set separately afterwards.
             QDir().mkpath(folder);
             ::chmod(folder.toLocal8Bit().constData(), 0777);
         },
         ""},
        {"a link in its place", "",
         [&] {
             // The link's target is itself private, which leaves being a link as the only ground
             // for refusing it.
             QDir().mkpath(home.path() + "/elsewhere");
             ::chmod((home.path() + "/elsewhere").toLocal8Bit().constData(), 0700);
             QDir().mkpath(cache);
             // A failed ASSERT leaves only this lambda; the row's own check would still run.
             ASSERT_TRUE(QFile::link(home.path() + "/elsewhere", folder));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without a cache folder and with the runtime folder back at 0755, so no
        // row inherits permissions from the one before.
        QDir(cache).removeRecursively();
        QFile::remove(folder);
        ::chmod(runtime.toLocal8Bit().constData(), 0755);
        c.prepare();
        if (c.runtimeDir.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", c.runtimeDir.toUtf8());
        }
        qputenv("XDG_CACHE_HOME", cache.toUtf8());
        EXPECT_EQ(SingleInstance::socketPath().toStdString(), c.expected.toStdString());
        // In these rows prepare() does not create the folder, so socketPath() must have made it,
        // and with mode 0700.
        if (c.expected.startsWith(folder)) {
            EXPECT_EQ(modeOf(folder), 0700u);
        }
    }
    qunsetenv("XDG_CACHE_HOME");
}

TEST(SingleInstanceSocket, AListenerOfAnotherUserDoesNotEndTheLaunch) {
    application();
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) {
        GTEST_SKIP() << "needs root to listen as nobody";
    }
    QTemporaryDir runtime;
    // Open while the other user binds there, then private as a runtime folder is.
    ::chmod(runtime.path().toLocal8Bit().constData(), 0777);
    // Built before the fork, as are the ids below, so that the child need not allocate memory or
    // look up users.
    const QByteArray socketFile = (runtime.path() + "/sleevora.socket").toLocal8Bit();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: listen as nobody until killed.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketFile.constData(), sizeof(address.sun_path) - 1);
        int fd = -1;
        // The group is changed first: after setuid the child is no longer root and could not
        // change it.
        if (::setgid(gid) == 0 && ::setuid(uid) == 0 &&
            (fd = ::socket(AF_UNIX, SOCK_STREAM, 0)) >= 0 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd, 8) == 0) {
            ::chmod(socketFile.constData(), 0777);
            (void)!::write(ready[1], "r", 1);
            ::pause();
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child listens. If the child fails, its exit closes the last write end and
    // read returns 0, so the test doesn't hang.
    bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::chmod(runtime.path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

    // EXPECT rather than ASSERT from here on: the child must be killed and reaped below even when
    // a check fails.
    EXPECT_TRUE(listening);
    // The kernel completes a connection to a listening socket although the child never accepts it,
    // so a mere connection must not count as a running instance.
    EXPECT_FALSE(SingleInstance::signalRunning(SingleInstance::socketPath()));
    SingleInstance launch;
    int opened = 0;
    EXPECT_TRUE(launch.claim([&] { ++opened; }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // And it is the instance a later launch of the user reaches.
    std::atomic<bool> answered{false};
    std::thread second([&] { answered = SingleInstance::signalRunning(SingleInstance::socketPath()); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, 3000));
    second.join();
    EXPECT_TRUE(answered);
}

TEST(MenuBarWindowPlace, DropsFromTheIconInsideTheScreen) {
    const QRect area(0, 0, 1280, 772);  // a panel of 28 points at the bottom
    const QSize window(308, 400);
    // The window is centred on the icon, 4 points away, then kept inside the area. At the top: x =
    // 610 - 154 = 456, y = 24 + 4 = 28. At the bottom right: centring would give 1114, which is
    // limited to 1280 - 308 = 972, and y = 773 - 4 - 400 = 369. At the left edge a negative x
    // becomes 0.
    struct Case {
        const char* name;
        QRect icon;
        QRect expected;
    } cases[] = {
        {"panel at the bottom right", {1257, 773, 22, 26}, {972, 369, 308, 400}},
        {"panel at the top", {600, 0, 22, 24}, {456, 28, 308, 400}},
        {"icon at the left edge", {0, 0, 22, 24}, {0, 28, 308, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuBarExtra::dropDownGeometry(c.icon, window, area), c.expected);
    }
}

TEST(LaunchOrder, UpdatesStartBeforeTheModel) {
    std::vector<std::string> order;
    Launch launch{[&] { order.push_back("updates"); }, [&] { order.push_back("model"); }};
    // Both callbacks must have run by the time this returns, as the order is checked straight
    // away.
    launch.finishLaunching();
    EXPECT_EQ(order, (std::vector<std::string>{"updates", "model"}));
}

}  // namespace
}  // namespace sleevora::desktop
