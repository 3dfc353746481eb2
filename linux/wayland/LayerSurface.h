#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/wayland/ShmBuffer.h"

struct wl_callback;
struct wl_output;
struct wl_surface;
struct zwlr_layer_surface_v1;

namespace sleevora::wayland {

class WaylandConnection;

// One layer-shell surface covering one output below every window: the bottom layer (above
// the wallpaper's background layer), anchored to all four edges, an exclusive zone of -1 (no
// panel moves it, it moves nothing), no keyboard, and an empty input region, so every click
// and scroll reaches what lies beneath. Drawn into shared-memory buffers: each picture is
// committed with the damage of what changed since the last one, and the next waits for the
// compositor's frame callback. GUI (main) thread only; lives shorter than its connection.
class LayerSurface {
public:
    struct Handlers {
        std::function<void()> configured;  // a (new) size to draw at
        std::function<void()> frameDone;   // the compositor is ready for another picture
        std::function<void()> closed;      // the compositor took the surface away
    };

    LayerSurface(WaylandConnection& connection, wl_output* output, int scale,
                 const std::string& nameSpace, Handlers handlers);
    ~LayerSurface();
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;

    // The size the compositor gave, in surface coordinates; empty until configured.
    QSize size() const { return size_; }
    int scale() const { return scale_; }
    bool closed() const { return closed_; }
    // A picture of the current size is on the surface.
    bool shown() const { return front_ != nullptr; }
    // Configured, open, and no picture waiting for its frame callback.
    bool canDraw() const;
    // A free buffer holding the last committed picture, to draw the next one into; null when
    // none is free (one comes back with the next frame callback) or memory ran out.
    QImage* beginPicture();
    // Commits the picture drawn since beginPicture(), damaging only `changed` (buffer
    // pixels; everything for the surface's first picture or size).
    void commitPicture(const QRegion& changed);

private:
    friend struct LayerSurfaceEvents;
    ShmBuffer* freeBuffer();

    WaylandConnection& connection_;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    wl_callback* frame_ = nullptr;
    Handlers handlers_;
    QSize size_;
    int scale_;
    bool closed_ = false;
    std::vector<std::unique_ptr<ShmBuffer>> buffers_;
    ShmBuffer* front_ = nullptr;    // the last committed picture
    ShmBuffer* drawing_ = nullptr;  // the buffer between beginPicture and commitPicture
};

}  // namespace sleevora::wayland
