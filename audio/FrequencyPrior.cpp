/*
 * Looks up a weight for a frequency by walking a short ascending table and interpolating between
 * the two points around it.
 */
#include "audio/FrequencyPrior.h"

#include <array>
#include <cmath>

namespace sleevora::audio {

namespace {

struct PriorPoint {
    double hz;
    double prior;
};

constexpr std::array<PriorPoint, 8> kPriorTable{{
    {60, 0.2},
    {120, 0.2},
    {250, 1.0},
    {2000, 1.0},
    {3000, 0.75},
    {5000, 0.4},
    {8000, 0.2},
    {12000, 0.15},
}};

}  // namespace

double frequencyPrior(double hz) {
    const double x = std::log(hz);
    if (x <= std::log(kPriorTable[0].hz)) {
        return kPriorTable[0].prior;
    }
    for (std::size_t k = 1; k < kPriorTable.size(); ++k) {
        const double lnHigh = std::log(kPriorTable[k].hz);
        if (x <= lnHigh) {
            const double lnLow = std::log(kPriorTable[k - 1].hz);
            const double pLow = kPriorTable[k - 1].prior;
            // Halfway in the logarithm between 3000 and 5000 Hz, at about 3873 Hz, this gives 0.75
            // - 0.5 x 0.35 = 0.575.
            return pLow + (x - lnLow) * (kPriorTable[k].prior - pLow) / (lnHigh - lnLow);
        }
    }
    return kPriorTable.back().prior;
}

}  // namespace sleevora::audio
