/*
 * Shows pictures on a layer-shell surface and keeps a few shared-memory buffers in step with each
 * other. The constructor commits without a picture, and the configure event that answers brings
 * the size. From then on beginPicture() picks a free buffer and brings it up to the last picture,
 * and commitPicture() attaches it, notes its damage as stale in the other buffers and asks for a
 * frame callback. Until that callback arrives canDraw() stays false, so one picture is on its way
 * at a time.
 */
#include "linux/wayland/LayerSurface.h"

#include <cstring>

#include <wayland-client.h>

#include "linux/wayland/WaylandConnection.h"
#include "linux/wayland/LayerShellProtocol.h"

namespace sleevora::wayland {

namespace {

// Two pictures normally suffice (one shown, one drawn); a third covers a compositor that
// holds a released picture a little longer.
constexpr std::size_t kMaxBuffers = 3;

// Both pictures have one size and format: rows of the region are copied as they are.
void copyRegion(const QImage& from, QImage& to, const QRegion& region) {
    // Clipping to the picture keeps the copy inside each row; pixels are four bytes wide.
    const QRect all = to.rect();
    for (const QRect& area : region) {
        const QRect r = area.intersected(all);
        const auto bytes = static_cast<std::size_t>(r.width()) * 4;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::memcpy(to.scanLine(y) + r.x() * 4, from.constScanLine(y) + r.x() * 4, bytes);
        }
    }
}

}  // namespace

// The compositor's events, each given the LayerSurface as its data pointer. State is updated
// before a handler is called, so the handler may already ask canDraw() or draw.
struct LayerSurfaceEvents {
    static void configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial,
                          uint32_t width, uint32_t height) {
        auto* self = static_cast<LayerSurface*>(data);
        // The protocol wants the acknowledgement before the commit that answers it, and the
        // configured handler below may draw and commit.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        QSize size(static_cast<int>(width), static_cast<int>(height));
        // Buffers of the old size are useless, and front_ and drawing_ point into them, so all go
        // together. A picture begun before this is dropped: commitPicture() then finds no drawing_
        // and returns. A configure that repeats the size keeps everything.
        if (size != self->size_) {
            self->size_ = size;
            self->buffers_.clear();
            self->front_ = nullptr;
            self->drawing_ = nullptr;
        }
        if (self->handlers_.configured) {
            self->handlers_.configured();
        }
    }
    static void closed(void* data, zwlr_layer_surface_v1*) {
        auto* self = static_cast<LayerSurface*>(data);
        self->closed_ = true;
        if (self->handlers_.closed) {
            self->handlers_.closed();
        }
    }
    static void frameDone(void* data, wl_callback* callback, uint32_t) {
        auto* self = static_cast<LayerSurface*>(data);
        wl_callback_destroy(callback);
        // Cleared before the handler runs, since canDraw() refuses while a callback is pending.
        self->frame_ = nullptr;
        if (self->handlers_.frameDone) {
            self->handlers_.frameDone();
        }
    }
};

namespace {

const zwlr_layer_surface_v1_listener kLayerListener = {&LayerSurfaceEvents::configure,
                                                       &LayerSurfaceEvents::closed};
const wl_callback_listener kFrameListener = {&LayerSurfaceEvents::frameDone};

}  // namespace

LayerSurface::LayerSurface(WaylandConnection& connection, wl_output* output, int scale,
                           const std::string& nameSpace, Handlers handlers)
    : connection_(connection), handlers_(std::move(handlers)), scale_(scale > 0 ? scale : 1) {
    surface_ = wl_compositor_create_surface(connection_.compositor());
    layer_ = zwlr_layer_shell_v1_get_layer_surface(connection_.layerShell(), surface_, output,
                                                   ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM,
                                                   nameSpace.c_str());
    zwlr_layer_surface_v1_add_listener(layer_, &kLayerListener, this);
    zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                 ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                 ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                 ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Zero leaves both dimensions to the compositor, which the protocol allows only with opposite
    // edges anchored, as above.
    zwlr_layer_surface_v1_set_size(layer_, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_region* nothing = wl_compositor_create_region(connection_.compositor());
    wl_surface_set_input_region(surface_, nothing);
    // The surface took a copy of the region, so it can go at once.
    wl_region_destroy(nothing);
    if (wl_compositor_get_version(connection_.compositor()) >=
        WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
        wl_surface_set_buffer_scale(surface_, scale_);
    } else {
        // Falling back to 1 keeps buffer sizes equal to the surface size, as the compositor will
        // assume.
        scale_ = 1;
    }
    // A first commit without a picture asks for the size.
    wl_surface_commit(surface_);
    connection_.flush();
}

LayerSurface::~LayerSurface() {
    // A callback still pending would otherwise call frameDone() with a dangling pointer. The layer
    // role goes before the surface it belongs to.
    if (frame_) {
        wl_callback_destroy(frame_);
    }
    zwlr_layer_surface_v1_destroy(layer_);
    wl_surface_destroy(surface_);
    buffers_.clear();
    connection_.flush();
}

bool LayerSurface::canDraw() const {
    return !closed_ && !size_.isEmpty() && frame_ == nullptr && connection_.alive();
}

ShmBuffer* LayerSurface::freeBuffer() {
    // A picture the compositor already let go of holds the last one as it stands: the next
    // is drawn over it, and the renderer keeps drawing into the same picture.
    if (front_ && !front_->busy()) {
        return front_;
    }
    for (auto& buffer : buffers_) {
        if (!buffer->busy() && buffer.get() != front_) {
            return buffer.get();
        }
    }
    if (buffers_.size() >= kMaxBuffers) {
        return nullptr;
    }
    auto buffer = ShmBuffer::create(connection_.shm(), size_ * scale_, scale_);
    if (!buffer) {
        return nullptr;
    }
    // A new buffer starts as the whole last picture.
    QRect all(QPoint(0, 0), size_ * scale_);
    // With a last picture, all of it is marked stale and beginPicture() copies it in. Without one
    // there is nothing to copy, so the buffer is cleared to transparent instead.
    buffer->stale() = front_ ? QRegion(all) : QRegion();
    if (!front_) {
        buffer->image().fill(Qt::transparent);
    }
    buffers_.push_back(std::move(buffer));
    return buffers_.back().get();
}

QImage* LayerSurface::beginPicture() {
    if (!canDraw()) {
        return nullptr;
    }
    drawing_ = freeBuffer();
    if (!drawing_) {
        return nullptr;
    }
    // Only what this buffer missed is copied. The front buffer itself has nothing stale, because
    // commitPicture() adds damage to the others alone.
    if (front_ && !drawing_->stale().isEmpty()) {
        copyRegion(front_->image(), drawing_->image(), drawing_->stale());
    }
    drawing_->stale() = QRegion();
    return &drawing_->image();
}

void LayerSurface::commitPicture(const QRegion& changed) {
    if (!drawing_) {
        return;
    }
    ShmBuffer* picture = drawing_;
    drawing_ = nullptr;
    const QRect all(QPoint(0, 0), size_ * scale_);
    const QRegion damage = front_ ? changed.intersected(all) : QRegion(all);
    for (auto& buffer : buffers_) {
        if (buffer.get() != picture) {
            // Stale regions add up over commits: a buffer that sat out two pictures gets the
            // damage of both before it is drawn into again.
            buffer->stale() += damage;
        }
    }
    front_ = picture;
    picture->setBusy();
    // A spare picture the compositor has let go of is given back: where the compositor lets
    // go of each one before the next is due, one picture's memory is all the stage keeps.
    std::erase_if(buffers_, [picture](const auto& b) { return b.get() != picture && !b->busy(); });
    wl_surface_attach(surface_, picture->buffer(), 0, 0);
    const bool inBufferPixels =
        wl_surface_get_version(surface_) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    for (const QRect& r : damage) {
        if (inBufferPixels) {
            wl_surface_damage_buffer(surface_, r.x(), r.y(), r.width(), r.height());
        } else {
            // Older surfaces take damage in surface units, so the origin rounds down, the size
            // rounds up, and one unit is added for the shift. At scale 2, pixels 3 to 6 give x 1
            // and width 3, covering pixels 2 to 7; without the extra unit pixel 6 would be missed.
            wl_surface_damage(surface_, r.x() / scale_, r.y() / scale_,
                              (r.width() + scale_ - 1) / scale_ + 1,
                              (r.height() + scale_ - 1) / scale_ + 1);
        }
    }
    // Requested before the commit because the callback belongs to the commit that follows it.
    frame_ = wl_surface_frame(surface_);
    wl_callback_add_listener(frame_, &kFrameListener, this);
    wl_surface_commit(surface_);
    connection_.flush();
}

}  // namespace sleevora::wayland
