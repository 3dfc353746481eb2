#pragma once

#include "platform/ImageCodec.h"

namespace sleevora::linux_qt {

// The image codec on Qt's image readers and writers (JPEG, PNG and the other formats Qt's
// plugins read). decode() checks the byte count, then reads only the header to refuse pictures
// above the pixel limit, and refuses JPEG data cut off before its end marker, which the
// reader would otherwise fill in with grey. Reentrant: safe on any thread.
class QtImageCodec final : public platform::ImageCodec {
public:
    QtImageCodec();

    // The platform's header sniffer, and for formats it does not know, the image reader's own
    // header parsing.
    std::optional<platform::ImageHeader> sniff(std::span<const std::uint8_t> bytes) const override;
    std::optional<platform::RgbaImage> decode(std::span<const std::uint8_t> bytes) const override;
    // Read at the size whose shorter side is minSidePixels (the reader's scaled size): JPEG
    // through the decoder's own DCT scaling, which skips most of the work, other formats
    // decoded whole where their plugin cannot scale, then reduced before they are handed on.
    std::optional<platform::RgbaImage> decodeReduced(std::span<const std::uint8_t> bytes,
                                           int minSidePixels) const override;
    // quality 0 to 1 maps to the JPEG writer's 0 to 100.
    std::optional<std::vector<std::uint8_t>> encodeJpeg(const platform::RgbaImage& image,
                                                        double quality) const override;
};

}  // namespace sleevora::linux_qt
