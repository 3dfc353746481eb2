// sleevora-analyze FILE [--speed 0.5|1|2]
//
// Runs an audio file (WAV, FLAC, Ogg; any rate; mixed to mono) through the analysis offline
// and prints one line per cover it yields: the time in seconds on the file's timeline with
// three decimals, a tab, and the cover's kind. The file is fed in 512-sample blocks through
// the same framing the live analysis uses, including the linear upsampling of rates below
// 32 kHz, so a file gives the covers the live analysis would give for the same sound.
#include "audio/VoiceFollower.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using sleevora::audio::VoiceFollower;

constexpr const char* kUsage = "usage: sleevora-analyze FILE [--speed 0.5|1|2]\n";
constexpr sf_count_t kBlockFrames = 512;
constexpr double kMinAnalysisRate = 32000;
constexpr float kMaxSample = 16;

struct Options {
    std::string path;
    // The cover speed of the live analysis. The follower's own covers do not depend on it;
    // it is checked now so that scripts keep working as the analysis grows.
    double speed = 2;
};

std::optional<double> parseSpeed(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        return std::nullopt;
    }
    if (value == 0.5 || value == 1 || value == 2) {
        return value;
    }
    return std::nullopt;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--speed") {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            const auto speed = parseSpeed(argv[++i]);
            if (!speed) {
                return std::nullopt;
            }
            options.speed = *speed;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return std::nullopt;
        } else if (havePath) {
            return std::nullopt;
        } else {
            options.path = arg;
            havePath = true;
        }
    }
    if (!havePath) {
        return std::nullopt;
    }
    return options;
}

// The live analysis's framing: blocks are upsampled to at least 32 kHz, then cut into hops
// that enter the follower's frame buffer, each full hop analysed as one frame.
class Framing {
public:
    explicit Framing(double fileRate)
        : upsample_(fileRate >= kMinAnalysisRate
                        ? 1
                        : static_cast<int>(std::ceil(kMinAnalysisRate / fileRate))),
          follower_(fileRate * upsample_) {}

    void feed(const std::vector<float>& block) {
        const std::vector<float>& samples = upsample_ < 2 ? block : upsampled(block);
        const auto total = samples.size();
        const auto hop = static_cast<std::size_t>(follower_.hop);
        std::vector<float>& ring = follower_.ring;
        std::size_t consumed = 0;
        while (consumed < total) {
            const std::size_t k =
                std::min(total - consumed, hop - static_cast<std::size_t>(follower_.inFrame));
            std::copy(ring.begin() + static_cast<std::ptrdiff_t>(k), ring.end(), ring.begin());
            for (std::size_t i = 0; i < k; ++i) {
                float x = samples[consumed + i];
                if (!(std::fabs(x) <= kMaxSample)) {
                    x = std::isfinite(x) ? std::copysign(kMaxSample, x) : 0.0f;
                }
                ring[ring.size() - k + i] = x;
            }
            follower_.inFrame += static_cast<int>(k);
            consumed += k;
            if (follower_.inFrame == follower_.hop) {
                follower_.inFrame = 0;
                for (const auto& cover : follower_.processFrame()) {
                    const auto kind = sleevora::audio::kindName(cover.kind);
                    std::printf("%.3f\t%.*s\n", cover.time, static_cast<int>(kind.size()),
                                kind.data());
                }
            }
        }
    }

private:
    // Linear interpolation from the previous input sample: each input sample ends its group.
    const std::vector<float>& upsampled(const std::vector<float>& block) {
        upsampled_.clear();
        float previous = upsampleFrom_;
        for (float x : block) {
            for (int j = 0; j < upsample_; ++j) {
                const float fraction = static_cast<float>(j + 1) / static_cast<float>(upsample_);
                upsampled_.push_back(previous + fraction * (x - previous));
            }
            previous = x;
        }
        upsampleFrom_ = previous;
        return upsampled_;
    }

    int upsample_;
    float upsampleFrom_ = 0;
    std::vector<float> upsampled_;
    VoiceFollower follower_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(options->path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "sleevora-analyze: cannot read %s: %s\n", options->path.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        std::fprintf(stderr, "sleevora-analyze: %s has no usable audio\n", options->path.c_str());
        sf_close(file);
        return 1;
    }

    Framing framing(info.samplerate);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(kBlockFrames) * channels);
    std::vector<float> mono;
    for (;;) {
        const sf_count_t got = sf_readf_float(file, interleaved.data(), kBlockFrames);
        if (got <= 0) {
            break;
        }
        mono.assign(static_cast<std::size_t>(got), 0.0f);
        for (std::size_t i = 0; i < mono.size(); ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += interleaved[i * channels + c];
            }
            mono[i] = sum / static_cast<float>(channels);
        }
        framing.feed(mono);
    }
    const int error = sf_error(file);
    if (error != SF_ERR_NO_ERROR) {
        std::fprintf(stderr, "sleevora-analyze: error reading %s: %s\n", options->path.c_str(),
                     sf_error_number(error));
        sf_close(file);
        return 1;
    }
    sf_close(file);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
