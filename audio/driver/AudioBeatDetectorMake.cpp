// The app's detector: the follower and the section pulse behind the capture.
#include "audio/driver/AudioBeatDetector.h"
#include "audio/driver/BlockAnalysis.h"
#include "rhythm/SectionPulse.h"

namespace sleevora::audio::driver {

std::shared_ptr<AudioBeatDetector> AudioBeatDetector::make(
    const platform::Context& context, std::shared_ptr<platform::AudioCapture> capture) {
    // The chain draws its tick ids from the context's random source, kept alive here.
    std::shared_ptr<platform::RandomSource> random = context.random;
    return make(
        context, std::move(capture),
        [random](double analysisRate) -> std::unique_ptr<AnalysisChain> {
            return std::make_unique<BlockAnalysis<rhythm::SectionPulse>>(analysisRate, *random);
        },
        audio::BeatLog::shared());
}

}  // namespace sleevora::audio::driver
