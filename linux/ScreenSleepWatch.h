#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class QDBusServiceWatcher;

namespace sleevora::linux_qt {

// Whether the screen sleeps: blanked, or locked behind the session's screen saver. Follows
//  - the screen savers a session offers on its D-Bus session bus, org.freedesktop.ScreenSaver
//    (KDE and most desktops) and org.gnome.ScreenSaver (GNOME): each one's ActiveChanged
//    signal, taken only from the name's current owner, and its GetActive answer when the
//    watch starts or the name gets a new owner; a saver that leaves the bus stops counting;
//  - on an X server of the session's own (not XWayland, whose saver knows nothing of the
//    compositor's screen), the server's screen saver, which also comes on when DPMS turns
//    the monitor off (MIT-SCREEN-SAVER).
// The screen sleeps while any of them says so; `changed` hears each change of that, never
// the same value twice. Nothing is ever waited for. GUI thread only.
class ScreenSleepWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    struct Sources {
        bool sessionBus = true;
        bool xServer = false;  // Qt runs on xcb against the session's own X server
    };

    ScreenSleepWatch(Sources sources, std::function<void(bool asleep)> changed,
                     QDBusConnection bus = QDBusConnection::sessionBus(),
                     QObject* parent = nullptr);
    ~ScreenSleepWatch() override;

    bool asleep() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private Q_SLOTS:
    void onActiveChanged(const QDBusMessage& message);

private:
    struct Saver {
        const char* service;
        const char* path;
        bool active = false;
    };
    void ask(Saver& saver);
    void set(bool& source, bool value);

    std::function<void(bool)> changed_;
    QDBusConnection bus_;
    std::array<Saver, 2> savers_{{{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                                  {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}}};
    QDBusServiceWatcher* owners_ = nullptr;
    bool xSaverOn_ = false;
    std::uint8_t xSaverNotify_ = 0;  // 0: not watching the X server's saver
    bool reported_ = false;
};

}  // namespace sleevora::linux_qt
