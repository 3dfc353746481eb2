// sources: platform/ImageCodec.cpp
//
// The artwork header sniffer on arbitrary bytes: it never reads outside them, and a size it
// gives is within the pixel limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using sleevora::platform::ImageCodec;
    auto header = sleevora::platform::sniffImageHeader(std::span(data, size));
    if (header && (header->width <= 0 || header->height <= 0 ||
                   std::int64_t{header->width} * header->height > ImageCodec::kMaxPixels)) {
        __builtin_trap();
    }
    return 0;
}
