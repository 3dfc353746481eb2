/*
 * Watches the X events Qt receives for changes that concern a desktop-level window. The
 * constructor asks the server for the events and installs the filter. From there, background and
 * compositor changes start a timer whose end calls the matching handler, while a reparented window
 * or a reshaped frame is dealt with at once. windows_ holds the windows to keep click-through, and
 * frames_ is derived from it by reframe and consulted on shape events.
 */
#include "linux/X11DesktopEvents.h"

#include <QCoreApplication>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>

#include "linux/X11Desktop.h"
#include "linux/X11Xcb.h"

namespace sleevora::linux_qt {

namespace {

// A background setter may still be drawing its new picture when it announces it; a
// compositing manager takes its selection a moment before it redirects the screen.
constexpr int kBackgroundSettleMs = 50;
constexpr int kCompositorSettleMs = 150;

// The server assigns extension event numbers at run time. Zero can mean "not present" because
// extension events are numbered from 64 up.
std::uint8_t firstEvent(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present ? data->first_event : 0;
}

}  // namespace

X11DesktopEvents::X11DesktopEvents(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {
    // Starting a single-shot timer that is already running begins its wait again, so a burst of
    // events ends in one handler call, after the last of them.
    for (auto [timer, ms] : {std::pair{&backgroundSettle_, kBackgroundSettleMs},
                             std::pair{&compositorSettle_, kCompositorSettleMs}}) {
        timer->setSingleShot(true);
        timer->setInterval(ms);
    }
    connect(&backgroundSettle_, &QTimer::timeout, this, [this] {
        if (handlers_.backgroundChanged) {
            handlers_.backgroundChanged();
        }
    });
    connect(&compositorSettle_, &QTimer::timeout, this, [this] {
        if (handlers_.compositorChanged) {
            handlers_.compositorChanged();
        }
    });

    xcb_connection_t* c = xcb::connection();
    if (!c) {
        return;
    }
    rootPixmapAtom_ = xcb::atom(c, "_XROOTPMAP_ID");
    setrootPixmapAtom_ = xcb::atom(c, "ESETROOT_PMAP_ID");
    compositorAtom_ = xcb::atom(c, "_NET_WM_CM_S0");
    xcb_window_t root = xcb::rootWindow(c);
    // Event masks are per client: add property changes to what Qt already selected on the
    // root window instead of replacing it.
    xcb::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr));
    uint32_t mask = (attributes ? attributes->your_event_mask : 0) |
                    XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);

    if (std::uint8_t xfixes = firstEvent(c, &xcb_xfixes_id)) {
        // XFixes expects a client to state its version before other requests. The answer is not
        // needed, so it is discarded instead of being left in the queue.
        xcb_discard_reply(c, xcb_xfixes_query_version(c, 1, 0).sequence);
        xcb_xfixes_select_selection_input(
            c, root, compositorAtom_,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        selectionNotify_ = static_cast<std::uint8_t>(xfixes + XCB_XFIXES_SELECTION_NOTIFY);
    }
    if (std::uint8_t shape = firstEvent(c, &xcb_shape_id)) {
        shapeNotify_ = static_cast<std::uint8_t>(shape + XCB_SHAPE_NOTIFY);
    }
    xcb_flush(c);
    // Having a connection implies a live application object, so instance() is not null here. The
    // destructor may run after the application has gone and has to test for it.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11DesktopEvents::~X11DesktopEvents() {
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

// Only records the window: its frames enter frames_ at the next reframe, either called directly or
// set off by a reparent event.
void X11DesktopEvents::keepClickThrough(QWindow& window) {
    windows_.emplace_back(&window);
}

// Both lists go together; frames left behind would go on having their input shape emptied.
void X11DesktopEvents::forgetWindows() {
    windows_.clear();
    frames_.clear();
}

// Gathers the frames of all kept windows, not just this one, because frames_ does not record which
// window a frame belongs to. Only the given window is settled again.
void X11DesktopEvents::reframe(QWindow& window) {
    xcb_connection_t* c = xcb::connection();
    if (!c) {
        return;
    }
    // Frames of earlier managers are gone; gather the current ones of every window kept.
    frames_.clear();
    for (const auto& kept : windows_) {
        if (kept && kept->handle()) {
            auto frames = xcb::framesAround(c, static_cast<xcb_window_t>(kept->winId()));
            frames_.insert(frames_.end(), frames.begin(), frames.end());
        }
    }
    // Shape events are requested before settle empties the shapes, so a manager that reshapes the
    // frame afterwards does not go unnoticed.
    if (shapeNotify_) {
        for (xcb_window_t frame : frames_) {
            xcb_shape_select_input(c, frame, 1);
        }
    }
    X11Desktop::settle(window);
}

bool X11DesktopEvents::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_PROPERTY_NOTIFY) {
        auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (property->atom == rootPixmapAtom_ || property->atom == setrootPixmapAtom_) {
            backgroundSettle_.start();
        }
    } else if (type == XCB_REPARENT_NOTIFY) {
        auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        for (const auto& kept : windows_) {
            // winId() would create a native window for one that has none, so handle() is tested
            // first.
            if (kept && kept->handle() && kept->winId() == reparent->window) {
                reframe(*kept);
                break;
            }
        }
    } else if (selectionNotify_ && type == selectionNotify_) {
        auto* selection = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (selection->selection == compositorAtom_) {
            compositorSettle_.start();
        }
    } else if (shapeNotify_ && type == shapeNotify_) {
        // A manager that reshapes its frame (on a resize, or when it starts managing the
        // window) may give the frame its full input shape back.
        auto* shape = reinterpret_cast<xcb_shape_notify_event_t*>(event);
        // Emptying a shape raises a shape event too. This test stops the loop: a frame set back to
        // 800 by 600 is emptied, and the event that follows, with extents of 0 by 0, is ignored.
        bool clickable = shape->extents_width > 0 && shape->extents_height > 0;
        if (shape->shape_kind == XCB_SHAPE_SK_INPUT && clickable &&
            std::find(frames_.begin(), frames_.end(), shape->affected_window) != frames_.end()) {
            if (xcb_connection_t* c = xcb::connection()) {
                xcb::clearInputShapes(c, {shape->affected_window});
            }
        }
    }
    // The events are only observed; false lets Qt go on to handle them as usual.
    return false;
}

}  // namespace sleevora::linux_qt
