// The app's detector: the follower and the section pulse behind the capture.
#include "driver/AudioBeatDetector.h"
#include "driver/BlockAnalysis.h"
#include "rhythm/SectionPulse.h"

namespace sleevora::driver {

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

}  // namespace sleevora::driver
