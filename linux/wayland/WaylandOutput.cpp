/*
 * Collects what the compositor tells about one output, through wl_output and, where available,
 * xdg-output, into a single OutputInfo. Both listeners get the WaylandOutput as their data and
 * write into it piece by piece; done() closes a set, marks the output known and runs changed_.
 * Before the first done, info() may be only partly filled.
 */
#include "linux/wayland/WaylandOutput.h"

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace sleevora::wayland {

struct OutputEvents {
    static WaylandOutput* self(void* data) { return static_cast<WaylandOutput*>(data); }

    // Empty handlers are still needed: libwayland aborts on an event whose listener entry is null.
    static void geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                         const char*, const char*, int32_t) {}
    static void mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
                     int32_t refresh) {
        // An output may list several modes; only the current one counts. Refresh comes in
        // millihertz: 59940 becomes 59.94, and zero or less becomes 0 for unknown.
        if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
            auto& info = self(data)->info_;
            info.width = width;
            info.height = height;
            info.refreshRate = refresh > 0 ? refresh / 1000.0 : 0.0;
        }
    }
    static void done(void* data, wl_output*) {
        WaylandOutput* o = self(data);
        // wl_output's name only fills in where xdg-output gave none.
        if (o->info_.name.empty()) {
            o->info_.name = o->outputName_;
        }
        o->known_ = true;
        if (o->changed_) {
            o->changed_();
        }
    }
    static void scale(void* data, wl_output*, int32_t factor) {
        self(data)->info_.scale = factor > 0 ? factor : 1;
    }
    static void name(void* data, wl_output*, const char* text) {
        self(data)->outputName_ = text ? text : "";
    }
    static void description(void* data, wl_output*, const char* text) {
        auto& info = self(data)->info_;
        // xdg-output's description overwrites while this one only fills a gap, so xdg-output's
        // text wins in either order of arrival.
        if (info.description.empty() && text) {
            info.description = text;
        }
    }

    static void xdgPosition(void*, zxdg_output_v1*, int32_t, int32_t) {}
    static void xdgSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
    // Before version 3 the xdg-output's own "done" ends its events; wl_output's follows.
    static void xdgDone(void* data, zxdg_output_v1*) { done(data, nullptr); }
    static void xdgName(void* data, zxdg_output_v1*, const char* text) {
        self(data)->info_.name = text ? text : "";
    }
    static void xdgDescription(void* data, zxdg_output_v1*, const char* text) {
        self(data)->info_.description = text ? text : "";
    }
};

namespace {

const wl_output_listener kOutputListener = {
    &OutputEvents::geometry, &OutputEvents::mode,        &OutputEvents::done,
    &OutputEvents::scale,    &OutputEvents::name,        &OutputEvents::description,
};

const zxdg_output_v1_listener kXdgOutputListener = {
    &OutputEvents::xdgPosition, &OutputEvents::xdgSize,        &OutputEvents::xdgDone,
    &OutputEvents::xdgName,     &OutputEvents::xdgDescription,
};

}  // namespace

WaylandOutput::WaylandOutput(wl_output* output, uint32_t global, std::function<void()> changed)
    : output_(output), changed_(std::move(changed)) {
    info_.global = global;
    // The listener keeps this address, so the object must not move while the proxy lives.
    wl_output_add_listener(output_, &kOutputListener, this);
}

WaylandOutput::~WaylandOutput() {
    if (xdgOutput_) {
        zxdg_output_v1_destroy(xdgOutput_);
    }
    // Release also tells the compositor; below the version that has it, only the client's proxy
    // can be destroyed.
    if (wl_output_get_version(output_) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
        wl_output_release(output_);
    } else {
        wl_output_destroy(output_);
    }
}

void WaylandOutput::describeWith(zxdg_output_manager_v1* manager) {
    // May be called with null or repeatedly; only the first call with a manager creates the
    // xdg-output.
    if (!manager || xdgOutput_) {
        return;
    }
    xdgOutput_ = zxdg_output_manager_v1_get_xdg_output(manager, output_);
    zxdg_output_v1_add_listener(xdgOutput_, &kXdgOutputListener, this);
}

}  // namespace sleevora::wayland
