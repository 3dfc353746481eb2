/*
 * Maps a rectangle of an RGBA picture onto a new pixel grid, treating the two axes separately.
 * axisTaps works out, for each output column and row, which run of source pixels it reads and with
 * what weights. resampleRows then builds one output row at a time from those two tables and hands
 * it to a callback. The two public functions differ only in what their callback does with a
 * finished row: copy the floats or round them to bytes.
 */
#include "library/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sleevora::library {

namespace {

// The source pixels one output pixel of an axis reads, with weights summing to 1.
struct Taps {
    // Source index that weights[0] belongs to; weights[k] applies to pixel first + k, so the
    // pixels read are always one unbroken run.
    int first = 0;
    std::vector<float> weights;
};

// Each axis picks its own method from its scale, so a picture may shrink in width while it grows
// in height. Reducing 5 pixels to 2 gives scale 2.5: output 0 covers 0 to 2.5, overlaps pixels 0,
// 1 and 2 by 1, 1 and 0.5, and ends with weights 0.4, 0.4 and 0.2.
std::vector<Taps> axisTaps(int sourceSize, double start, double extent, int outputSize) {
    std::vector<Taps> taps(static_cast<std::size_t>(outputSize));
    double scale = extent / outputSize;
    for (int i = 0; i < outputSize; ++i) {
        Taps& t = taps[static_cast<std::size_t>(i)];
        if (scale >= 1.0) {
            // Reduction: every source pixel counts by its overlap with the footprint.
            double a = std::clamp(start + i * scale, 0.0, static_cast<double>(sourceSize));
            double b = std::clamp(start + (i + 1) * scale, 0.0, static_cast<double>(sourceSize));
            // A footprint starting at the very end of the source would give lo == sourceSize; the
            // cap keeps it on the last pixel, and lo + 1 below guarantees at least one tap.
            int lo = std::min(static_cast<int>(std::floor(a)), sourceSize - 1);
            int hi = std::max(lo + 1, static_cast<int>(std::ceil(b)));
            t.first = lo;
            for (int j = lo; j < hi; ++j) {
                double overlap = std::min(b, j + 1.0) - std::max(a, static_cast<double>(j));
                t.weights.push_back(static_cast<float>(std::max(0.0, overlap)));
            }
        } else {
            // Enlargement: linear between the two nearest pixel centres.
            double centre = start + (i + 0.5) * scale - 0.5;
            double base = std::floor(centre);
            double f = centre - base;
            // Neighbours beyond the edge fall back to the edge pixel. Enlarging 4 pixels to 8,
            // output 0 has centre -0.25, so both indices clamp to 0 and one tap remains; output 1
            // has centre 0.25 and weighs pixels 0 and 1 by 0.75 and 0.25.
            int j0 = std::clamp(static_cast<int>(base), 0, sourceSize - 1);
            int j1 = std::clamp(static_cast<int>(base) + 1, 0, sourceSize - 1);
            t.first = std::min(j0, j1);
            if (j0 == j1) {
                t.weights = {1.0f};
            } else {
                t.weights = {static_cast<float>(1.0 - f), static_cast<float>(f)};
            }
        }
        float sum = 0.0f;
        for (float w : t.weights) {
            sum += w;
        }
        // No overlap at all, as when clamping left an empty footprint: take the pixel at first
        // whole rather than divide by zero.
        if (sum <= 0.0f) {
            t.weights.assign(1, 1.0f);
        } else {
            for (float& w : t.weights) {
                w /= sum;
            }
        }
    }
    return taps;
}

// The resampled rows, each handed to `take` (its index, then width x 4 floats, valid during
// the call).
template <class Take>
void resampleRows(const platform::RgbaImage& source, SourceRegion region, int width, int height,
                  Take&& take) {
    const auto columns = axisTaps(source.width, region.x, region.width, width);
    const auto rows = axisTaps(source.height, region.y, region.height, height);

    // Only the source columns some output column reads take part.
    int columnFirst = columns.front().first;
    int columnLast = columnFirst;
    for (const Taps& t : columns) {
        columnFirst = std::min(columnFirst, t.first);
        columnLast = std::max(columnLast, t.first + static_cast<int>(t.weights.size()) - 1);
    }
    // Counted in floats, four channels per column. If the columns read pixels 10 to 19, span is 40
    // and line[0] holds the red of pixel 10.
    const auto span = static_cast<std::size_t>(columnLast - columnFirst + 1) * 4;
    const auto sourceStride = static_cast<std::size_t>(source.width) * 4;
    const auto w = static_cast<std::size_t>(width);

    // Row by row: first the vertical taps into one row of floats (contiguous, so the compiler
    // vectorises it), then the horizontal taps of that row.
    std::vector<float> line(span);
    std::vector<float> row(w * 4);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const Taps& vertical = rows[y];
        // The vertical taps add into line, so what the previous output row left there must go
        // first.
        std::fill(line.begin(), line.end(), 0.0f);
        for (std::size_t k = 0; k < vertical.weights.size(); ++k) {
            const float weight = vertical.weights[k];
            const std::uint8_t* in = source.pixels.data() +
                                     (static_cast<std::size_t>(vertical.first) + k) * sourceStride +
                                     static_cast<std::size_t>(columnFirst) * 4;
            float* out = line.data();
            for (std::size_t i = 0; i < span; ++i) {
                out[i] += weight * static_cast<float>(in[i]);
            }
        }
        float* out = row.data();
        for (std::size_t x = 0; x < w; ++x) {
            const Taps& horizontal = columns[x];
            float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
            // Tap positions count from the source's left edge but line starts at columnFirst,
            // hence the subtraction.
            const float* p =
                line.data() + static_cast<std::size_t>(horizontal.first - columnFirst) * 4;
            for (float weight : horizontal.weights) {
                r += weight * p[0];
                g += weight * p[1];
                b += weight * p[2];
                a += weight * p[3];
                p += 4;
            }
            out[x * 4 + 0] = r;
            out[x * 4 + 1] = g;
            out[x * 4 + 2] = b;
            out[x * 4 + 3] = a;
        }
        take(static_cast<int>(y), out);
    }
}

}  // namespace

std::vector<float> resample(const platform::RgbaImage& source, SourceRegion region, int width,
                            int height) {
    const auto rowFloats = static_cast<std::size_t>(width) * 4;
    std::vector<float> result(rowFloats * static_cast<std::size_t>(height));
    resampleRows(source, region, width, height, [&](int y, const float* row) {
        std::copy(row, row + rowFloats, result.data() + static_cast<std::size_t>(y) * rowFloats);
    });
    return result;
}

platform::RgbaImage resampleBytes(const platform::RgbaImage& source, SourceRegion region,
                                  int width, int height) {
    platform::RgbaImage out;
    out.width = width;
    out.height = height;
    // Also the number of bytes in an output row, since each float becomes one byte.
    const auto rowFloats = static_cast<std::size_t>(width) * 4;
    out.pixels.resize(rowFloats * static_cast<std::size_t>(height));
    resampleRows(source, region, width, height, [&](int y, const float* row) {
        std::uint8_t* bytes = out.pixels.data() + static_cast<std::size_t>(y) * rowFloats;
        std::transform(row, row + rowFloats, bytes, [](float v) {
            // The cast truncates, so adding 0.5 first rounds: 127.5 becomes 128 and 127.4 becomes
            // 127. The clamp comes before the cast because 255 + 0.5 would otherwise be out of
            // range for rounding inputs slightly above 255.
            return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
        });
    });
    return out;
}

}  // namespace sleevora::library
