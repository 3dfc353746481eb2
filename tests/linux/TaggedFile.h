/*
 * Builds in memory the bytes of a small tag around a picture: frame content first, then the frame
 * header, then the tag header, since each header needs the size of what follows it.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace sleevora::linux_qt::testing {

// An ID3v2.3 tag holding one front-cover picture frame: on its own, an MP3 file's tags.
inline std::vector<std::uint8_t> id3WithPicture(const std::vector<std::uint8_t>& picture) {
    std::vector<std::uint8_t> frame = {0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0};
    frame.insert(frame.end(), picture.begin(), picture.end());
    auto size = static_cast<std::uint32_t>(frame.size());
    // ID3v2.3 writes a frame's size as a plain big-endian number, without the frame header's own
    // 10 bytes.
    std::vector<std::uint8_t> tag = {'A', 'P', 'I', 'C', std::uint8_t(size >> 24),
                                     std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                                     std::uint8_t(size), 0, 0};
    tag.insert(tag.end(), frame.begin(), frame.end());
    auto body = static_cast<std::uint32_t>(tag.size());  // sync-safe: 7 bits a byte
    // 200 picture bytes give a body of 224, written as 0, 0, 1, 96.
    std::vector<std::uint8_t> out = {'I', 'D', '3', 3, 0, 0, std::uint8_t((body >> 21) & 0x7F),
                                     std::uint8_t((body >> 14) & 0x7F),
                                     std::uint8_t((body >> 7) & 0x7F), std::uint8_t(body & 0x7F)};
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

}  // namespace sleevora::linux_qt::testing
