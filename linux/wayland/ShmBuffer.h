#pragma once

#include <QImage>
#include <QRegion>

#include <memory>

struct wl_buffer;
struct wl_shm;

namespace sleevora::wayland {

// One picture the compositor reads from shared memory: a wl_buffer over a memfd, with a
// QImage over the same bytes (premultiplied ARGB32, which is the compositor's ARGB8888 on a
// little-endian machine). Busy from its attachment until the compositor releases it.
class ShmBuffer {
public:
    // Null when the memory can't be had (the size is refused, no memfd, no mapping).
    static std::unique_ptr<ShmBuffer> create(wl_shm* shm, QSize pixels, int scale);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    QImage& image() { return image_; }
    wl_buffer* buffer() const { return buffer_; }
    bool busy() const { return busy_; }
    void setBusy() { busy_ = true; }
    // What changed on the surface since this buffer last held its picture.
    QRegion& stale() { return stale_; }

private:
    ShmBuffer() = default;
    static void released(void* data, wl_buffer* buffer);

    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
    wl_buffer* buffer_ = nullptr;
    QImage image_;
    QRegion stale_;
    bool busy_ = false;
};

}  // namespace sleevora::wayland
