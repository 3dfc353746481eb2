/*
 * Merges several on/off sources, two D-Bus screen savers and the X server's own, into one asleep
 * state. Bus answers, bus signals, owner changes and X events all end in set(), which stores the
 * one flag and calls the callback when the combined state has changed. For each source the
 * constructor subscribes first and asks for the current state second, so a change in between is
 * not missed. A source that is absent keeps its flag at false and has no say.
 */
#include "linux/ScreenSleepWatch.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include "linux/X11Xcb.h"

namespace sleevora::linux_qt {

namespace {

// A screen saver that does not answer at once is taken as off until it says otherwise.
constexpr int kAskTimeoutMs = 2000;

// The off and disabled states both count as awake.
bool savesScreen(std::uint8_t state) {
    return state == XCB_SCREENSAVER_STATE_ON || state == XCB_SCREENSAVER_STATE_CYCLE;
}

}  // namespace

ScreenSleepWatch::ScreenSleepWatch(Sources sources, std::function<void(bool)> changed,
                                   QDBusConnection bus, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), bus_(std::move(bus)) {
    if (sources.sessionBus && bus_.isConnected()) {
        owners_ = new QDBusServiceWatcher(this);
        owners_->setConnection(bus_);
        owners_->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        for (Saver& saver : savers_) {
            // Naming the service makes the bus deliver only what its current owner sends;
            // any path, since savers publish the same object under more than one.
            bus_.connect(saver.service, QString(), saver.service, "ActiveChanged", this,
                         SLOT(onActiveChanged(QDBusMessage)));
            owners_->addWatchedService(saver.service);
            ask(saver);
        }
        connect(owners_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString& service, const QString&, const QString& newOwner) {
                    // The old owner's state is dropped before the new one is asked, so a saver
                    // that crashed while active does not hold the screen asleep. An empty new
                    // owner means that the name is free and there is nobody to ask.
                    for (Saver& saver : savers_) {
                        if (service == saver.service) {
                            set(saver.active, false);
                            if (!newOwner.isEmpty()) {
                                ask(saver);
                            }
                        }
                    }
                });
    }

    xcb_connection_t* c = sources.xServer ? xcb::connection() : nullptr;
    if (!c) {
        return;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_screensaver_id);
    if (!extension || !extension->present) {
        return;
    }
    xcb_window_t root = xcb::rootWindow(c);
    xcb_screensaver_select_input(c, root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    xcb::Reply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr));
    // The server hands out event numbers per extension at run time, so the number to look for is
    // the extension's base plus the notify offset. It is set before the filter goes in, since the
    // filter compares against it.
    xSaverNotify_ = static_cast<std::uint8_t>(extension->first_event + XCB_SCREENSAVER_NOTIFY);
    QCoreApplication::instance()->installNativeEventFilter(this);
    // If the X saver is already on, the callback runs here, before the constructor has returned.
    // D-Bus answers come later, from the event loop.
    if (info) {
        set(xSaverOn_, savesScreen(info->state));
    }
}

ScreenSleepWatch::~ScreenSleepWatch() {
    // The D-Bus signal hooks go with this object; the event filter is taken out here.
    if (xSaverNotify_ && QCoreApplication::instance()) {
        // Reached only when the constructor installed the filter, as xSaverNotify_ stays 0
        // otherwise.
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool ScreenSleepWatch::asleep() const {
    bool any = xSaverOn_;
    for (const Saver& saver : savers_) {
        any = any || saver.active;
    }
    return any;
}

// Sends GetActive and returns; the answer arrives through the event loop. The watcher is a child
// of this object, so no answer comes in after destruction, and the captured saver is an element of
// savers_, which lives as long.
void ScreenSleepWatch::ask(Saver& saver) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(saver.service, saver.path, saver.service, "GetActive");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kAskTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, &saver](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<bool> reply = *w;
                w->deleteLater();
                // On an error or a timeout the flag stays as it is: false, unless a signal has set
                // it since the call.
                if (!reply.isError()) {
                    set(saver.active, reply.value());
                }
            });
}

void ScreenSleepWatch::onActiveChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // toBool() would convert other types too, so anything but a real bool is ignored.
    if (arguments.isEmpty() || arguments.front().metaType() != QMetaType::fromType<bool>()) {
        return;
    }
    for (Saver& saver : savers_) {
        if (message.interface() == QLatin1String(saver.service)) {
            set(saver.active, arguments.front().toBool());
        }
    }
}

// `source` is one of this object's own flags, so asleep() already sees the new value. With one
// saver active, a second turning on calls nothing, and neither does the first turning off; only
// the last one turning off reports false.
void ScreenSleepWatch::set(bool& source, bool value) {
    source = value;
    bool now = asleep();
    if (now != reported_) {
        // Stored before the call, so a set() made from inside the callback compares with the value
        // just reported.
        reported_ = now;
        if (changed_) {
            changed_(now);
        }
    }
}

bool ScreenSleepWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & 0x7F) == xSaverNotify_) {
        auto* notify = reinterpret_cast<xcb_screensaver_notify_event_t*>(event);
        set(xSaverOn_, savesScreen(notify->state));
    }
    // False lets Qt and other filters handle the event as well.
    return false;
}

}  // namespace sleevora::linux_qt
