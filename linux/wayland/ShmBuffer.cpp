/*
 * Makes one block of shared memory serve both as a QImage to draw into and as the wl_buffer the
 * compositor reads. A buffer marked busy when it is committed becomes free again when the
 * compositor's release event reaches released().
 */
#include "linux/wayland/ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <limits>

namespace sleevora::wayland {

void ShmBuffer::released(void* data, wl_buffer* /*buffer*/) {
    static_cast<ShmBuffer*>(data)->busy_ = false;
}

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, QSize pixels, int scale) {
    // The cap keeps the sums in range: 16384 x 16384 pixels of four bytes are 1 GiB, which fits
    // the int32_t a pool's size is given in.
    if (!shm || pixels.isEmpty() || pixels.width() > 16384 || pixels.height() > 16384) {
        return nullptr;
    }
    const int stride = pixels.width() * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(pixels.height());
    if (bytes > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return nullptr;
    }
    int fd = memfd_create("sleevora-stage", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(bytes));
    std::unique_ptr<ShmBuffer> out(new ShmBuffer());
    out->memory_ = memory;
    out->bytes_ = bytes;
    out->buffer_ = wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), stride,
                                             WL_SHM_FORMAT_ARGB8888);
    // The wl_buffer keeps the pool's memory in use and the mapping outlives its descriptor, so
    // neither is needed further.
    wl_shm_pool_destroy(pool);
    close(fd);
    static const wl_buffer_listener listener = {&ShmBuffer::released};
    // The listener keeps the object's raw address, which stays the same when the unique_ptr is
    // moved.
    wl_buffer_add_listener(out->buffer_, &listener, out.get());
    out->image_ = QImage(static_cast<uchar*>(memory), pixels.width(), pixels.height(), stride,
                         QImage::Format_ARGB32_Premultiplied);
    out->image_.setDevicePixelRatio(scale);
    return out;
}

ShmBuffer::~ShmBuffer() {
    // The image only borrows the mapping, so it lets go before munmap.
    image_ = QImage();
    if (buffer_) {
        wl_buffer_destroy(buffer_);
    }
    if (memory_) {
        munmap(memory_, bytes_);
    }
}

}  // namespace sleevora::wayland
