#pragma once

namespace sleevora::audio {

// Whether this processor runs 256-bit vectors (AVX2), asked once. The analysis builds its
// hottest steps twice, for such processors and for any other, and picks one per call: each
// operation on a value is the same in both (no fused multiply-add: neither target names
// one), so are the results. A plain test and call, where a loader-chosen clone would run
// before a sanitiser's runtime is up.
inline bool haveWideVectors() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

}  // namespace sleevora::audio
