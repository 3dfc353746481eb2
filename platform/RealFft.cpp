#include "platform/RealFft.h"

#include <fftw3.h>

#include <mutex>

namespace sleevora::platform {

namespace {

void makePlannerThreadSafe() {
    // Followers are built on different analysis queues; FFTW's planner needs its own lock.
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

}  // namespace

RealFft::RealFft(int size) : size_(size) {
    makePlannerThreadSafe();
    in_ = fftwf_alloc_real(static_cast<size_t>(size));
    auto* out = fftwf_alloc_complex(static_cast<size_t>(size / 2 + 1));
    out_ = out;
    for (int i = 0; i < size; ++i) {
        in_[i] = 0.0f;
    }
    plan_ = fftwf_plan_dft_r2c_1d(size, in_, out, FFTW_ESTIMATE);
}

RealFft::~RealFft() {
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    fftwf_free(static_cast<fftwf_complex*>(out_));
    fftwf_free(in_);
}

void RealFft::execute() {
    fftwf_execute(static_cast<fftwf_plan>(plan_));
}

std::complex<float> RealFft::output(int k) const {
    const auto* out = static_cast<const fftwf_complex*>(out_);
    return {out[k][0], out[k][1]};
}

const std::complex<float>* RealFft::outputs() const {
    // fftwf_complex is laid out as two floats, real then imaginary, like std::complex<float>.
    return reinterpret_cast<const std::complex<float>*>(out_);
}

}  // namespace sleevora::platform
