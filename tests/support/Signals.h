#pragma once

// Generated test signals with known answers: mono float samples at any rate, repeatable
// (every random part is drawn from a seeded source). Header-only so that tests, tools and
// benchmarks of any folder can use them.
//
//     auto clicks = support::clickTrain(48000, 10, 120);          // a click every 0.5 s
//     auto song = support::denseMix(44100, 60, 128, /*seed=*/7);  // drums, bass and chords
//     auto faster = support::drums(48000, {{10, 100}, {10, 140}}, 3);

#include "platform/RandomSource.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace sleevora::support {

using Samples = std::vector<float>;

// A stretch of steady tempo: `seconds` long at `bpm` beats per minute.
struct TempoSegment {
    double seconds;
    double bpm;
};

namespace detail {

inline constexpr double kTwoPi = 2 * std::numbers::pi;

inline std::size_t sampleCount(double rate, double seconds) {
    return seconds > 0 ? static_cast<std::size_t>(std::llround(rate * seconds)) : 0;
}

// Uniform in [-1, 1).
inline float noise(platform::RandomSource& random) {
    return static_cast<float>(static_cast<double>(random.next() >> 11) * 0x1.0p-52 - 1.0);
}

// Adds `voice(i)` for the i-th sample after `start` seconds, for `length` samples.
template <typename Voice>
void addAt(Samples& into, double rate, double start, std::size_t length, Voice voice) {
    if (start < 0) {
        return;
    }
    const auto first = static_cast<std::size_t>(std::llround(start * rate));
    for (std::size_t i = 0; i < length && first + i < into.size(); ++i) {
        into[first + i] += voice(i);
    }
}

inline void addKick(Samples& into, double rate, double at, float gain) {
    // A sine gliding from 120 Hz down to 45 Hz under a fast decay.
    double phase = 0;
    addAt(into, rate, at, detail::sampleCount(rate, 0.25), [&](std::size_t i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = 45 + 75 * std::exp(-t / 0.03);
        phase += kTwoPi * hz / rate;
        return gain * static_cast<float>(std::sin(phase) * std::exp(-t / 0.08));
    });
}

inline void addSnare(Samples& into, double rate, double at, float gain,
                     platform::RandomSource& random) {
    addAt(into, rate, at, detail::sampleCount(rate, 0.2), [&](std::size_t i) {
        const double t = static_cast<double>(i) / rate;
        const double body = 0.4 * std::sin(kTwoPi * 190 * t) * std::exp(-t / 0.04);
        const double rattle = 0.6 * static_cast<double>(noise(random)) * std::exp(-t / 0.06);
        return gain * static_cast<float>(body + rattle);
    });
}

inline void addHat(Samples& into, double rate, double at, float gain,
                   platform::RandomSource& random) {
    // Differenced noise: most of its energy is high in the spectrum.
    float previous = 0;
    addAt(into, rate, at, detail::sampleCount(rate, 0.05), [&](std::size_t i) {
        const double t = static_cast<double>(i) / rate;
        const float white = noise(random);
        const float high = white - previous;
        previous = white;
        return gain * 0.5f * high * static_cast<float>(std::exp(-t / 0.012));
    });
}

inline void addNote(Samples& into, double rate, double at, double seconds, double hz, float gain,
                    double attackSeconds) {
    addAt(into, rate, at, detail::sampleCount(rate, seconds), [&](std::size_t i) {
        const double t = static_cast<double>(i) / rate;
        const double attack = std::min(1.0, t / attackSeconds);
        const double release = std::min(1.0, (seconds - t) / 0.02);
        // Three harmonics so that the note spreads over several bands.
        const double wave = std::sin(kTwoPi * hz * t) + 0.5 * std::sin(kTwoPi * 2 * hz * t) +
                            0.25 * std::sin(kTwoPi * 3 * hz * t);
        return gain * static_cast<float>(wave * attack * std::max(0.0, release) / 1.75);
    });
}

}  // namespace detail

inline Samples silence(double rate, double seconds) {
    return Samples(detail::sampleCount(rate, seconds), 0.0f);
}

inline Samples tone(double rate, double seconds, double hz, float amplitude = 0.5f) {
    Samples out(detail::sampleCount(rate, seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude *
                 static_cast<float>(std::sin(detail::kTwoPi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// White noise in [-amplitude, amplitude).
inline Samples whiteNoise(double rate, double seconds, float amplitude, std::uint64_t seed) {
    platform::SeededRandom random(seed);
    Samples out(detail::sampleCount(rate, seconds));
    for (float& x : out) {
        x = amplitude * detail::noise(random);
    }
    return out;
}

// Pink noise (about -3 dB per octave from 40 Hz to 15 kHz) scaled to the given RMS level.
inline Samples pinkNoise(double rate, double seconds, double rmsDb, std::uint64_t seed) {
    platform::SeededRandom random(seed);
    Samples out(detail::sampleCount(rate, seconds));
    // Three one-pole stages summed with white noise (an economical pink filter).
    double b0 = 0;
    double b1 = 0;
    double b2 = 0;
    double sum = 0;
    for (float& x : out) {
        const double white = static_cast<double>(detail::noise(random));
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        const double pink = b0 + b1 + b2 + white * 0.1848;
        x = static_cast<float>(pink);
        sum += pink * pink;
    }
    if (sum > 0) {
        const double scale = std::pow(10.0, rmsDb / 20) / std::sqrt(sum / static_cast<double>(out.size()));
        for (float& x : out) {
            x = static_cast<float>(static_cast<double>(x) * scale);
        }
    }
    return out;
}

// The times of every beat, from 0, through the segments in order.
inline std::vector<double> beatTimes(std::span<const TempoSegment> tempo) {
    std::vector<double> beats;
    double segmentStart = 0;
    double next = 0;
    for (const TempoSegment& segment : tempo) {
        const double end = segmentStart + segment.seconds;
        const double period = 60 / segment.bpm;
        while (next < end - 1e-9) {
            beats.push_back(next);
            next += period;
        }
        segmentStart = end;
        next = std::max(next, segmentStart);
    }
    return beats;
}

// The times of a click train: one click per beat from `offsetSeconds` on.
inline std::vector<double> clickTimes(double seconds, double bpm, double offsetSeconds = 0) {
    std::vector<double> times;
    for (double t = offsetSeconds; t < seconds - 1e-9; t += 60 / bpm) {
        times.push_back(t);
    }
    return times;
}

// A 5 ms burst of decaying noise at each time: broadband, so every band sees the onset.
inline Samples clicks(double rate, double seconds, std::span<const double> times,
                      float amplitude = 0.8f, std::uint64_t seed = 1) {
    platform::SeededRandom random(seed);
    Samples out = silence(rate, seconds);
    for (double at : times) {
        detail::addAt(out, rate, at, detail::sampleCount(rate, 0.005), [&](std::size_t i) {
            const double t = static_cast<double>(i) / rate;
            return amplitude * detail::noise(random) * static_cast<float>(std::exp(-t / 0.0015));
        });
    }
    return out;
}

// A burst of flat noise in [-amplitude, amplitude) of `length` seconds at each time: a click
// that fills a whole analysis frame or more.
inline Samples bursts(double rate, double seconds, std::span<const double> times, float amplitude,
                      double length, std::uint64_t seed = 1) {
    platform::SeededRandom random(seed);
    Samples out = silence(rate, seconds);
    for (double at : times) {
        detail::addAt(out, rate, at, detail::sampleCount(rate, length),
                      [&](std::size_t) { return amplitude * detail::noise(random); });
    }
    return out;
}

inline Samples clickTrain(double rate, double seconds, double bpm, float amplitude = 0.8f,
                          double offsetSeconds = 0) {
    const std::vector<double> times = clickTimes(seconds, bpm, offsetSeconds);
    return clicks(rate, seconds, times, amplitude);
}

// A 4/4 rock pattern: kick on beats 1 and 3, snare on 2 and 4, a hi-hat on every eighth.
inline Samples drums(double rate, std::span<const TempoSegment> tempo, std::uint64_t seed) {
    platform::SeededRandom random(seed);
    double seconds = 0;
    for (const TempoSegment& segment : tempo) {
        seconds += segment.seconds;
    }
    Samples out = silence(rate, seconds);
    const std::vector<double> beats = beatTimes(tempo);
    for (std::size_t b = 0; b < beats.size(); ++b) {
        const double at = beats[b];
        const double next = b + 1 < beats.size() ? beats[b + 1] : seconds;
        if (b % 2 == 0) {
            detail::addKick(out, rate, at, 0.8f);
        } else {
            detail::addSnare(out, rate, at, 0.5f, random);
        }
        detail::addHat(out, rate, at, 0.3f, random);
        detail::addHat(out, rate, (at + next) / 2, 0.2f, random);
    }
    return out;
}

inline Samples drums(double rate, double seconds, double bpm, std::uint64_t seed = 1) {
    const TempoSegment tempo[] = {{seconds, bpm}};
    return drums(rate, tempo, seed);
}

// Drums, a bass line on every eighth and sustained chords changing every bar: the kind of
// mix in which several voices compete.
inline Samples denseMix(double rate, double seconds, double bpm, std::uint64_t seed = 1) {
    Samples out = drums(rate, seconds, bpm, seed);
    const double beat = 60 / bpm;
    // A, F, C, G: roots for the bass, triads for the chords.
    constexpr double kRoots[] = {55.0, 43.65, 65.41, 49.0};
    constexpr double kThird[] = {1.189, 1.26, 1.26, 1.26};
    std::size_t bar = 0;
    for (double at = 0; at < seconds - 1e-9; at += 4 * beat, ++bar) {
        const double root = kRoots[bar % 4];
        for (int e = 0; e < 8; ++e) {
            const double hz = root * ((e % 4 == 3) ? 1.5 : 1.0);
            detail::addNote(out, rate, at + e * beat / 2, beat / 2 * 0.9, hz, 0.25f, 0.005);
        }
        for (double ratio : {4.0, 4.0 * kThird[bar % 4], 6.0}) {
            detail::addNote(out, rate, at, 4 * beat, root * ratio, 0.08f, 0.15);
        }
    }
    for (float& x : out) {
        x = std::clamp(x, -1.0f, 1.0f);
    }
    return out;
}

// Sums `from` into `into` at `offset` samples, scaled by `gain`; `into` grows to fit.
inline void mixInto(Samples& into, const Samples& from, float gain = 1.0f, std::size_t offset = 0) {
    if (into.size() < offset + from.size()) {
        into.resize(offset + from.size(), 0.0f);
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        into[offset + i] += gain * from[i];
    }
}

// `first` followed by `second`.
inline Samples concat(Samples first, const Samples& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace sleevora::support
