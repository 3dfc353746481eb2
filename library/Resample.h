#pragma once

#include <vector>

#include "platform/ImageCodec.h"

namespace sleevora::library {

// A rectangle of a source picture in pixel units; fractional edges are allowed.
struct SourceRegion {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// Maps region of source onto width x height pixels and returns them as premultiplied RGBA
// floats (0 to 255), four per pixel, rows top first. Reductions average every source pixel
// by the area it covers, so small recompression or rescaling of the same picture moves the
// result only a little; enlargements interpolate linearly between pixel centres. Pure and
// safe on any thread. source must be valid, region inside it and the size positive.
std::vector<float> resample(const platform::RgbaImage& source, SourceRegion region, int width,
                            int height);

// The same pixels rounded to bytes (halves up, clamped to 0-255), converted a row at a time so
// that no picture of floats four times the result's size is held.
platform::RgbaImage resampleBytes(const platform::RgbaImage& source, SourceRegion region,
                                  int width, int height);

}  // namespace sleevora::library
