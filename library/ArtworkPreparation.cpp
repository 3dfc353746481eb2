#include "library/ArtworkPreparation.h"

#include "library/CoverImages.h"

namespace sleevora::library {

std::optional<PreparedArtwork> prepareArtwork(const platform::ImageCodec& codec,
                                              std::span<const std::uint8_t> artwork) {
    // The hash and the tint average the whole picture and the thumbnail is smaller still, so a
    // picture the decoder hands back already reduced, but no smaller than the thumbnail, gives
    // the same results at a fraction of the cost.
    auto image = codec.decodeReduced(artwork, kThumbnailSide);
    if (!image || !image->valid()) {
        return std::nullopt;
    }
    auto thumbnail = makeThumbnail(*image, kThumbnailSide, kThumbnailSide);
    if (!thumbnail) {
        return std::nullopt;
    }
    auto jpeg = encodeJpeg(codec, *thumbnail);
    if (!jpeg) {
        return std::nullopt;
    }
    return PreparedArtwork{std::move(*jpeg), differenceHash(*image), averageTint(*image)};
}

}  // namespace sleevora::library
