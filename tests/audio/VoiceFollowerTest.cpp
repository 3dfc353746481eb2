// links: sleevora::audio
#include "audio/VoiceFollower.h"

#include "audio/FrequencyPrior.h"
#include "platform/RandomSource.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace sleevora::audio {
namespace {

using Kind = VoiceFollower::Kind;

// Shifts `count` samples into the end of the frame, as the driver does, and analyses it.
std::vector<VoiceFollower::Cover> feedFrame(VoiceFollower& f, const float* samples) {
    // The oldest hop falls out on the left and the new one enters on the right; the forward copy
    // is sound because it moves towards the front. `samples` must hold a full hop. Tests that call
    // processFrame directly skip this shift and analyse the ring exactly as they filled it.
    const auto hop = static_cast<std::ptrdiff_t>(f.hop);
    std::copy(f.ring.begin() + hop, f.ring.end(), f.ring.begin());
    std::copy(samples, samples + hop, f.ring.end() - hop);
    return f.processFrame();
}

// Only one hop is silenced. At 48 kHz the ring holds 1024 samples and a hop is 480, so sound fed
// earlier needs three such frames to leave the ring.
std::vector<VoiceFollower::Cover> silentFrame(VoiceFollower& f) {
    const std::vector<float> zeros(static_cast<std::size_t>(f.hop), 0.0f);
    return feedFrame(f, zeros.data());
}

// ---------------------------------------------------------------- construction

struct RateCase {
    // What the constructor is given, which may be zero, negative or NaN.
    double rate;
    // What it settles on: the rate itself, or 48000 for an unusable one.
    double sampleRate;
    int hop;
    int nfft;
    unsigned log2n;
    // 21 edges, as bin numbers, bound 20 bands.
    std::array<int, 21> edges;
};

TEST(VoiceFollowerTest, SizesAndBandEdgesFollowTheRate) {
    constexpr std::array<int, 21> kAt48k{1,  2,  3,  4,  5,  6,  8,   10,  12,  16, 21,
                                         27, 34, 44, 57, 73, 94, 121, 155, 200, 257};
    // The frame doubles at 96 kHz, which keeps a bin at 46.875 Hz, so the edges equal those at 48
    // kHz. At 44.1 and 32 kHz the frame stays at 1024, bins are narrower, and the same frequencies
    // land on higher bin numbers.
    const RateCase cases[] = {
        {48000, 48000, 480, 1024, 10, kAt48k},
        {44100, 44100, 441, 1024, 10,
         {1, 2, 3, 4, 5, 7, 9, 11, 13, 17, 23, 29, 37, 48, 62, 79, 102, 132, 169, 218, 280}},
        // Halves round away from zero: 1.5 -> 2, 4.5 -> 5, 385.5 -> 386.
        {32000, 32000, 320, 1024, 10,
         {2, 3, 5, 6, 8, 9, 12, 15, 18, 24, 32, 41, 51, 66, 86, 110, 141, 182, 233, 300, 386}},
        {96000, 96000, 960, 2048, 11, kAt48k},
        {0, 48000, 480, 1024, 10, kAt48k},
        {-44100, 48000, 480, 1024, 10, kAt48k},
        {std::nan(""), 48000, 480, 1024, 10, kAt48k},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.rate);
        VoiceFollower f(c.rate);
        EXPECT_EQ(f.sampleRate, c.sampleRate);
        EXPECT_EQ(f.hop, c.hop);
        EXPECT_EQ(f.nfft, c.nfft);
        EXPECT_EQ(f.log2n, c.log2n);
        EXPECT_EQ(f.edges, c.edges);
        // Bins above the last edge are not kept: at 48 kHz there are 258 magnitudes, although the
        // transform reaches bin 512.
        EXPECT_EQ(f.binCount, c.edges[20] + 1);
        EXPECT_EQ(f.ring.size(), static_cast<std::size_t>(c.nfft));
        EXPECT_EQ(f.realp.size(), static_cast<std::size_t>(c.nfft / 2));
        EXPECT_EQ(f.magnitude.size(), static_cast<std::size_t>(f.binCount));
    }
}

TEST(VoiceFollowerTest, FrameSizeStepsAtRateThresholds) {
    // Each threshold is tested from both sides: 71999 keeps 1024 and 72000 takes 2048; 119999
    // keeps 2048 and 120000 takes 4096.
    const std::pair<double, int> cases[] = {
        {71999, 1024}, {72000, 2048}, {88200, 2048}, {119999, 2048}, {120000, 4096},
        {192000, 4096},
    };
    for (const auto& [rate, nfft] : cases) {
        SCOPED_TRACE(rate);
        VoiceFollower f(rate);
        EXPECT_EQ(f.nfft, nfft);
        // The band edges always stay below the Nyquist bin and strictly increase.
        EXPECT_LE(f.edges[20], f.nfft / 2);
        // The search stops at the first edge that is not above its predecessor, so reaching the
        // end proves a strict increase. Two equal edges would leave a band without a bin.
        EXPECT_TRUE(std::adjacent_find(f.edges.begin(), f.edges.end(), std::greater_equal<>()) ==
                    f.edges.end());
    }
}

TEST(VoiceFollowerTest, VeryLowRatesKeepEdgesBelowNyquistAndAHopOfAtLeastOne) {
    VoiceFollower f(20);
    // A hundredth of 20 is 0.2, which would round to a hop of no samples.
    EXPECT_EQ(f.hop, 1);
    EXPECT_EQ(f.edges[20], 512);
    // At this rate the band frequencies lie far above Nyquist, so the edges are pushed down to end
    // at bin 512, one bin apart: 512 - 20 = 492.
    EXPECT_EQ(f.edges[0], 492);
    EXPECT_EQ(f.binCount, 513);
    silentFrame(f);  // reaches the Nyquist bin without overrunning
    EXPECT_EQ(f.magnitude[512], 0.0f);
}

TEST(VoiceFollowerTest, WindowTiltAndConstants) {
    VoiceFollower f(48000);
    EXPECT_EQ(f.hann.front(), 0.0f);
    // The tolerance fixes the symmetric form of the window. A periodic one of 1024 points would
    // end at about 9.4e-6, and would fail here. The symmetric peak falls between samples 511 and
    // 512, hence just under 1 at 511.
    EXPECT_NEAR(f.hann.back(), 0.0f, 1e-6f);
    EXPECT_NEAR(f.hann[511], 1.0f, 1e-5f);
    // The tilt lowers the lowest band and raises the highest, nearly 30 dB apart.
    EXPECT_NEAR(f.bandTilt[0], -15.7, 0.05);
    EXPECT_NEAR(f.bandTilt[19], 13.6, 0.05);
    // The three constants equal 1 - exp(-x) for x = 0.01, 0.02 and 0.125. Applied once per 10 ms
    // frame, x = 0.01 corresponds to a time constant of one second.
    EXPECT_NEAR(f.aThreshold, 0.0099502f, 1e-7f);
    EXPECT_NEAR(f.aLevel, 0.0198013, 1e-7);
    EXPECT_NEAR(f.aScore, 0.1175031, 1e-7);
}

TEST(VoiceFollowerTest, VoiceCatalogue) {
    VoiceFollower f(44100);
    ASSERT_EQ(f.voiceCount, 91);
    ASSERT_EQ(f.voiceStart.size(), 91u);
    ASSERT_EQ(f.voiceWidth.size(), 91u);
    ASSERT_EQ(f.voicePrior.size(), 91u);
    // The broadband voice sits last, at index 90, and covers bands 2 to 16. It is also the voice
    // followed from the start.
    EXPECT_EQ(f.voiceStart.back(), 2);
    EXPECT_EQ(f.voiceWidth.back(), 15);
    EXPECT_EQ(f.current, 90);
    // Widths in catalogue order, each sliding over every start that fits.
    std::size_t v = 0;
    // The widths give 19, 18, 17, 15, 12 and 9 starts, 90 in all. Other tests rely on this order:
    // voice 10, for example, is the pair of bands 10 and 11.
    for (int w : {2, 3, 4, 6, 9, 12}) {
        for (int s = 0; s + w <= 20; ++s, ++v) {
            EXPECT_EQ(f.voiceStart[v], s);
            EXPECT_EQ(f.voiceWidth[v], w);
        }
    }
    EXPECT_EQ(v, 90u);
}

TEST(VoiceFollowerTest, FrequencyPrior) {
    // The prior is flat at 0.2 up to 120 Hz, 1 from 250 to 2000 Hz, back at 0.2 by 8 kHz and 0.15
    // at the top.
    const std::pair<double, double> cases[] = {
        {20, 0.2},     {60, 0.2},   {100, 0.2},   {120, 0.2},
        {250, 1.0},    {1000, 1.0}, {2000, 1.0},  {4000, 0.55295}, {8000, 0.2},
        {12000, 0.15}, {20000, 0.15},
    };
    for (const auto& [hz, prior] : cases) {
        EXPECT_NEAR(frequencyPrior(hz), prior, 1e-4) << hz;
    }
    // Halfway between 120 and 250 Hz in log frequency.
    EXPECT_NEAR(frequencyPrior(std::sqrt(120.0 * 250)), 0.6, 1e-12);
    // A NaN gets the same value as the highest frequencies instead of spreading into the scores.
    EXPECT_EQ(frequencyPrior(std::nan("")), 0.15);

    // Each voice's prior is the prior at its geometric centre.
    VoiceFollower f(48000);
    const double binHz = 46.875;
    for (std::size_t v = 0; v < 91; ++v) {
        const int s = f.voiceStart[v];
        const int e = s + f.voiceWidth[v];
        // The centre is the geometric mean of the voice's outer edges. Voice 0 spans bins 1 to 3,
        // so its centre is 46.875 x sqrt(3), about 81 Hz, with a prior of 0.2.
        const double centre = binHz * std::sqrt(double(f.edges[std::size_t(s)]) *
                                                double(f.edges[std::size_t(e)]));
        EXPECT_EQ(f.voicePrior[v], frequencyPrior(centre)) << v;
    }
}

TEST(VoiceFollowerTest, VoiceInfoOfTheBroadbandVoice) {
    VoiceFollower f(48000);
    f.repetition[90] = 0.7;
    f.lag[90] = 0.99;
    // At 48 kHz the broadband voice runs from edge 3 to edge 121, and 3 x 46.875 = 140.625 Hz, 121
    // x 46.875 = 5671.875 Hz. The other two values are read at the followed voice's index.
    EXPECT_EQ(f.voiceInfo(), (VoiceInfo{140.625, 5671.875, 0.7, 0.99}));
}

TEST(VoiceFollowerTest, KindNamesRoundTrip) {
    for (Kind kind : {Kind::hit, Kind::strong, Kind::free, Kind::predicted, Kind::fill}) {
        EXPECT_EQ(kindFromName(kindName(kind)), kind);
    }
    EXPECT_EQ(kindName(Kind::predicted), "predicted");
    // Names match exactly, capitals included; anything else gives no kind rather than a default.
    EXPECT_EQ(kindFromName("Hit"), std::nullopt);
    EXPECT_EQ(kindFromName(""), std::nullopt);
}

// ---------------------------------------------------------------- spectrum

TEST(VoiceFollowerTest, MagnitudeIsTheScaledPlainDft) {
    // The rates cover two frame sizes: 1024 for the first two and 2048 for 96 kHz.
    for (double rate : {32000.0, 44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        VoiceFollower f(rate);
        platform::SeededRandom random(11);
        for (float& x : f.ring) {
            // Whole numbers from 0 to 2000 become samples from -1 to 1 in steps of 0.001, the same
            // on each run because the seed is fixed.
            x = static_cast<float>(static_cast<double>(random.below(2001)) / 1000.0 - 1.0);
        }
        f.processFrame();
        const int size = f.nfft;
        double largest = 0;
        std::vector<double> expected(static_cast<std::size_t>(f.binCount));
        for (int k = 0; k < f.binCount; ++k) {
            std::complex<double> sum = 0;
            for (int i = 0; i < size; ++i) {
                const double x = double(f.ring[std::size_t(i)]) * double(f.hann[std::size_t(i)]);
                sum += x * std::polar(1.0, -2 * std::numbers::pi * k * i / size);
            }
            // The factor brings longer frames to the scale of a 1024-sample one: at 2048 the sum
            // is halved, so levels and thresholds mean the same at each rate.
            expected[std::size_t(k)] = std::abs(sum) * 1024 / size;
            largest = std::max(largest, expected[std::size_t(k)]);
        }
        for (std::size_t k = 0; k < expected.size(); ++k) {
            // Rounding errors of a single-precision transform grow with the strongest bins, so the
            // tolerance is relative to the largest magnitude, not to the bin itself.
            EXPECT_NEAR(f.magnitude[k], expected[k], 2e-5 * largest) << k;
        }
    }
}

TEST(VoiceFollowerTest, ToneLandsInItsBinAtTheExpectedLevel) {
    // A full-scale 1 kHz-ish tone centred on bin 20: the Hann window's peak gain is N/4, so
    // |X| x 1024 / N = amplitude x 256.
    VoiceFollower f(48000);
    const double hz = 20 * 46.875;
    const auto samples = support::tone(48000, 1024.0 / 48000, hz, 1.0f);
    std::copy(samples.begin(), samples.begin() + 1024, f.ring.begin());
    f.processFrame();
    const auto peak = std::max_element(f.magnitude.begin(), f.magnitude.end());
    EXPECT_EQ(peak - f.magnitude.begin(), 20);
    EXPECT_NEAR(*peak, 256.0f, 1.0f);
}

TEST(VoiceFollowerTest, SilenceGivesTheFloorLevels) {
    VoiceFollower f(48000);
    silentFrame(f);
    for (float m : f.magnitude) {
        ASSERT_EQ(m, 0.0f);
    }
    ASSERT_EQ(f.levels.size(), 1u);
    for (float db : f.levels.back()) {
        // Magnitudes are held at 0.001 or more before the logarithm, and 20 x log10(0.001) = -60.
        ASSERT_EQ(db, -60.0f);
    }
    for (std::size_t b = 0; b < 20; ++b) {
        // Band levels have a lower floor than the spectrum, -120 dB, and the tilt is added after
        // it: band 0 rests near -135.7 dB.
        EXPECT_NEAR(f.bandLevel[b], -120 + f.bandTilt[b], 1e-9) << b;
    }
    EXPECT_EQ(f.framePower, 0.0);
}

TEST(VoiceFollowerTest, FluxComparesWithTheSpectrumTwoFramesBack) {
    VoiceFollower f(48000);
    const auto noise = support::whiteNoise(48000, 0.05, 0.1f, 5);
    // The same frame content three times: no flux in the first two (none computed), and none
    // in the third because nothing rose.
    std::copy(noise.begin(), noise.begin() + 1024, f.ring.begin());
    for (int frame = 0; frame < 3; ++frame) {
        f.processFrame();
        // Two spectra are kept at most. Flux needs both, so the first frame with a comparison is
        // the third.
        EXPECT_EQ(f.levels.size(), frame == 0 ? 1u : 2u);
        for (float b : f.bandFlux) {
            ASSERT_EQ(b, 0.0f) << frame;
        }
    }
    // Ten times louder: every bin rises by at most 20 dB, and every band shows it.
    for (float& x : f.ring) {
        x *= 10;
    }
    f.processFrame();
    for (std::size_t b = 0; b < 20; ++b) {
        EXPECT_GT(f.bandFlux[b], 0.0f) << b;
        // The limit is 20 dB because ten times the amplitude adds exactly that; the maximum over
        // neighbouring bins can only reduce the rise. The small margin is for rounding.
        EXPECT_LE(f.bandFlux[b], 20.0f + 1e-3f) << b;
    }
    EXPECT_EQ(f.levels.size(), 2u);

    // Quiet, loud, the same loud frame again: the third frame rises against the quiet one two
    // frames back, not against the identical frame just before it.
    VoiceFollower g(48000);
    const auto quiet = support::whiteNoise(48000, 0.05, 0.01f, 6);
    std::copy(quiet.begin(), quiet.begin() + 1024, g.ring.begin());
    g.processFrame();
    std::copy(noise.begin(), noise.begin() + 1024, g.ring.begin());
    g.processFrame();
    // Copied before the next frame, which pushes the quiet spectrum out of the history.
    const std::vector<float> twoBack = g.levels.front();
    g.processFrame();
    const std::vector<float>& db = g.levels.back();
    const std::size_t last = db.size() - 1;
    for (std::size_t k = 0; k <= last; ++k) {
        // The reference is the loudest of the same bin and its direct neighbours two frames back.
        // The first and last bins have only one neighbour. Falls count as zero, so flux is never
        // negative.
        float reference = twoBack[k];
        if (k > 0) {
            reference = std::max(reference, twoBack[k - 1]);
        }
        if (k < last) {
            reference = std::max(reference, twoBack[k + 1]);
        }
        ASSERT_EQ(g.flux[k], std::max(0.0f, db[k] - reference)) << k;
    }
    for (float b : g.bandFlux) {
        EXPECT_GT(b, 5.0f);
    }
}

TEST(VoiceFollowerTest, LevelIsTwentyLog10OfTheMagnitudeInSinglePrecision) {
    // Loud noise, and noise so quiet that its bins straddle the -60 dB floor.
    for (const float amplitude : {0.2f, 0.0001f}) {
        SCOPED_TRACE(amplitude);
        VoiceFollower f(48000);
        const auto noise = support::whiteNoise(48000, 0.05, amplitude, 8);
        std::copy(noise.begin(), noise.begin() + 1024, f.ring.begin());
        f.processFrame();
        const std::vector<float>& db = f.levels.back();
        ASSERT_EQ(db.size(), f.magnitude.size());
        std::size_t floored = 0;
        for (std::size_t k = 0; k < db.size(); ++k) {
            // The clamp comes before the logarithm, since a magnitude of zero would give minus
            // infinity. The comparison is exact, so the same single-precision steps in the same
            // order are expected, not just a close value.
            const float expected = 20.0f * std::log10(std::max(0.001f, f.magnitude[k]));
            ASSERT_EQ(db[k], expected) << k << " magnitude " << f.magnitude[k];
            if (f.magnitude[k] <= 0.001f) {
                ++floored;
            }
        }
        // The quiet case must produce both floored and unfloored bins; otherwise it would not
        // exercise the boundary.
        if (amplitude < 0.01f) {
            EXPECT_GT(floored, 0u);
            EXPECT_LT(floored, db.size());
        }
    }
}

TEST(VoiceFollowerTest, FluxIgnoresAOneBinGlide) {
    // A tone gliding by half a bin per frame is covered by the neighbour maximum; a jump of
    // five bins is not.
    struct Case {
        double lastBin;
        bool flux;
    };
    for (const Case c : {Case{41, false}, Case{45, true}}) {
        SCOPED_TRACE(c.lastBin);
        VoiceFollower f(48000);
        // Three frames, because the third is compared with the first. Ending at 41, the tone's bin
        // has bin 40 as a neighbour, where the tone stood before, so little rises. Ending at 45,
        // the neighbours 44 to 46 held almost nothing.
        for (double bin : {40.0, (40 + c.lastBin) / 2, c.lastBin}) {
            const auto samples = support::tone(48000, 1024.0 / 48000, bin * 46.875, 0.5f);
            std::copy(samples.begin(), samples.begin() + 1024, f.ring.begin());
            f.processFrame();
        }
        const float peakFlux = f.flux[static_cast<std::size_t>(c.lastBin)];
        if (c.flux) {
            EXPECT_GT(peakFlux, 20.0f);
        } else {
            EXPECT_LT(peakFlux, 0.5f);
        }
    }
}

// ---------------------------------------------------------------- frame power and silence

TEST(VoiceFollowerTest, FiftySilentFramesResetExactlyOnce) {
    const std::vector<float> loud(480, 0.1f);
    struct Case {
        int silentFrames;
        bool reset;
    };
    for (const Case c : {Case{49, false}, Case{50, true}}) {
        SCOPED_TRACE(c.silentFrames);
        VoiceFollower f(48000);
        // Any voice but 90 would do as a marker: it stays unless the reset puts the broadband
        // voice back.
        f.current = 3;
        f.lag[3] = 1.0;
        for (int i = 0; i < c.silentFrames; ++i) {
            silentFrame(f);
        }
        EXPECT_EQ(f.silentFrames, c.silentFrames);
        EXPECT_EQ(f.current, c.reset ? 90 : 3);
        feedFrame(f, loud.data());
        // One loud frame ends the count, so silence has to be unbroken to cause a reset.
        EXPECT_EQ(f.silentFrames, 0);
    }
    // Further silent frames do not reset again.
    VoiceFollower f(48000);
    for (int i = 0; i < 50; ++i) {
        silentFrame(f);
    }
    // Set again after the reset at frame 50. If the reset ran at each count from 50 up, the marker
    // would be lost in the next frame.
    f.current = 3;
    for (int i = 0; i < 30; ++i) {
        silentFrame(f);
    }
    EXPECT_EQ(f.current, 3);
    EXPECT_EQ(f.silentFrames, 80);
}

TEST(VoiceFollowerTest, FramePowerIsTheMeanSquareOfTheNewestHop) {
    VoiceFollower f(44100);
    std::fill(f.ring.begin(), f.ring.end(), 1.0f);  // older samples must not count
    std::vector<float> hop(441, 0.0f);
    for (std::size_t i = 0; i < hop.size(); i += 2) {
        hop[i] = 0.5f;
    }
    feedFrame(f, hop.data());
    // Indices 0, 2 and so on up to 440 make 221 samples of 0.5, so the mean square is 0.25 x 221 /
    // 441. Any of the older ones would raise it.
    EXPECT_NEAR(f.framePower, 0.25 * 221 / 441, 1e-12);
    // -55 dB is the silence line.
    std::fill(f.ring.begin(), f.ring.end(), std::sqrt(std::pow(10.0f, -5.4f)));
    // A mean square of 10^-5.4 is -54 dB, just above the line, so the frame is not silent.
    f.processFrame();
    EXPECT_EQ(f.silentFrames, 0);
    // Here it is -56 dB, just below, and the count starts.
    std::fill(f.ring.begin(), f.ring.end(), std::sqrt(std::pow(10.0f, -5.6f)));
    f.processFrame();
    EXPECT_EQ(f.silentFrames, 1);
}

TEST(VoiceFollowerTest, SilenceResetClearsRepetitionDataOnly) {
    VoiceFollower f(48000);
    // Each field gets a value that differs from its reset state, so that an untouched one shows.
    for (std::size_t v = 0; v < 91; ++v) {
        f.hitTimes[v] = {1.0, 2.0};
        f.hitStrengths[v] = {4.0f, 5.0f};
        f.smoothed[v] = 0.5;
        f.repetition[v] = 0.8;
        f.lag[v] = 1.2;
        f.medianStrength[v] = 7;
        f.lastHit[v] = 2.0;
    }
    f.current = 12;
    f.candidate = 14;
    f.pending = {3.0};
    f.recentCovers = {1.5};
    f.lastCover = 1.5;
    f.rawScore = std::vector<double>(91, 0.25);
    f.silenceReset();
    for (std::size_t v = 0; v < 91; ++v) {
        EXPECT_TRUE(f.hitTimes[v].empty());
        EXPECT_TRUE(f.hitStrengths[v].empty());
        EXPECT_EQ(f.smoothed[v], 0);
        EXPECT_EQ(f.repetition[v], 0);
        EXPECT_EQ(f.lag[v], 0);
        // The median strength returns to 3 rather than 0, so that later strengths are still
        // measured against a usable level.
        EXPECT_EQ(f.medianStrength[v], 3.0f);
        // The last hit's time survives, unlike the hit lists.
        EXPECT_EQ(f.lastHit[v], 2.0);
    }
    EXPECT_EQ(f.current, 90);
    EXPECT_EQ(f.candidate, -1);
    EXPECT_TRUE(f.pending.empty());
    // Cover times are kept too, so the spacing between covers still holds across a silence.
    EXPECT_EQ(f.recentCovers, std::vector<double>{1.5});
    EXPECT_EQ(f.lastCover, 1.5);
    EXPECT_TRUE(f.rawScore.has_value());
}

// ---------------------------------------------------------------- hits

// The hit decided in the next frame, at 48 kHz, judged on voice 10's last strengths. The
// input is silence, so this frame's strength is 0 unless `louder` makes it large.
struct HitCase {
    std::string name;
    // With the defaults, strength 5 passes each condition: it is above 2 before it and 0 after it,
    // above the older rows, and above the threshold 0 + 1.5 x 2 = 3. Each case then changes just
    // what its name says.
    float o2 = 2;
    float o1 = 5;
    // Goes into the oldest of six earlier rows, to show that even that one is compared; the nearer
    // rows get at most 1.
    float past = 1;
    float mean = 0;
    float mad = 2;
    // 20 earlier frames are the least at which a hit may be reported.
    int n = 20;
    double sinceLastHit = 1e9;
    bool louder = false;
    bool hit = true;
};

// Bands 10 and 11: neither the broadband voice nor voice 0, which some tests follow to keep other
// rules out.
constexpr std::size_t kVoice = 10;

double nextHitTime(const VoiceFollower& f) {
    // The next frame ends at (n + 1) / 100 seconds. The hit belongs to the frame before, hence 10
    // ms less, and to the middle of its window, hence half a frame less. At 48 kHz with n = 300
    // this is 3.01 - 0.01 - 0.01067, about 2.9893. Tests compare it exactly, so the order of
    // operations matters.
    return (f.n + 1) / 100.0 - 0.01 - f.nfft / (2 * f.sampleRate);
}

TEST(VoiceFollowerTest, HitConditions) {
    const HitCase cases[] = {
        {.name = "peak above threshold"},
        {.name = "threshold 0 + 1.5 x 4 above the peak", .mad = 4, .hit = false},
        {.name = "mean lifts the threshold", .mean = 2.1f, .hit = false},
        {.name = "flat with the frame before", .o2 = 5, .hit = false},
        {.name = "this frame is stronger", .louder = true, .hit = false},
        {.name = "strength must exceed 1", .o2 = 0.5f, .o1 = 1.0f, .past = 0, .mad = 0,
         .hit = false},
        {.name = "just above 1", .o2 = 0.5f, .o1 = 1.01f, .past = 0, .mad = 0},
        {.name = "equal to an older frame", .past = 5},
        {.name = "below an older frame", .past = 5.01f, .hit = false},
        {.name = "only 19 frames before", .n = 19, .hit = false},
        {.name = "70 ms after the last hit", .sinceLastHit = 0.07, .hit = false},
        {.name = "90 ms after the last hit", .sinceLastHit = 0.09},
        // 3.01 clears 0 + 1.5 x 2, the threshold before this frame's statistics update,
        // though not the 3.045 after it.
        {.name = "threshold taken before the update", .o1 = 3.01f},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceFollower f(48000);
        f.current = 0;  // keep the followed-voice rule out of the way
        f.n = c.n;
        f.o2[kVoice] = c.o2;
        f.o1[kVoice] = c.o1;
        for (std::size_t r = 0; r < 6; ++r) {
            // Six rows of 91 voices, stored one row after another, with the newest first.
            f.past[r * 91 + kVoice] = r == 5 ? c.past : std::min(c.past, 1.0f);
        }
        f.mean[kVoice] = c.mean;
        f.mad[kVoice] = c.mad;
        // Taken before processFrame, which advances the frame count.
        const double hitTime = nextHitTime(f);
        f.lastHit[kVoice] = hitTime - c.sinceLastHit;
        if (c.louder) {
            // Two quiet spectra behind a loud frame: every band's flux is large.
            f.levels.assign(2, std::vector<float>(std::size_t(f.binCount), -60.0f));
            const auto noise = support::whiteNoise(48000, 0.03, 0.5f, 3);
            std::copy(noise.begin(), noise.begin() + 1024, f.ring.begin());
        }
        f.processFrame();
        if (c.hit) {
            EXPECT_EQ(f.hitTimes[kVoice], std::vector<double>{hitTime});
            // The strength recorded is that of the peak frame, not of the silent frame that
            // decides it.
            EXPECT_EQ(f.hitStrengths[kVoice], std::vector<float>{c.o1});
            EXPECT_EQ(f.lastHit[kVoice], hitTime);
        } else {
            EXPECT_TRUE(f.hitTimes[kVoice].empty());
            EXPECT_TRUE(f.hitStrengths[kVoice].empty());
        }
        // No other voice had a peak.
        for (std::size_t v = 0; v < 91; ++v) {
            if (v != kVoice) {
                ASSERT_TRUE(f.hitTimes[v].empty()) << v;
            }
        }
    }
}

TEST(VoiceFollowerTest, NoHitsDuringTheFirstTwentyFrames) {
    VoiceFollower f(48000);
    const auto clicks = support::clickTrain(48000, 0.3, 600);  // a click every 0.1 s
    // Clicks enter at frames 0 and 10, yet neither may be reported while the statistics are still
    // starting up.
    for (int frame = 0; frame < 20; ++frame) {
        feedFrame(f, clicks.data() + frame * 480);
        for (std::size_t v = 0; v < 91; ++v) {
            ASSERT_TRUE(f.hitTimes[v].empty()) << frame;
        }
    }
    // The click at 0.2 s enters with frame 20, the first at which a hit is allowed.
    for (int frame = 20; frame < 30; ++frame) {
        feedFrame(f, clicks.data() + frame * 480);
    }
    EXPECT_FALSE(f.hitTimes[90].empty());
}

TEST(VoiceFollowerTest, NonFiniteStatisticsAndLevelsReset) {
    VoiceFollower f(48000);
    f.mean[4] = std::numeric_limits<float>::infinity();
    f.mad[5] = std::nanf("");
    f.level[6] = std::nan("");
    silentFrame(f);
    EXPECT_EQ(f.mean[4], 0.0f);
    // Mean and deviation are reset as a pair even when only one of them is bad: here the mean was
    // infinite and the deviation was fine.
    EXPECT_EQ(f.mad[4], 2.0f);
    EXPECT_EQ(f.mean[5], 0.0f);
    EXPECT_EQ(f.mad[5], 2.0f);
    EXPECT_EQ(f.level[6], -100.0);
    // Finite statistics move by the smoothing constant.
    EXPECT_FLOAT_EQ(f.mad[7], 2.0f - f.aThreshold * 2.0f);
}

TEST(VoiceFollowerTest, HistoryShiftsOneRowPerFrame) {
    VoiceFollower f(48000);
    f.o2[3] = 7;
    f.o1[3] = 8;
    f.past[3] = 6;
    f.past[4 * 91 + 3] = 2;
    f.past[5 * 91 + 3] = 1;
    silentFrame(f);
    EXPECT_EQ(f.o1[3], 0.0f);  // this frame's silent strength
    EXPECT_EQ(f.o2[3], 8.0f);
    // The older strength moves into the first row, each row moves down one, and the last drops
    // out: the 2 replaces the 1 in row 5.
    EXPECT_EQ(f.past[3], 7.0f);
    EXPECT_EQ(f.past[91 + 3], 6.0f);
    EXPECT_EQ(f.past[5 * 91 + 3], 2.0f);
    ASSERT_EQ(f.confirmRing.size(), 1u);
    EXPECT_EQ(f.confirmRing[0].odf[3], 8.0f);  // the strengths of the hit frame
}

// ---------------------------------------------------------------- the followed voice

// A hit of the followed voice 10 in the next frame, with strength 5.
struct FollowCase {
    std::string name;
    // Seconds before the new hit, nearest first.
    std::vector<double> earlierHitsAgo;
    double lag = 0.5;
    double repetition = 0.6;
    // The new hit has strength 5. That is strong against a median of 3.1, 1.6 times as much, but
    // not against 4, 1.25 times.
    float median = 4;
    double sinceLastCover = 10;
    // Empty means that no cover is expected.
    std::optional<Kind> cover = std::nullopt;
    bool prediction = false;
};

TEST(VoiceFollowerTest, FollowedVoiceRule) {
    // The grid is tried first, then strength, then the looser rule for irregular voices, so a hit
    // that is both on the grid and strong counts as a grid hit. The grid allows 25 ms around one
    // or two periods: 0.476 is 24 ms from 0.5 and passes, 0.526 is 26 ms away and fails. A
    // prediction needs the grid and a regular voice, but does not depend on a cover being made.
    const FollowCase cases[] = {
        {.name = "one period back", .earlierHitsAgo = {0.51}, .cover = Kind::hit,
         .prediction = true},
        {.name = "two periods back", .earlierHitsAgo = {1.02}, .cover = Kind::hit,
         .prediction = true},
        {.name = "24 ms off the grid", .earlierHitsAgo = {0.476}, .cover = Kind::hit,
         .prediction = true},
        {.name = "26 ms off the grid, regular voice", .earlierHitsAgo = {0.526}},
        {.name = "no repetition period", .earlierHitsAgo = {0.5}, .lag = 0},
        {.name = "strong", .earlierHitsAgo = {0.7}, .median = 3.1f, .cover = Kind::strong},
        {.name = "on grid and strong", .earlierHitsAgo = {0.5}, .median = 3.1f,
         .cover = Kind::hit, .prediction = true},
        {.name = "irregular, above median, gap", .earlierHitsAgo = {0.7}, .repetition = 0.3,
         .cover = Kind::free},
        {.name = "irregular, above median, short gap", .earlierHitsAgo = {0.7},
         .repetition = 0.3, .sinceLastCover = 0.25},
        {.name = "irregular, below median", .earlierHitsAgo = {0.7}, .repetition = 0.3,
         .median = 5.5f},
        {.name = "on grid of an irregular voice: no prediction", .earlierHitsAgo = {0.5},
         .repetition = 0.3, .cover = Kind::hit},
        {.name = "on grid right after a cover: prediction only", .earlierHitsAgo = {0.5},
         .sinceLastCover = 0.1, .prediction = true},
        {.name = "first hit of the voice", .earlierHitsAgo = {}},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceFollower f(48000);
        f.n = 300;
        f.current = int(kVoice);
        f.lag[kVoice] = c.lag;
        f.repetition[kVoice] = c.repetition;
        f.medianStrength[kVoice] = c.median;
        f.o2[kVoice] = 2;
        f.o1[kVoice] = 5;
        const double hitTime = nextHitTime(f);
        // Walked backwards so that the hit times are stored oldest first, as processFrame itself
        // would append them.
        for (auto it = c.earlierHitsAgo.rbegin(); it != c.earlierHitsAgo.rend(); ++it) {
            f.hitTimes[kVoice].push_back(hitTime - *it);
            f.hitStrengths[kVoice].push_back(5);
        }
        f.lastCover = hitTime - c.sinceLastCover;
        // The newest cover is held in two places, and both have to agree for the spacing to be
        // judged as in a real run.
        f.recentCovers = {f.lastCover};
        const auto covers = f.processFrame();
        if (c.cover) {
            ASSERT_EQ(covers.size(), 1u);
            // The decision time is the end of the frame, 301 / 100 = 3.01, while the cover carries
            // the earlier time of its hit.
            EXPECT_EQ(covers[0], (VoiceFollower::Cover{3.01, hitTime, *c.cover}));
            EXPECT_EQ(f.lastCover, hitTime);
            EXPECT_EQ(f.recentCovers.back(), hitTime);
        } else {
            EXPECT_TRUE(covers.empty());
        }
        if (c.prediction) {
            // The next expected beat is one period after this hit, about 2.9893 + 0.5 = 3.4893,
            // and not after the cover.
            EXPECT_EQ(f.pending, std::vector<double>{hitTime + c.lag});
        } else {
            EXPECT_TRUE(f.pending.empty());
        }
    }
}

// A prediction due 5 ms before the next frame's hit time, settled in that frame; voice 10
// followed, regular, median 3. The ring holds the 11 frames before, 10 ms apart.
struct PredictionCase {
    std::string name;
    // Seconds from the due time to the next frame's hit time; negative when the prediction is due
    // later than that.
    double dueBeforeHit = 0.005;
    int confirmFramesBack = 1;  // which of those frames carries the confirming onset
    float confirmStrength = 0.7f;
    double repetition = 0.6;
    // Counted back from the end of the frame, not from the hit time.
    double sinceFollowedHit = 0.4;
    std::vector<double> coversBeforeDue = {};
    bool cover = false;
    bool kept = false;
};

TEST(VoiceFollowerTest, PredictionsNeedAConfirmingOnset) {
    // An onset three frames back lies 30 ms before the hit time and so 25 ms before the due time,
    // which still confirms; five frames back makes 45 ms, too far. With a median of 3 the onset
    // needs 0.6, so 0.7 passes and 0.5 does not. A prediction due 15 ms back lies before an entry
    // already in the ring, so it is dropped even with an onset near it. One due after the newest
    // entry waits.
    const PredictionCase cases[] = {
        {.name = "confirmed", .cover = true},
        {.name = "confirmed 25 ms before it is due", .confirmFramesBack = 3, .cover = true},
        {.name = "onset 45 ms before it is due", .confirmFramesBack = 5},
        {.name = "onset below 20 % of the median", .confirmStrength = 0.5f},
        {.name = "settled too late", .dueBeforeHit = 0.015, .confirmFramesBack = 2},
        {.name = "voice became irregular", .repetition = 0.4},
        {.name = "voice fell quiet", .sinceFollowedHit = 0.9},
        {.name = "a cover 0.1 s before", .coversBeforeDue = {0.1}},
        {.name = "a cover 0.13 s before", .coversBeforeDue = {0.13}, .cover = true},
        {.name = "after the newest frame", .dueBeforeHit = -0.005, .kept = true},
        {.name = "after this frame's time", .dueBeforeHit = -0.03, .kept = true},
    };
    for (const PredictionCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceFollower f(48000);
        f.n = 300;
        f.current = int(kVoice);
        f.repetition[kVoice] = c.repetition;
        f.medianStrength[kVoice] = 3;
        const double now = (f.n + 1) / 100.0;
        const double hitTime = nextHitTime(f);
        const double due = hitTime - c.dueBeforeHit;
        f.lastHit[kVoice] = now - c.sinceFollowedHit;
        // Oldest first, 11 entries; processFrame adds the twelfth for the frame it decides, which
        // makes the ring full.
        for (int back = 11; back >= 1; --back) {
            VoiceFollower::ConfirmEntry entry{hitTime - back * 0.01, std::vector<float>(91, 0)};
            if (back == c.confirmFramesBack) {
                entry.odf[kVoice] = c.confirmStrength;
            }
            f.confirmRing.push_back(entry);
        }
        for (double before : c.coversBeforeDue) {
            f.recentCovers.push_back(due - before);
            // Keeps the last cover in step with the list, whatever the order of the times.
            f.lastCover = std::max(f.lastCover, due - before);
        }
        f.pending = {due};
        const auto covers = f.processFrame();
        if (c.cover) {
            ASSERT_EQ(covers.size(), 1u);
            // The cover stands at the time that was predicted, not at that of the onset confirming
            // it.
            EXPECT_EQ(covers[0], (VoiceFollower::Cover{now, due, Kind::predicted}));
            EXPECT_EQ(f.recentCovers.back(), due);
            EXPECT_EQ(f.lastCover, due);
        } else {
            EXPECT_TRUE(covers.empty());
        }
        // A prediction is settled once: whether it becomes a cover or is dropped, it leaves the
        // list. Only one that is not yet due stays.
        EXPECT_EQ(f.pending, c.kept ? std::vector<double>{due} : std::vector<double>{});
        EXPECT_EQ(f.confirmRing.size(), 12u);
    }
}

TEST(VoiceFollowerTest, FillAfterLongGapsOnly) {
    // The gap has to pass 0.7 s, so the two values lie 10 ms to either side.
    for (const auto& [gap, fill] : {std::pair{0.69, false}, std::pair{0.71, true}}) {
        SCOPED_TRACE(gap);
        VoiceFollower f(48000);
        f.n = 300;
        // The followed voice has no peak here; only the broadband voice does, so no cover can come
        // from the rule for the followed voice.
        f.current = 0;
        f.o2[90] = 2;
        f.o1[90] = 5;
        const double hitTime = nextHitTime(f);
        f.lastCover = hitTime - gap;
        // Fills ignore the spacing against recent covers.
        f.recentCovers = {hitTime + 0.05};
        const auto covers = f.processFrame();
        if (fill) {
            ASSERT_EQ(covers.size(), 1u);
            EXPECT_EQ(covers[0].kind, Kind::fill);
            EXPECT_EQ(covers[0].time, hitTime);
            EXPECT_EQ(f.lastCover, hitTime);
            // The fill joins the recent covers, so the covers after it keep their distance from
            // it.
            EXPECT_EQ(f.recentCovers.size(), 2u);
        } else {
            EXPECT_TRUE(covers.empty());
        }
    }
}

TEST(VoiceFollowerTest, AConfirmedPredictionTakesTheHitsPlaceButTheGridGoesOn) {
    VoiceFollower f(48000);
    f.n = 300;
    f.current = int(kVoice);
    f.lag[kVoice] = 0.5;
    f.repetition[kVoice] = 0.6;
    f.medianStrength[kVoice] = 3;
    const double now = 3.01;
    const double hitTime = nextHitTime(f);
    f.lastHit[kVoice] = now - 0.5;
    // An onset of 2 in each voice, 5 ms before the prediction is due and well above the 0.6 that a
    // median of 3 asks for.
    f.confirmRing.push_back({hitTime - 0.01, std::vector<float>(91, 2.0f)});
    f.pending = {hitTime - 0.005};
    // One period before the new hit, which puts that hit on the grid as well.
    f.hitTimes[kVoice] = {hitTime - 0.5};
    f.hitStrengths[kVoice] = {5};
    f.o2[kVoice] = 2;
    f.o1[kVoice] = 5;
    const auto covers = f.processFrame();
    // One cover for one onset: the hit 5 ms later makes none, but schedules the next period.
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers[0], (VoiceFollower::Cover{now, hitTime - 0.005, Kind::predicted}));
    // The settled prediction is gone and a new one stands one period after the real hit, so the
    // grid follows what was heard rather than what was predicted.
    EXPECT_EQ(f.pending, std::vector<double>{hitTime + 0.5});
}

// ---------------------------------------------------------------- real signals

void runAndCheckInvariants(VoiceFollower& f, const support::Samples& samples,
                           std::vector<VoiceFollower::Cover>& covers) {
    const auto hop = static_cast<std::size_t>(f.hop);
    // Samples left over at the end, fewer than a hop, are not fed.
    for (std::size_t at = 0; at + hop <= samples.size(); at += hop) {
        for (const auto& c : feedFrame(f, samples.data() + at)) {
            covers.push_back(c);
        }
        // Checked after each frame, because a list that grew for a while and shrank again would
        // not show at the end.
        ASSERT_LE(f.recentCovers.size(), 4u);
        ASSERT_LE(f.confirmRing.size(), 12u);
    }
    for (std::size_t v = 0; v < 91; ++v) {
        // Times and strengths are parallel lists, so dropping an old entry from one has to drop it
        // from the other.
        ASSERT_EQ(f.hitTimes[v].size(), f.hitStrengths[v].size());
        for (std::size_t k = 1; k < f.hitTimes[v].size(); ++k) {
            // Hits of one voice are at least 80 ms apart; the tiny allowance is for rounding in
            // the subtraction.
            ASSERT_GE(f.hitTimes[v][k] - f.hitTimes[v][k - 1], 0.08 - 1e-9);
        }
    }
}

TEST(VoiceFollowerTest, FollowsA120BpmDrumPatternOnItsGrid) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        VoiceFollower f(rate);
        const auto drums = support::drums(rate, 20, 120, 2);
        std::vector<VoiceFollower::Cover> covers;
        runAndCheckInvariants(f, drums, covers);
        const VoiceInfo info = f.voiceInfo();
        EXPECT_GE(info.repetition, 0.45);
        // A beat, two beats or the whole bar: which one depends on the voice followed.
        const double beats = info.period / 0.5;
        EXPECT_GE(info.period, 0.97);
        // 0.06 of a beat is 30 ms, so the period must be close to a whole number of beats.
        EXPECT_NEAR(beats, std::round(beats), 0.06) << info.period;
        // From the tenth second on, covers sit on the half-second grid, one per onset.
        int late = 0;
        // Lies before any cover, so the first one passes the spacing check.
        double previous = -1;
        for (const auto& c : covers) {
            EXPECT_LT(c.time, c.decision);
            // A cover is decided after its onset, but within 50 ms.
            EXPECT_LT(c.decision - c.time, 0.05);
            EXPECT_GE(c.time - previous, 0.12 - 1e-9);
            previous = c.time;
            if (c.time < 10) {
                continue;
            }
            ++late;
            // Distance to the nearest quarter second: 10.24 leaves a phase of 0.24, which is 0.01
            // from the next grid point, so early and late covers are treated alike.
            const double phase = std::fmod(c.time, 0.25);
            EXPECT_LT(std::min(phase, 0.25 - phase), 0.03) << c.time;
        }
        // Ten seconds hold 20 beats, so up to five may go without a cover.
        EXPECT_GE(late, 15);
    }
}

TEST(VoiceFollowerTest, SilenceAfterMusicReturnsToTheBroadbandVoice) {
    VoiceFollower f(48000);
    // One second of silence is 100 frames, twice what the reset needs, which leaves room for the
    // last drum sound to leave the ring.
    auto samples = support::concat(support::drums(48000, 10, 120, 4), support::silence(48000, 1));
    std::vector<VoiceFollower::Cover> covers;
    runAndCheckInvariants(f, samples, covers);
    EXPECT_EQ(f.current, 90);
    // Nothing predicted during the music may still produce a cover after the reset.
    EXPECT_TRUE(f.pending.empty());
    for (std::size_t v = 0; v < 91; ++v) {
        EXPECT_TRUE(f.hitTimes[v].empty());
        EXPECT_EQ(f.repetition[v], 0);
    }
}

}  // namespace
}  // namespace sleevora::audio
