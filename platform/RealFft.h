#pragma once

#include <complex>

namespace sleevora::platform {

// A forward real FFT of a fixed power-of-two size, planned once at construction and
// released with the object. Not copyable. One object per user; execute() allocates nothing.
//
//     RealFft fft(1024);
//     std::copy(frame, frame + 1024, fft.input());
//     fft.execute();
//     std::complex<float> x3 = fft.output(3);  // X[3] of the plain, unnormalised DFT
class RealFft {
public:
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return size_; }
    // size() samples, written by the caller before execute().
    float* input() { return in_; }
    void execute();
    // X[k] for k = 0 ... size() / 2.
    std::complex<float> output(int k) const;
    // All of them, X[0] ... X[size() / 2], valid until the next execute().
    const std::complex<float>* outputs() const;

private:
    int size_;
    float* in_;
    void* out_;
    void* plan_;
};

}  // namespace sleevora::platform
