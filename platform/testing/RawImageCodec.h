#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/ImageCodec.h"

namespace sleevora::platform::testing {

// A std-only codec for core tests. Its one format is "RAWI", the width and the height as
// little-endian 32-bit numbers, then the RGBA bytes; "JPEG" encoding writes that same format
// losslessly, so what a test stores it reads back exactly. It applies the same size limits as
// the real codec, checked on the header before the pixels are read.
//
//     RawImageCodec codec;
//     auto bytes = RawImageCodec::encode(picture);
//     codec.failEncode = true;  // the next encodeJpeg gives none
//     codec.decodes.load();     // how many decodes ran
class RawImageCodec final : public ImageCodec {
public:
    static std::vector<std::uint8_t> encode(const RgbaImage& image) {
        std::vector<std::uint8_t> out{'R', 'A', 'W', 'I'};
        auto put = [&out](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
        };
        put(static_cast<std::uint32_t>(image.width));
        put(static_cast<std::uint32_t>(image.height));
        out.insert(out.end(), image.pixels.begin(), image.pixels.end());
        return out;
    }

    // The header, checked against the byte count; no pixel is read.
    std::optional<ImageHeader> sniff(std::span<const std::uint8_t> bytes) const override {
        if (bytes.size() < 12 || bytes.size() > kMaxEncodedBytes ||
            std::memcmp(bytes.data(), "RAWI", 4) != 0) {
            return std::nullopt;
        }
        auto get = [&bytes](std::size_t at) {
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
            }
            return v;
        };
        std::int64_t w = get(4);
        std::int64_t h = get(8);
        if (w <= 0 || h <= 0 || w * h > kMaxPixels ||
            bytes.size() - 12 != static_cast<std::size_t>(w * h * 4)) {
            return std::nullopt;
        }
        return ImageHeader{static_cast<int>(w), static_cast<int>(h)};
    }

    std::optional<RgbaImage> decode(std::span<const std::uint8_t> bytes) const override {
        decodes.fetch_add(1);
        auto header = sniff(bytes);
        if (!header) {
            return std::nullopt;
        }
        RgbaImage image;
        image.width = header->width;
        image.height = header->height;
        image.pixels.assign(bytes.begin() + 12, bytes.end());
        return image;
    }

    std::optional<std::vector<std::uint8_t>> encodeJpeg(const RgbaImage& image,
                                                        double quality) const override {
        lastQuality.store(quality);
        if (failEncode.load() || !image.valid()) {
            return std::nullopt;
        }
        return encode(image);
    }

    std::atomic<bool> failEncode{false};
    mutable std::atomic<int> decodes{0};  // calls of decode()
    mutable std::atomic<double> lastQuality{-1.0};
};

}  // namespace sleevora::platform::testing
