/*
 * Turns a stream of sample frames into covers, the moments at which one followed voice, a run of
 * neighbouring frequency bands, is struck or expected to be. Each processFrame call takes ring
 * through a spectrum to band rises and levels, then to one onset strength per voice, and judges
 * the previous frame's strengths for hits. Hits of the current voice go to followHit, which may
 * emit a cover and queue a prediction in pending for a later frame to confirm. The newest hop
 * samples must stand at the end of ring before each call.
 */
#include "audio/VoiceFollower.h"

#include "audio/DecimalLog.h"
#include "audio/FrequencyPrior.h"
#include "audio/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sleevora::audio {

namespace {

constexpr double kDefaultRate = 48000;
constexpr double kFramesPerSecond = 100;
constexpr double kReferenceBinHz = 46.875;  // 48000 Hz over 1024 bins
// Band b holds the bins from edge b up to, but not including, edge b + 1; the first band runs from
// 46.875 to 93.75 Hz.
constexpr std::array<int, VoiceFollower::kBands + 1> kReferenceEdges{
    1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 21, 27, 34, 44, 57, 73, 94, 121, 155, 200, 257};
// Each width slides over the 20 bands, which gives 19 + 18 + 17 + 15 + 12 + 9 = 90 voices; the
// broadband voice added last makes 91.
constexpr std::array<int, 6> kVoiceWidths{2, 3, 4, 6, 9, 12};
constexpr int kBroadbandStart = 2;
constexpr int kBroadbandWidth = 15;

constexpr float kMinMagnitude = 0.001f;  // -60 dB
// The level of every bin at or under the floor, worked out once.
const float kFloorDb = 20.0f * std::log10(kMinMagnitude);
constexpr double kSilenceDb = -55;
constexpr int kSilenceResetFrames = 50;

constexpr int kWarmUpFrames = 20;
constexpr float kMinOnset = 1.0f;
constexpr float kThresholdDeviations = 1.5f;
constexpr double kMinHitGap = 0.08;
constexpr std::size_t kConfirmFrames = 12;
constexpr std::size_t kRecentCovers = 4;

constexpr double kConfirmWindow = 0.035;
constexpr float kConfirmShareOfMedian = 0.2f;
// At 48000 Hz a prediction is first tested 0.0207 to 0.0307 s after its time, because the
// strengths it needs arrive that late. A limit below 0.0207 would refuse every prediction.
constexpr double kMaxConfirmDelay = 0.03;
constexpr double kRegular = 0.45;
constexpr double kMaxSinceFollowedHit = 0.8;
constexpr double kCoverSpacing = 0.12;
constexpr double kGridTolerance = 0.025;
constexpr float kStrongFactor = 1.6f;
constexpr double kFreeHitGap = 0.3;
constexpr double kFillGap = 0.7;

constexpr int kSelectionEveryFrames = 25;

// A non-positive or non-finite rate falls back to the default, so the sizes below stay sane.
double analysisRate(double rate) {
    return (rate > 0 && std::isfinite(rate)) ? rate : kDefaultRate;
}

int frameSizeFor(double rate) {
    // Gives the power of two nearest in octaves, so a bin stays about as wide at higher rates:
    // 44100 gives 1024, 96000 gives 2048, and 144000 gives 4096 because log2 3 = 1.58 rounds to 2.
    // Rates below 48000 also stay at 1024.
    const double ratio = std::round(rate / 48000);
    const double k = std::round(std::log2(std::max(ratio, 1.0)));
    return 1024 << static_cast<int>(k);
}

}  // namespace

VoiceFollower::VoiceFollower(double rate)
    : sampleRate(analysisRate(rate)),
      // At least one sample per hop, or the driver's framing could never complete a frame.
      hop(std::max(1, static_cast<int>(std::lround(sampleRate / kFramesPerSecond)))),
      binCount(0),
      nfft(frameSizeFor(sampleRate)),
      log2n(static_cast<unsigned>(std::lround(std::log2(nfft)))),
      fft(nfft),
      hann(static_cast<std::size_t>(nfft)),
      voiceCount(0),
      aThreshold(static_cast<float>(1 - std::exp(-0.01))),
      aLevel(1 - std::exp(-0.02)),
      aScore(1 - std::exp(-0.125)),
      ring(static_cast<std::size_t>(nfft)),
      current(0),
      windowed(static_cast<std::size_t>(nfft)),
      realp(static_cast<std::size_t>(nfft / 2)),
      imagp(static_cast<std::size_t>(nfft / 2)) {
    const double binHz = sampleRate / nfft;
    // Moves the reference edges to the bins of this rate, keeping their frequencies: at 44100 Hz a
    // bin is 43.07 Hz wide, so edge 257 becomes 280. Bin 0 stays outside every band.
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = std::max(
            1, static_cast<int>(std::lround(kReferenceEdges[i] * kReferenceBinHz / binHz)));
    }
    // Rounding can make two low edges meet: at 70000 Hz edges 1 and 2 both become 1, and the
    // second moves up to 2. An empty band would divide by a width of zero later.
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        if (edges[i] >= edges[i + 1]) {
            edges[i + 1] = edges[i] + 1;
        }
    }
    // At low rates the upper edges pass the Nyquist bin. Capping them from the top at nfft / 2,
    // nfft / 2 - 1 and so on keeps them strictly ascending and inside the spectrum.
    for (int k = kBands; k >= 0; --k) {
        const auto i = static_cast<std::size_t>(k);
        edges[i] = std::min(edges[i], nfft / 2 - (kBands - k));
    }
    // One bin more than the bands cover, since the rise of the last band's top bin also looks at
    // its upper neighbour.
    binCount = edges[kBands] + 1;

    const float span = static_cast<float>(nfft - 1);
    for (int i = 0; i < nfft; ++i) {
        hann[static_cast<std::size_t>(i)] =
            0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / span);
    }
    // Adds 4 dB per octave above 1000 Hz, and takes off as much below, measured at the band's
    // geometric centre: a band centred at 2000 Hz gets +4 dB.
    for (std::size_t b = 0; b < bandTilt.size(); ++b) {
        bandTilt[b] = 4 * std::log2(binHz * std::sqrt(static_cast<double>(edges[b]) * edges[b + 1]) /
                                    1000);
    }

    for (int w : kVoiceWidths) {
        for (int s = 0; s + w <= kBands; ++s) {
            voiceStart.push_back(s);
            voiceWidth.push_back(w);
        }
    }
    // The broadband voice must stay last: the fallback choice of current and the fill covers both
    // find it at the highest index.
    voiceStart.push_back(kBroadbandStart);
    voiceWidth.push_back(kBroadbandWidth);
    voiceCount = static_cast<int>(voiceStart.size());
    const auto voices = static_cast<std::size_t>(voiceCount);
    for (std::size_t v = 0; v < voices; ++v) {
        const auto s = static_cast<std::size_t>(voiceStart[v]);
        const auto e = s + static_cast<std::size_t>(voiceWidth[v]);
        voicePrior.push_back(
            frequencyPrior(binHz * std::sqrt(static_cast<double>(edges[s]) * edges[e])));
    }

    o1.assign(voices, 0.0f);
    o2.assign(voices, 0.0f);
    // One row of strengths per older frame, the newest first; the strength of voice v in row r is
    // at r * voices + v.
    past.assign(voices * kRows, 0.0f);
    mean.assign(voices, 0.0f);
    mad.assign(voices, 2.0f);
    level.assign(voices, -100.0);
    // So far in the past that the first hit of a voice passes every minimum gap.
    lastHit.assign(voices, -1e9);
    // Hits of one voice are at least 80 ms apart and pruned to 16.8 s four times a second, so
    // this capacity is never outgrown in practice.
    hitTimes.resize(voices);
    hitStrengths.resize(voices);
    for (std::size_t v = 0; v < voices; ++v) {
        hitTimes[v].reserve(256);
        hitStrengths[v].reserve(256);
    }
    smoothed.assign(voices, 0.0);
    repetition.assign(voices, 0.0);
    lag.assign(voices, 0.0);
    medianStrength.assign(voices, 3.0f);
    current = voiceCount - 1;
    recentCovers.reserve(kRecentCovers + 1);
    pending.reserve(64);
    confirmRing.reserve(kConfirmFrames + 1);
    levels.reserve(3);
    magnitude.assign(static_cast<std::size_t>(binCount), 0.0f);
    flux.assign(static_cast<std::size_t>(binCount), 0.0f);
    odf.assign(voices, 0.0f);

    hitThisFrame_.assign(voices, 0);
    score_.assign(voices, 0.0);
    roundEstimates_.reserve(voices);
    medianScratch_.reserve(256);
    medianWindows_.resize(voices);
}

// The per-frame steps are inlined into the two builds of the frame below.
[[gnu::always_inline]] inline void VoiceFollower::spectrumStep() {
    const auto size = static_cast<std::size_t>(nfft);
    const auto half = static_cast<std::size_t>(nfft / 2);
    const float* frame = ring.data();
    const float* window = hann.data();
    float* product = windowed.data();
    for (std::size_t i = 0; i < size; ++i) {
        product[i] = frame[i] * window[i];
    }
    std::copy(windowed.begin(), windowed.end(), fft.input());
    fft.execute();
    const std::complex<float>* spectrum = fft.outputs();
    // Packed like a split-complex real FFT: the Nyquist term rides in imagp[0].
    realp[0] = spectrum[0].real();
    imagp[0] = spectrum[half].real();
    for (std::size_t k = 1; k < half; ++k) {
        realp[k] = spectrum[k].real();
        imagp[k] = spectrum[k].imag();
    }

    // An FFT's sums grow with its length, so longer frames are scaled down to the 1024-sample
    // level that the fixed dB limits refer to.
    const float scale = 1024.0f / static_cast<float>(nfft);
    const auto bins = static_cast<std::size_t>(binCount);
    // binCount is at most half + 1: the last bin may be the Nyquist term.
    const std::size_t inner = std::min(bins, half);
    magnitude[0] = std::fabs(realp[0]) * scale;
    for (std::size_t k = 1; k < inner; ++k) {
        magnitude[k] = std::sqrt(realp[k] * realp[k] + imagp[k] * imagp[k]) * scale;
    }
    if (bins > half) {
        magnitude[half] = std::fabs(imagp[0]) * scale;
    }
    std::vector<float> db(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        // A magnitude that is not a number fails the comparison and takes the floor too.
        db[k] = magnitude[k] > kMinMagnitude ? 20.0f * decimalLog(magnitude[k]) : kFloorDb;
    }

    // levels keeps the last two frames, so a rise is measured against the frame two back. The
    // first two frames have none to compare with and count as no flux.
    const bool haveFlux = levels.size() >= 2;
    if (haveFlux) {
        const float* old = levels.front().data();
        const auto rise = [&](std::size_t k, float reference) {
            // The order of the arguments matters: std::max returns its first one when the second
            // is not a number, so such a rise becomes 0.
            flux[k] = std::max(0.0f, db[k] - reference);
        };
        if (bins == 1) {
            rise(0, old[0]);
        } else {
            rise(0, std::max(old[0], old[1]));
            for (std::size_t k = 1; k + 1 < bins; ++k) {
                // Comparing with the loudest of three old bins keeps a tone that slides by one bin
                // from looking like an onset.
                rise(k, std::max(std::max(old[k - 1], old[k]), old[k + 1]));
            }
            rise(bins - 1, std::max(old[bins - 2], old[bins - 1]));
        }
        levels.erase(levels.begin());
    }
    levels.push_back(std::move(db));

    for (std::size_t b = 0; b < kBands; ++b) {
        const auto from = static_cast<std::size_t>(edges[b]);
        const auto to = static_cast<std::size_t>(edges[b + 1]);
        const int width = edges[b + 1] - edges[b];
        float fluxSum = 0;
        double power = 0;
        for (std::size_t k = from; k < to; ++k) {
            fluxSum += flux[k];
            power += static_cast<double>(magnitude[k]) * static_cast<double>(magnitude[k]);
        }
        bandFlux[b] = haveFlux ? fluxSum / static_cast<float>(width) : 0.0f;
        // The 1e-12 keeps the logarithm finite in digital silence, where the level is -120 dB plus
        // the tilt.
        bandLevel[b] = 10 * std::log10(power / width + 1e-12) + bandTilt[b];
    }
}

[[gnu::always_inline]] inline void VoiceFollower::framePowerStep() {
    const auto size = static_cast<std::size_t>(nfft);
    // Only the samples new since the last frame count, 480 at 48000 Hz, so silence is noticed
    // without waiting for older sound to leave the ring.
    const auto newest = static_cast<std::size_t>(std::min(hop, nfft));
    double sum = 0;
    for (std::size_t i = size - newest; i < size; ++i) {
        sum += static_cast<double>(ring[i]) * static_cast<double>(ring[i]);
    }
    framePower = sum / static_cast<double>(newest);
    if (10 * std::log10(framePower + 1e-12) < kSilenceDb) {
        silentFrames += 1;
        // Testing for equality makes the reset happen once per silence, after 0.5 s, however long
        // the silence goes on.
        if (silentFrames == kSilenceResetFrames) {
            silenceReset();
        }
    } else {
        silentFrames = 0;
    }
}

[[gnu::always_inline]] inline std::vector<VoiceFollower::Cover> VoiceFollower::frame() {
    spectrumStep();
    framePowerStep();
    const double now = (n + 1) / kFramesPerSecond;
    const auto voices = static_cast<std::size_t>(voiceCount);
    // Read only after framePowerStep, whose silence reset may have changed the current voice.
    const int cur = current;
    const auto curIndex = static_cast<std::size_t>(cur);
    const auto broadband = voices - 1;

    // Running sums over the bands: the total of bands s to e - 1 is the difference of two entries,
    // so a voice costs the same whatever its width.
    std::array<float, kBands + 1> cf{};
    std::array<double, kBands + 1> cl{};
    for (std::size_t b = 0; b < kBands; ++b) {
        cf[b + 1] = cf[b] + bandFlux[b];
        cl[b + 1] = cl[b] + bandLevel[b];
    }
    for (std::size_t v = 0; v < voices; ++v) {
        const auto s = static_cast<std::size_t>(voiceStart[v]);
        const auto e = s + static_cast<std::size_t>(voiceWidth[v]);
        odf[v] = (cf[e] - cf[s]) / static_cast<float>(voiceWidth[v]);
        level[v] += ((cl[e] - cl[s]) / voiceWidth[v] - level[v]) * aLevel;
        // A bad band level spreads through the running sum to higher voices and would stay in the
        // smoothed level for good, so the level starts over.
        if (!std::isfinite(level[v])) {
            level[v] = -100;
        }
    }

    // Hits are found one frame late: last frame's strength is judged against this one.
    const double hitTime = now - 0.01 - nfft / (2 * sampleRate);
    std::fill(hitThisFrame_.begin(), hitThisFrame_.end(), 0);
    if (n >= kWarmUpFrames) {
        for (std::size_t v = 0; v < voices; ++v) {
            const float x = o1[v];
            // Strictly above the frame before but only at least equal to the one after, so a
            // plateau such as 2, 3, 3 gives one hit, at its first 3. The negated forms here and
            // below also reject values that are not numbers.
            if (!(x > o2[v] && x >= odf[v])) {
                continue;
            }
            // With mean 0.5 and mad 0.4 a strength must exceed 1.1; with the starting values 0 and
            // 2 it must exceed 3.
            if (!(x > kMinOnset && x > mean[v] + kThresholdDeviations * mad[v])) {
                continue;
            }
            if (!(hitTime - lastHit[v] >= kMinHitGap)) {
                continue;
            }
            bool peak = true;
            for (std::size_t r = 0; r < kRows && peak; ++r) {
                peak = x >= past[r * voices + v];
            }
            if (!peak) {
                continue;
            }
            hitThisFrame_[v] = 1;
            hitTimes[v].push_back(hitTime);
            hitStrengths[v].push_back(x);
            lastHit[v] = hitTime;
        }
    }

    // Reuse the storage of the entry that falls out, so the ring allocates only while filling.
    if (confirmRing.size() >= kConfirmFrames) {
        // The oldest entry moves to the back and is overwritten with last frame's strengths, which
        // belong to hitTime. The ring thus spans the last 12 frames, ascending in time.
        std::rotate(confirmRing.begin(), confirmRing.begin() + 1, confirmRing.end());
        confirmRing.back().time = hitTime;
        confirmRing.back().odf.assign(o1.begin(), o1.end());
        confirmRing.erase(confirmRing.begin(),
                          confirmRing.end() - static_cast<std::ptrdiff_t>(kConfirmFrames));
    } else {
        confirmRing.push_back({hitTime, o1});
    }

    std::vector<Cover> covers;
    std::size_t kept = 0;
    for (std::size_t p = 0; p < pending.size(); ++p) {
        const double o = pending[p];
        const bool seen = std::any_of(confirmRing.begin(), confirmRing.end(),
                                      [o](const ConfirmEntry& c) { return c.time >= o; });
        // A prediction waits, moved down in place, until the strengths reach its time. After that
        // it is settled for good in this frame, with a cover or without.
        if (o > now || !seen) {
            pending[kept++] = o;
            continue;
        }
        // Stays at -1 when no entry lies in the 35 ms up to the prediction, which the test for a
        // >= 0 then refuses.
        float a = -1;
        for (const ConfirmEntry& c : confirmRing) {
            if (c.time >= o - kConfirmWindow && c.time <= o) {
                a = std::max(a, c.odf[curIndex]);
            }
        }
        // The onset may be weak, 0.6 for a median of 3, because the rhythm supports it: the voice
        // must repeat regularly, have been hit within 0.8 s, and have no cover within 0.12 s.
        if (a >= 0 && a >= kConfirmShareOfMedian * medianStrength[curIndex] &&
            now - o <= kMaxConfirmDelay && repetition[curIndex] >= kRegular &&
            now - lastHit[curIndex] <= kMaxSinceFollowedHit && !nearRecentCover(o)) {
            covers.push_back({now, o, Kind::predicted});
            recordCover(o);
        }
    }
    pending.resize(kept);

    // Runs after the predictions, so a real hit close to a cover just predicted adds no second
    // one.
    if (hitThisFrame_[curIndex] != 0) {
        followHit(now, hitTime, o1[curIndex], covers);
    }
    // Fills a gap of 0.7 s without covers from the broadband voice. It comes last because a cover
    // recorded earlier in this frame already closes the gap.
    if (hitThisFrame_[broadband] != 0 && hitTime - lastCover >= kFillGap) {
        covers.push_back({now, hitTime, Kind::fill});
        recordCover(hitTime);
    }

    // Averages over about 100 frames, or 1 s. They are updated after the hit test, so an onset
    // does not raise the threshold it is judged by.
    for (std::size_t v = 0; v < voices; ++v) {
        const float d = o1[v] - mean[v];
        mean[v] += aThreshold * d;
        mad[v] += aThreshold * (std::fabs(d) - mad[v]);
        if (!std::isfinite(mean[v]) || !std::isfinite(mad[v])) {
            mean[v] = 0;
            mad[v] = 2;
        }
    }

    // Shifts the history by one frame, oldest first: past takes o2, o2 takes o1 and o1 takes this
    // frame's strengths. Another order would overwrite values still needed, and the overlapping
    // rows need the backward copy.
    std::copy_backward(past.begin(), past.end() - static_cast<std::ptrdiff_t>(voices), past.end());
    std::copy(o2.begin(), o2.end(), past.begin());
    std::copy(o1.begin(), o1.end(), o2.begin());
    std::copy(odf.begin(), odf.end(), o1.begin());

    n += 1;
    // Four times a second and after everything else, so a change of voice takes effect from the
    // next frame.
    if (n % kSelectionEveryFrames == 0) {
        selectVoice(now);
    }
    return covers;
}

std::vector<VoiceFollower::Cover> VoiceFollower::processFrame() {
    return haveWideVectors() ? frameWide() : framePortable();
}

// The wide build takes eight window products, magnitudes or bins' rises in one instruction.
[[gnu::target("avx2")]] std::vector<VoiceFollower::Cover> VoiceFollower::frameWide() {
    return frame();
}

std::vector<VoiceFollower::Cover> VoiceFollower::framePortable() {
    return frame();
}

// Decides whether a hit of the current voice becomes a cover and whether it predicts another. It
// is accepted on the voice's grid, or when strong, 4.8 or more for a median of 3. A voice without
// a regular beat also gets hits of at least median strength, 0.3 s or more after the last cover.
void VoiceFollower::followHit(double now, double hitTime, float strength,
                              std::vector<Cover>& covers) {
    const auto v = static_cast<std::size_t>(current);
    const double lagSeconds = lag[v];
    const double regularity = repetition[v];
    const float median = medianStrength[v];

    const bool grid = onGrid(current, hitTime);
    const bool strong = strength >= kStrongFactor * median;
    bool accepted = grid || strong;
    if (regularity < kRegular && strength >= median) {
        accepted = accepted || hitTime - lastCover >= kFreeHitGap;
    }
    if (!accepted) {
        return;
    }
    if (hitTime - lastCover >= kCoverSpacing && !nearRecentCover(hitTime)) {
        const Kind kind = grid ? Kind::hit : (strong ? Kind::strong : Kind::free);
        covers.push_back({now, hitTime, kind});
        recordCover(hitTime);
    }
    // Does not depend on a cover being emitted: a hit that falls on its own predicted cover still
    // predicts the next, which keeps the chain going.
    if (grid && lagSeconds > 0 && regularity >= kRegular) {
        pending.push_back(hitTime + lagSeconds);
    }
}

// True when an earlier hit lies one or two periods back, within 0.025 s; looking two back
// tolerates one missed hit. For a period of 1 s and a hit at 10 s, hits near 9 s or 8 s count.
bool VoiceFollower::onGrid(int voice, double hitTime) const {
    const auto v = static_cast<std::size_t>(voice);
    const double period = lag[v];
    const std::vector<double>& times = hitTimes[v];
    if (!(period > 0) || !(repetition[v] > 0) || times.size() < 2) {
        return false;
    }
    const double oneBack = hitTime - period;
    const double twoBack = hitTime - 2 * period;
    // The newest entry is this hit itself.
    for (std::size_t j = times.size() - 1; j-- > 0;) {
        const double t = times[j];
        // The times ascend, so once one lies before the older window, every remaining one does
        // too.
        if (t < twoBack - kGridTolerance) {
            return false;
        }
        if (std::fabs(t - oneBack) <= kGridTolerance || std::fabs(t - twoBack) <= kGridTolerance) {
            return true;
        }
    }
    return false;
}

bool VoiceFollower::nearRecentCover(double time) const {
    return std::any_of(recentCovers.begin(), recentCovers.end(),
                       [time](double c) { return std::fabs(c - time) < kCoverSpacing; });
}

void VoiceFollower::recordCover(double time) {
    recentCovers.push_back(time);
    if (recentCovers.size() > kRecentCovers) {
        recentCovers.erase(recentCovers.begin());
    }
    // Covers may be recorded out of time order, and the gaps are measured from the latest.
    lastCover = std::max(lastCover, time);
}

// Forgets the rhythm and the followed voice but keeps the thresholds, levels and last hit and
// cover times, so hits are found again without a new warm-up.
void VoiceFollower::silenceReset() {
    const auto voices = static_cast<std::size_t>(voiceCount);
    for (std::size_t v = 0; v < voices; ++v) {
        hitTimes[v].clear();
        hitStrengths[v].clear();
        smoothed[v] = 0;
        repetition[v] = 0;
        lag[v] = 0;
        medianStrength[v] = 3;
    }
    current = voiceCount - 1;
    candidate = -1;
    pending.clear();
}

VoiceInfo VoiceFollower::voiceInfo() const {
    const auto v = static_cast<std::size_t>(current);
    const auto s = static_cast<std::size_t>(voiceStart[v]);
    const auto e = s + static_cast<std::size_t>(voiceWidth[v]);
    const double binHz = sampleRate / nfft;
    // The upper edge is where the band after the voice begins: at 48000 Hz the broadband voice
    // reports about 141 to 5672 Hz.
    return {edges[s] * binHz, edges[e] * binHz, repetition[v], lag[v]};
}

std::string_view kindName(VoiceFollower::Kind kind) {
    switch (kind) {
        case VoiceFollower::Kind::hit:
            return "hit";
        case VoiceFollower::Kind::strong:
            return "strong";
        case VoiceFollower::Kind::free:
            return "free";
        case VoiceFollower::Kind::predicted:
            return "predicted";
        case VoiceFollower::Kind::fill:
            return "fill";
    }
    // Reached only for a value outside the enumeration.
    return "hit";
}

// Inverts kindName by comparing with its results, so spellings live in one place; a new kind must
// also join this list. The match is exact, and an unknown name gives nullopt.
std::optional<VoiceFollower::Kind> kindFromName(std::string_view name) {
    for (auto kind : {VoiceFollower::Kind::hit, VoiceFollower::Kind::strong,
                      VoiceFollower::Kind::free, VoiceFollower::Kind::predicted,
                      VoiceFollower::Kind::fill}) {
        if (kindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace sleevora::audio
