#include "rhythm/LaggedSums.h"

#include "audio/WideVectors.h"

namespace sleevora::rhythm {

namespace {

constexpr std::size_t kChannels = 4;

// The running sums of one lag. Locals rather than arrays so that they stay in registers.
struct Sums {
    double e0 = 0, e1 = 0, e2 = 0, e3 = 0, o0 = 0, o1 = 0, o2 = 0, o3 = 0;

    // Frames j and j + 1: `a` at the later frame of each product, `b` at the earlier.
    void addPair(const double* a, const double* b) {
        e0 += a[0] * b[0];
        e1 += a[1] * b[1];
        e2 += a[2] * b[2];
        e3 += a[3] * b[3];
        o0 += a[4] * b[4];
        o1 += a[5] * b[5];
        o2 += a[6] * b[6];
        o3 += a[7] * b[7];
    }

    // The `left` frames from here on, pairs first and then a single even frame.
    void finish(const double* a, const double* b, std::size_t left) {
        std::size_t j = 0;
        for (; j + 1 < left; j += 2, a += 2 * kChannels, b += 2 * kChannels) {
            addPair(a, b);
        }
        if (j < left) {
            e0 += a[0] * b[0];
            e1 += a[1] * b[1];
            e2 += a[2] * b[2];
            e3 += a[3] * b[3];
        }
    }

    LaggedSums result() const { return {{e0, e1, e2, e3}, {o0, o1, o2, o3}}; }
};

}  // namespace

// Three lags share one pass over the frames (the loads of the older frame serve all three).
void laggedSumsPortable(const double* r, std::size_t frames, int maxLag, LaggedSums* out) {
    int l = 0;
    for (; l + 2 <= maxLag; l += 3) {
        const auto ul = static_cast<std::size_t>(l);
        Sums x;
        Sums y;
        Sums z;
        const std::size_t count = frames - ul;  // frames of lag l; each next lag has one fewer
        const double* a = r + ul * kChannels;
        const double* b = r;
        std::size_t j = 0;
        for (; j + 3 < count; j += 2, a += 2 * kChannels, b += 2 * kChannels) {
            x.addPair(a, b);
            y.addPair(a + kChannels, b);
            z.addPair(a + 2 * kChannels, b);
        }
        x.finish(a, b, count - j);
        y.finish(a + kChannels, b, count - 1 - j);
        z.finish(a + 2 * kChannels, b, count - 2 - j);
        out[ul] = x.result();
        out[ul + 1] = y.result();
        out[ul + 2] = z.result();
    }
    for (; l <= maxLag; ++l) {
        const auto ul = static_cast<std::size_t>(l);
        Sums x;
        x.finish(r + ul * kChannels, r, frames - ul);
        out[ul] = x.result();
    }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define SLEEVORA_WIDE_LAGGED_SUMS 1

// One frame's four channels.
typedef double Frame __attribute__((vector_size(32), aligned(8), may_alias));

[[gnu::target("avx2")]] inline Frame frameAt(const double* r, std::size_t j) {
    return *reinterpret_cast<const Frame*>(r + j * kChannels);
}

[[gnu::target("avx2")]] inline void store(const Frame& even, const Frame& odd,
                                           LaggedSums& out) {
    for (std::size_t c = 0; c < kChannels; ++c) {
        out.even[c] = even[c];
        out.odd[c] = odd[c];
    }
}

// One lag's frames from j on, pairs first and then a single even frame, as Sums::finish.
[[gnu::target("avx2")]] inline void finishWide(const double* r, std::size_t lag, std::size_t j,
                                               std::size_t count, Frame& even, Frame& odd) {
    for (; j + 1 < count; j += 2) {
        even += frameAt(r, j + lag) * frameAt(r, j);
        odd += frameAt(r, j + 1 + lag) * frameAt(r, j + 1);
    }
    if (j < count) {
        even += frameAt(r, j + lag) * frameAt(r, j);
    }
}

// Four channels in one vector and four lags in one pass: each lane's sums are those of the
// narrow form, product for product. No fused multiply-add: the target names none.
[[gnu::target("avx2")]] void laggedSumsWide(const double* r, std::size_t frames, int maxLag,
                                             LaggedSums* out) {
    constexpr std::size_t kLags = 4;
    std::size_t l = 0;
    const auto lags = static_cast<std::size_t>(maxLag) + 1;
    for (; l + kLags <= lags; l += kLags) {
        // Named locals, not arrays, so that all eight sums stay in registers.
        Frame e0 = {}, e1 = {}, e2 = {}, e3 = {};
        Frame o0 = {}, o1 = {}, o2 = {}, o3 = {};
        const std::size_t count = frames - l;  // frames of lag l; each next lag has one fewer
        std::size_t j = 0;
        for (; j + kLags < count; j += 2) {
            const Frame b0 = frameAt(r, j);
            const Frame b1 = frameAt(r, j + 1);
            const Frame a0 = frameAt(r, j + l);
            const Frame a1 = frameAt(r, j + l + 1);
            const Frame a2 = frameAt(r, j + l + 2);
            const Frame a3 = frameAt(r, j + l + 3);
            const Frame a4 = frameAt(r, j + l + 4);
            e0 += a0 * b0;
            o0 += a1 * b1;
            e1 += a1 * b0;
            o1 += a2 * b1;
            e2 += a2 * b0;
            o2 += a3 * b1;
            e3 += a3 * b0;
            o3 += a4 * b1;
        }
        finishWide(r, l, j, count, e0, o0);
        finishWide(r, l + 1, j, count - 1, e1, o1);
        finishWide(r, l + 2, j, count - 2, e2, o2);
        finishWide(r, l + 3, j, count - 3, e3, o3);
        store(e0, o0, out[l]);
        store(e1, o1, out[l + 1]);
        store(e2, o2, out[l + 2]);
        store(e3, o3, out[l + 3]);
    }
    for (; l < lags; ++l) {
        Frame even = {};
        Frame odd = {};
        finishWide(r, l, 0, frames - l, even, odd);
        store(even, odd, out[l]);
    }
}
#endif

}  // namespace

void laggedSums(const double* r, std::size_t frames, int maxLag, LaggedSums* out) {
#ifdef SLEEVORA_WIDE_LAGGED_SUMS
    if (audio::haveWideVectors()) {
        laggedSumsWide(r, frames, maxLag, out);
        return;
    }
#endif
    laggedSumsPortable(r, frames, maxLag, out);
}

}  // namespace sleevora::rhythm
