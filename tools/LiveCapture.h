#pragma once

// Pieces shared by the live modes of the tool and the integration probe: the app's analysis
// chain with a look at every block on its way in, and a recorder of the analysed stream.

#include <sndfile.h>

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "driver/AnalysisChain.h"
#include "driver/BlockAnalysis.h"
#include "platform/RandomSource.h"
#include "rhythm/SectionPulse.h"

namespace sleevora::tools {

// The app's chain (follower and section pulse) that shows each block to `onBlock` before
// analysing it. Analysis queue only.
class ObservedChain final : public driver::AnalysisChain {
public:
    using BlockHook = std::function<void(std::span<const float>, const Input&)>;

    ObservedChain(double analysisRate, platform::RandomSource& random, BlockHook onBlock)
        : chain(analysisRate, random), onBlock_(std::move(onBlock)) {}

    Result analyse(std::span<const float> block, const Input& input, double now,
                   Reporting reports) override {
        if (onBlock_) {
            onBlock_(block, input);
        }
        return chain.analyse(block, input, now, reports);
    }
    Result analyseContinuing(std::span<const float> block, const Input& input, double now,
                             Reporting reports, Continuity& continuity) override {
        if (onBlock_) {
            onBlock_(block, input);
        }
        return chain.analyseContinuing(block, input, now, reports, continuity);
    }
    void setSpeed(double speed) override { chain.setSpeed(speed); }
    void newTrack() override { chain.newTrack(); }

    driver::BlockAnalysis<rhythm::SectionPulse> chain;

private:
    BlockHook onBlock_;
};

// Appends the analysed blocks, back to back, to a 16-bit mono file opened at the first
// block's rate; `onStart` hears the media time of the first sample. The header is kept true
// after every write, so a run may end at any moment. Analysis queue only.
class StreamRecorder {
public:
    StreamRecorder(std::string path, std::function<void(double firstSample, double rate)> onStart)
        : path_(std::move(path)), onStart_(std::move(onStart)) {}
    ~StreamRecorder() {
        if (file_) {
            sf_close(file_);
        }
    }
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    void add(std::span<const float> block, double chunkStart, double rate) {
        if (!file_ && !failed_) {
            SF_INFO info{};
            info.samplerate = static_cast<int>(rate);
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
            failed_ = file_ == nullptr;
            if (file_) {
                sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
                onStart_(chunkStart, rate);
            }
        }
        if (file_) {
            sf_writef_float(file_, block.data(), static_cast<sf_count_t>(block.size()));
        }
    }
    bool failed() const { return failed_; }

private:
    std::string path_;
    std::function<void(double, double)> onStart_;
    SNDFILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace sleevora::tools
