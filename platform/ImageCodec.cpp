/*
 * Reads a picture's size from its encoded bytes without decoding pixels. sniffImageHeader() bounds
 * the input and picks one parser by signature; the parser checks that the fields it needs are
 * present, then passes the size through sized(), which applies the pixel limits. The parsers rely
 * on the signature having been matched already.
 */
#include "platform/ImageCodec.h"

#include <cstring>

namespace sleevora::platform {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The length test comes first, so memcmp never reads past the end. strlen() measures the magic,
// which therefore cannot contain a zero byte.
bool startsWith(Bytes bytes, const char* magic, std::size_t at = 0) {
    const std::size_t n = std::strlen(magic);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
}

// The caller must ensure that at + count lies within the data, as nothing is checked here. Bytes
// 01 02 give 258.
std::uint32_t bigEndian(Bytes b, std::size_t at, int count) {
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

// Starts from the last byte, the most significant one: 01 02 gives 513. Bounds are again the
// caller's duty.
std::uint32_t littleEndian(Bytes b, std::size_t at, int count) {
    std::uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

using Size = std::optional<ImageHeader>;

Size sized(std::int64_t width, std::int64_t height) {
    // Each side alone first: two 32-bit sides could overflow the product.
    if (width <= 0 || height <= 0 || width > ImageCodec::kMaxPixels ||
        height > ImageCodec::kMaxPixels || width * height > ImageCodec::kMaxPixels) {
        return std::nullopt;
    }
    // Both sides are at most kMaxPixels here, so narrowing to int loses nothing.
    return ImageHeader{static_cast<int>(width), static_cast<int>(height)};
}

// JPEG data ends with the end-of-image marker FF D9, possibly followed by padding. Decoders
// accept data cut off earlier and fill the missing rows with grey, so such data is refused.
bool jpegIsComplete(Bytes bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == 0x00 || bytes[end - 1] == '\n' ||
                       bytes[end - 1] == '\r' || bytes[end - 1] == ' ')) {
        --end;
    }
    return end >= 2 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

// Walks the marker segments up to the first start-of-frame, which holds the size.
Size jpeg(Bytes b) {
    if (!jpegIsComplete(b)) {
        return std::nullopt;
    }
    // Skips the start-of-image marker, already matched by the caller.
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;  // markers without a length
            continue;
        }
        const std::size_t length = bigEndian(b, at + 2, 2);
        // C4, C8 and CC lie in the start-of-frame range but are not frame headers, so their
        // segments are skipped like others.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                           marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The size ends nine bytes after the marker's start: marker 2, length 2, sample
            // precision 1, height 2, width 2. Height comes before width.
            if (length < 7 || at + 9 > b.size()) {
                return std::nullopt;
            }
            return sized(bigEndian(b, at + 7, 2), bigEndian(b, at + 5, 2));
        }
        if (marker == 0xD9 || marker == 0xDA || length < 2) {
            return std::nullopt;  // image data or the end before any frame header
        }
        // The length counts its own two bytes but not the marker, so a length of 16 advances 18. A
        // jump past the end stops the loop and yields none.
        at += 2 + length;
    }
    return std::nullopt;
}

Size png(Bytes b) {
    // IHDR must be the first chunk: after the 8-byte signature and 4-byte chunk length, its type
    // is at 12, width at 16 and height at 20.
    if (b.size() < 24 || !startsWith(b, "IHDR", 12)) {
        return std::nullopt;
    }
    return sized(bigEndian(b, 16, 4), bigEndian(b, 20, 4));
}

Size gif(Bytes b) {
    if (b.size() < 10) {
        return std::nullopt;
    }
    return sized(littleEndian(b, 6, 2), littleEndian(b, 8, 2));
}

Size webp(Bytes b) {
    if (b.size() < 30) {
        return std::nullopt;
    }
    if (startsWith(b, "VP8 ", 12)) {
        // A key frame: three bytes of frame tag, the start code, then 14-bit sizes.
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) {
            return std::nullopt;
        }
        // The top two bits of each field hold a scaling hint, not part of the size.
        return sized(littleEndian(b, 26, 2) & 0x3FFF, littleEndian(b, 28, 2) & 0x3FFF);
    }
    if (startsWith(b, "VP8L", 12)) {
        if (b[20] != 0x2F) {
            return std::nullopt;
        }
        const std::uint32_t bits = littleEndian(b, 21, 4);
        // Both sides are stored minus one in 14 bits, width lowest: a field of 99 means 100
        // pixels.
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (startsWith(b, "VP8X", 12)) {
        return sized(std::int64_t{littleEndian(b, 24, 3)} + 1,
                     std::int64_t{littleEndian(b, 27, 3)} + 1);
    }
    return std::nullopt;
}

Size bmp(Bytes b) {
    if (b.size() < 26) {
        return std::nullopt;
    }
    const std::uint32_t header = littleEndian(b, 14, 4);
    // The old 12-byte header has 16-bit sides; those of 40 bytes or more have signed 32-bit ones.
    if (header == 12) {
        return sized(littleEndian(b, 18, 2), littleEndian(b, 20, 2));
    }
    if (header < 40) {
        return std::nullopt;
    }
    // The height is negative for rows stored top first.
    const auto width = static_cast<std::int32_t>(littleEndian(b, 18, 4));
    const auto height = static_cast<std::int32_t>(littleEndian(b, 22, 4));
    // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
    // bits. A negative width is left for sized() to refuse.
    const std::int64_t rows = height < 0 ? -std::int64_t{height} : std::int64_t{height};
    return sized(width, rows);
}

}  // namespace

std::optional<ImageHeader> sniffImageHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > ImageCodec::kMaxEncodedBytes) {
        return std::nullopt;
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return jpeg(bytes);
    }
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n")) {
        return png(bytes);
    }
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) {
        return gif(bytes);
    }
    // RIFF also wraps other kinds of file, so the form type at offset 8 must match too.
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8)) {
        return webp(bytes);
    }
    if (startsWith(bytes, "BM")) {
        return bmp(bytes);
    }
    return std::nullopt;
}

}  // namespace sleevora::platform
