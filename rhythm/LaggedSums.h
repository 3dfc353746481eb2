#pragma once

#include <array>
#include <cstddef>

namespace sleevora::rhythm {

// The sums of one lag of an autocorrelation over four interleaved channels: per channel the
// products r[j + lag][c] * r[j][c] summed over the even frames j and over the odd ones, each
// in ascending frame order from 0.
struct LaggedSums {
    std::array<double, 4> even{};
    std::array<double, 4> odd{};
};

// `out[lag]` for every lag from 0 to maxLag (below `frames`), of `frames` frames of four
// channels in `r` (frame j at r[4 j]). The same values on every processor: where it has
// wider vectors they carry more channels and lags at a time, with the same additions in the
// same order.
void laggedSums(const double* r, std::size_t frames, int maxLag, LaggedSums* out);
// The same with the instructions every x86-64 or other processor has, which laggedSums uses
// where it finds no wider vectors.
void laggedSumsPortable(const double* r, std::size_t frames, int maxLag, LaggedSums* out);

}  // namespace sleevora::rhythm
