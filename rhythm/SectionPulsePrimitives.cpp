// The side-effect-free computations behind the tracker's decisions: the tempo curve of the
// envelope, hit selection, phase fits, grid coverage and the metrical level.
#include "rhythm/SectionPulse.h"
#include "rhythm/LaggedSums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sleevora::rhythm {

namespace {

// A hit within 35 ms on either side of a grid point counts as being on it.
constexpr double kHitTolerance = 0.035;
// Decay time of the weights: something 3 s old counts about 0.37 of something happening now.
constexpr double kRecencySeconds = 3;
constexpr double kMergeSeconds = 0.03;
// Ticks per beat; 0.5 means one tick every two beats.
constexpr std::array<double, 5> kLevelMultiples{0.5, 1, 2, 3, 4};
constexpr int kChannels = 4;

bool positiveFinite(double x) {
    return std::isfinite(x) && x > 0;
}

// The indices of the `count` largest values, highest first, the lower index winning ties.
// A value that is not a number ranks below every number.
std::vector<int> topVoices(const std::vector<double>& values, std::size_t count) {
    std::vector<int> out;
    out.reserve(count + 1);
    std::vector<double> keys;
    keys.reserve(count + 1);
    // One pass in index order: a value enters ahead of the first kept one it beats strictly,
    // so an equal value found later stays behind.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // Comparisons with a NaN are false, so without this key it would stall the ordering of
        // later values.
        const double key = std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
        std::size_t at = out.size();
        while (at > 0 && key > keys[at - 1]) {
            --at;
        }
        // The list is full and the value beats none of those kept.
        if (at >= count) {
            continue;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<int>(i));
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
        if (out.size() > count) {
            out.pop_back();
            keys.pop_back();
        }
    }
    return out;
}

bool contains(const std::vector<int>& list, int v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// fmod into [0, period).
double wrapPhase(double x, double period) {
    double r = std::fmod(x, period);
    if (r < 0) {
        r += period;
    }
    // Adding the period to a tiny negative remainder can round up to the period itself, which
    // belongs at 0.
    return r >= period ? 0.0 : r;
}

}  // namespace

// Distance between two periods in octaves, ignoring whole octaves, from 0 to 0.5. Periods 0.6 and
// 0.4 are 0.585 octaves apart, which is 0.415 from the nearest whole one; 0.8 and 0.4 give 0.
double SectionPulse::octaveDistance(double a, double b) {
    if (!positiveFinite(a) || !positiveFinite(b)) {
        return 0.5;  // no relation at all
    }
    const double x = std::fabs(std::log2(a / b));
    const double f = x - std::trunc(x);
    return std::min(f, 1 - f);
}

// Periods from 0.4 to 0.798 s in 2 ms steps, about 150 down to 75 BPM. This is one octave, so
// other tempos are folded into it. The table is built once, on first use.
const std::array<double, 200>& SectionPulse::periodGrid() {
    static const std::array<double, 200> grid = [] {
        std::array<double, 200> g{};
        for (std::size_t k = 0; k < g.size(); ++k) {
            g[k] = 0.4 + 0.002 * static_cast<double>(k);
        }
        return g;
    }();
    return grid;
}

// Scores each candidate period by how well the envelope matches itself when shifted by multiples
// of that period. With fewer than 67 frames no candidate fits into the usable lags, and the result
// has strength 0 and the shortest period.
SectionPulse::TempoEstimate SectionPulse::tempoCurve(const Envelope& env, int envHead, int envN) {
    TempoEstimate out;
    const int n = std::min(envN, kEnvSlots);
    const auto& grid = periodGrid();
    out.period = grid[0];
    if (n < 2) {
        return out;
    }
    const auto un = static_cast<std::size_t>(n);
    const double nd = n;

    std::vector<double> acf(un, 0.0);
    // Longest shift in seconds: 60% of the history at 100 frames a second, up to 3.5 s. 300 frames
    // allow 1.8 s.
    const double v = std::min(0.6 * nd / 100, 3.5);
    // The two extra lags give the interpolation its right-hand neighbour, and n - 1 is the last
    // lag that still has a product.
    const int maxLag = std::min(static_cast<int>(std::trunc(100 * v)) + 2, n - 1);

    // Centred values, oldest first, the four channels interleaved so that one pass over the
    // frames serves all four sums of a lag.
    std::vector<double> r(un * kChannels);
    std::array<double, kChannels> mean{};
    for (std::size_t j = 0; j < un; ++j) {
        // Reads the ring from its oldest frame. The added two turns keep the dividend positive
        // when the history wraps past slot 0.
        const auto slot = static_cast<std::size_t>(
            (envHead - n + static_cast<int>(j) + 2 * kEnvSlots) % kEnvSlots);
        for (std::size_t c = 0; c < kChannels; ++c) {
            const double x = env[slot][c];
            // One bad sample counts as zero and does not spoil the sums of its channel.
            r[j * kChannels + c] = std::isfinite(x) ? x : 0.0;
            mean[c] += r[j * kChannels + c];
        }
    }
    std::array<double, kChannels> energy{};
    for (std::size_t c = 0; c < kChannels; ++c) {
        mean[c] /= nd;
    }
    for (std::size_t j = 0; j < un; ++j) {
        for (std::size_t c = 0; c < kChannels; ++c) {
            double& x = r[j * kChannels + c];
            x -= mean[c];
            energy[c] += x * x;
        }
    }
    std::array<double, kChannels> e{};
    for (std::size_t c = 0; c < kChannels; ++c) {
        // The floor prevents a division by zero on a silent channel. A channel whose energy
        // overflowed gets 0 and is left out below.
        e[c] = std::isfinite(energy[c]) ? std::max(1e-9, energy[c]) : 0.0;
    }
    // Per channel the products of a lag are summed in two partial sums, even and odd frames,
    // each in frame order.
    std::vector<LaggedSums> lagged(static_cast<std::size_t>(maxLag) + 1);
    laggedSums(r.data(), un, maxLag, lagged.data());
    for (int l = 0; l <= maxLag; ++l) {
        const auto ul = static_cast<std::size_t>(l);
        const LaggedSums& sums = lagged[ul];
        for (std::size_t c = 0; c < kChannels; ++c) {
            if (e[c] > 0) {
                // Dividing by the energy makes loud and soft channels count alike. The factor nd /
                // (nd - l) makes up for the fewer products at long lags, 400 / 300 at lag 100 of
                // 400 frames, and 0.25 averages the channels.
                acf[ul] += (sums.even[c] + sums.odd[c]) / e[c] * nd / (nd - l) * 0.25;
            }
        }
    }

    // Candidate periods seldom fall on whole frames, so values between lags are interpolated; the
    // ends are held.
    auto acfAt = [&](double x) {
        if (x <= 0) {
            return acf[0];
        }
        const double i = std::trunc(x);
        if (i >= nd - 1) {
            return acf[un - 1];
        }
        const auto ui = static_cast<std::size_t>(i);
        return acf[ui] + (acf[ui + 1] - acf[ui]) * (x - i);
    };

    std::size_t best = 0;
    std::array<double, 200> strength{};
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const double period = grid[k];
        // Multiples of the period that fit into the usable shift: 1.8 s holds 3 of 0.5 s. A period
        // that does not fit once keeps the score 0.
        const int harmonics = static_cast<int>(std::trunc(v / period));
        if (harmonics < 1) {
            continue;
        }
        double on = 0;
        double off = 0;
        for (int h = 1; h <= harmonics; ++h) {
            on += acfAt(100 * h * period);
            off += acfAt(100 * (h - 0.5) * period);
        }
        // Half-period matches count at half weight, so a rhythm with regular offbeats supports its
        // beat as well. The sum is not divided by the number of multiples, whereas strength is.
        out.curve[k] = on + 0.5 * off;
        strength[k] = on / harmonics;
        // The strict comparison leaves ties with the shorter period.
        if (out.curve[k] > out.curve[best]) {
            best = k;
        }
    }
    out.period = grid[best];
    out.strength = strength[best];
    return out;
}

// Reads the curve at a period from any octave: 1.1 is read at 0.55, and 0.501 halfway between the
// entries for 0.500 and 0.502. The first check also protects the folding loops, which would not
// end for zero or infinity.
double SectionPulse::curveAt(const std::array<double, 200>& curve, double x) {
    if (!positiveFinite(x)) {
        return 0;
    }
    while (x < 0.4) {
        x *= 2;
    }
    while (x >= 0.8) {
        x /= 2;
    }
    const auto& grid = periodGrid();
    if (x <= 0.4) {
        return curve[0];
    }
    if (x >= grid[199]) {
        return curve[199];
    }
    for (std::size_t k = 0; k + 1 < grid.size(); ++k) {
        if (x <= grid[k + 1]) {
            const double f = (x - grid[k]) / (grid[k + 1] - grid[k]);
            return curve[k] + (curve[k + 1] - curve[k]) * f;
        }
    }
    return curve[199];
}

// A previous class holds on a little past its limit: fast at 123 BPM is judged as 126 and stays
// fast, while 121 is judged as 124 and becomes mid. This needs the Pace values to be ordered calm,
// mid, fast. Without a usable period the previous class stays.
SectionPulse::Pace SectionPulse::paceFor(std::optional<Pace> previous, double period) {
    auto classify = [](double bpm) {
        if (bpm < 95) {
            return Pace::calm;
        }
        return bpm > 125 ? Pace::fast : Pace::mid;
    };
    if (!positiveFinite(period)) {
        return previous.value_or(Pace::mid);
    }
    const double bpm = 60 / period;
    const Pace raw = classify(bpm);
    if (!previous || *previous == raw) {
        return raw;
    }
    // Hysteresis: the previous class keeps 3 BPM of extra room.
    return classify(*previous > raw ? bpm + 3 : bpm - 3);
}

// Fine grids need more coverage because chance hits land on them more easily: the 35 ms tolerance
// on both sides takes up 35% of a 0.2 s grid but 14% of a 0.5 s one.
double SectionPulse::levelThreshold(double p) {
    if (p < 0.18) {
        return 0.85;
    }
    if (p < 0.24) {
        return 0.7;
    }
    return p < 0.3 ? 0.6 : 0.55;
}

// Voices whose hits count as evidence: the strongest smoothed ones, the current voice in any case,
// and up to two strong in the raw score. That makes five at most, without repeats.
std::vector<int> SectionPulse::supportVoices(const audio::VoiceFollower& f) {
    std::vector<int> list;
    for (int v : topVoices(f.smoothed, 3)) {
        if (f.smoothed[static_cast<std::size_t>(v)] > 1e-6) {
            list.push_back(v);
        }
    }
    if (!contains(list, f.current)) {
        // The current voice goes first and takes the place of the third strongest.
        std::vector<int> withCurrent{f.current};
        for (std::size_t i = 0; i < 2 && i < list.size(); ++i) {
            withCurrent.push_back(list[i]);
        }
        list = std::move(withCurrent);
    }
    if (f.rawScore) {
        const std::vector<double>& raw = *f.rawScore;
        for (int v : topVoices(raw, 2)) {
            if (raw[static_cast<std::size_t>(v)] > 1e-6 && !contains(list, v)) {
                list.push_back(v);
            }
        }
    }
    return list;
}

std::vector<double> SectionPulse::recentHits(const audio::VoiceFollower& f, double now,
                                             double window) {
    std::vector<double> all;
    for (int v : supportVoices(f)) {
        if (v < 0 || static_cast<std::size_t>(v) >= f.hitTimes.size()) {
            continue;
        }
        // Kept as an offset because push_back may move the storage and invalidate an iterator
        // taken here.
        const auto before = static_cast<std::ptrdiff_t>(all.size());
        for (double t : f.hitTimes[static_cast<std::size_t>(v)]) {
            if (t >= now - window && std::isfinite(t)) {
                all.push_back(t);
            }
        }
        // Each voice's hits are ascending already: merge them in, or sort them should they
        // not be.
        const auto from = all.begin() + before;
        if (!std::is_sorted(from, all.end())) {
            std::sort(from, all.end());
        }
        std::inplace_merge(all.begin(), from, all.end());
    }
    std::vector<double> kept;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each hit is compared with its neighbour in the merged list, kept or not, so a
        // burst of close hits collapses onto its first.
        if (i == 0 || all[i] - all[i - 1] > kMergeSeconds) {
            kept.push_back(all[i]);
        }
    }
    return kept;
}

// Weighted share of grid points in the window with a hit nearby, from 0 to 1. Hits between the
// points cost nothing, so a coarse grid can score well on a dense rhythm. The hits must be
// ascending.
double SectionPulse::gridCoverage(const std::vector<double>& hits, double origin, double period,
                                  double now, double window) {
    if (hits.empty() || !positiveFinite(period) || !std::isfinite(origin) ||
        !std::isfinite(now) || !std::isfinite(window)) {
        return 0;
    }
    const double kFirst = std::ceil((now - window - origin) / period);
    // Points in the last 50 ms are left out, as their hit may still arrive. With origin 0, period
    // 0.5, now 10 and window 3 the points run from 7.0 to 9.5.
    const double kLast = std::floor((now - 0.05 - origin) / period);
    if (kLast < kFirst) {
        return 0;
    }
    const std::size_t count = hits.size();
    std::size_t i = 0;
    double num = 0;
    double den = 0;
    for (double k = kFirst; k <= kLast; k += 1) {
        const double beat = origin + k * period;
        // The index moves forward only, so the whole grid is checked in one pass over the hits.
        while (i < count && hits[i] < beat) {
            ++i;
        }
        // Nearest candidates on both sides of the point; the clamps repeat the first or last hit
        // at the ends.
        const double a = hits[std::min(i, count - 1)];
        const double b = hits[std::min(i > 0 ? i - 1 : 0, count - 1)];
        const double d = std::min(std::fabs(a - beat), std::fabs(b - beat));
        const double w = std::exp(-(now - beat) / kRecencySeconds);
        den += w;
        if (d <= kHitTolerance) {
            num += w;
        }
    }
    if (!(den > 0) || !std::isfinite(num / den)) {
        return 0;
    }
    return num / den;
}

// Finds the phase at which a grid of this period meets the hits best: first a coarse peak in a
// histogram of phases, then a weighted mean around it. The anchor is a phase near the range from 0
// to period, not a recent time, so callers must step it forward.
std::optional<SectionPulse::PhaseFit> SectionPulse::fitPhase(const std::vector<double>& hits,
                                                             double period, double now,
                                                             double window) {
    if (hits.size() < 3 || !positiveFinite(period) || !std::isfinite(now)) {
        return std::nullopt;
    }
    // Bins of about 5 ms: a period of 0.5 s gets 100.
    const int nb = std::max(8, static_cast<int>(std::nearbyint(period / 0.005)));
    const auto unb = static_cast<std::size_t>(nb);
    std::vector<double> weight(hits.size());
    std::vector<double> hist(unb, 0.0);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        weight[i] = std::exp(-(now - hits[i]) / kRecencySeconds);
        const double ph = wrapPhase(hits[i], period);
        // The remainder catches a phase that rounds up to the bin past the end.
        const auto bin = static_cast<std::size_t>(std::trunc(ph / period * nb)) % unb;
        hist[bin] += weight[i];
    }
    // Tolerance in bins, 7 for a period of 0.5 s. The weights below then fall from 8 in the middle
    // to 1 at the edges, which favours a peak centred on the hits.
    const int hw = static_cast<int>(std::nearbyint(kHitTolerance / period * nb));
    std::size_t best = 0;
    double bestScore = -1;
    // The neighbours of a bin wrap around the ends; within one turn a compare does what the
    // remainders do, without two divisions per term.
    const bool oneTurn = hw < nb;
    for (int l = 0; l < nb; ++l) {
        double s = 0;
        for (int k = -hw; k <= hw; ++k) {
            int idx = l + k;
            if (oneTurn) {
                idx += idx < 0 ? nb : (idx >= nb ? -nb : 0);
            } else {
                idx = (idx % nb + nb) % nb;
            }
            s += hist[static_cast<std::size_t>(idx)] * (hw + 1 - std::abs(k));
        }
        if (s > bestScore) {
            bestScore = s;
            best = static_cast<std::size_t>(l);
        }
    }
    const double coarse = (static_cast<double>(best) + 0.5) / nb * period;
    double sw = 0;
    double sg = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Signed offset from the coarse phase, wrapped so that hits just across the period's end
        // still count as close.
        const double g = wrapPhase(hits[i] - coarse + period / 2, period) - period / 2;
        if (std::fabs(g) <= kHitTolerance) {
            sw += weight[i];
            sg += g * weight[i];
        }
    }
    double anchor = sw > 0 ? coarse + sg / sw : coarse;
    if (!std::isfinite(anchor)) {
        anchor = coarse;
    }
    return PhaseFit{anchor, gridCoverage(hits, anchor, period, now, window)};
}

// Picks the finest grid that passes its threshold, or else the coarsest one if it reaches 0.35.
// For a beat of 0.5 s the range limits leave 0.5 and 0.25 s, which need 0.55 and 0.6.
std::optional<SectionPulse::Level> SectionPulse::chooseLevel(const std::vector<double>& hits,
                                                             double currentM, bool fresh,
                                                             double beat, double now,
                                                             double window) {
    std::optional<Level> finestPassing;
    std::optional<Level> coarsest;
    for (double mult : kLevelMultiples) {
        const double g = beat / mult;
        if (!(g >= 0.18 && g <= 0.8)) {
            continue;
        }
        const auto fit = fitPhase(hits, g, now, window);
        if (!fit) {
            continue;
        }
        const bool inUse = std::fabs(mult - currentM) < 1e-9;
        // The multiple in use may score 0.08 lower and still pass, unless the choice is fresh.
        const double threshold = levelThreshold(g) - (!fresh && inUse ? 0.08 : 0.0);
        const Level candidate{g, mult, fit->anchor, fit->coverage};
        if (candidate.coverage >= threshold && (!finestPassing || g < finestPassing->p)) {
            finestPassing = candidate;
        }
        if (!coarsest || g > coarsest->p) {
            coarsest = candidate;
        }
    }
    if (finestPassing) {
        return finestPassing;
    }
    if (coarsest) {
        const bool inUse = !fresh && std::fabs(coarsest->m - currentM) < 1e-9;
        // The fallback makes the same allowance, 0.27 in place of 0.35 for the multiple in use.
        if (coarsest->coverage >= 0.35 || (inUse && coarsest->coverage >= 0.27)) {
            return coarsest;
        }
    }
    return std::nullopt;
}

// True if a supporting voice, or the voice with the highest index, has a hit within 35 ms of t.
// The answer is final only once hits up to 35 ms after t have come in.
bool SectionPulse::supported(const audio::VoiceFollower& f, double t) {
    std::vector<int> voices = supportVoices(f);
    voices.push_back(f.voiceCount - 1);
    for (int v : voices) {
        if (v < 0 || static_cast<std::size_t>(v) >= f.hitTimes.size()) {
            continue;
        }
        const auto& times = f.hitTimes[static_cast<std::size_t>(v)];
        for (auto it = times.rbegin(); it != times.rend(); ++it) {
            // Times are read newest first and must be ascending, so nothing further back can
            // match.
            if (*it < t - kHitTolerance) {
                break;
            }
            if (*it <= t + kHitTolerance) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace sleevora::rhythm
