#pragma once

#include <cstdint>
#include <random>

namespace sleevora::platform {

// Uniform 64-bit random numbers. Tests inject a seeded source so runs repeat exactly.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint64_t next() = 0;

    // Uniform in [0, bound); bound must be positive.
    std::uint64_t below(std::uint64_t bound) {
        std::uniform_int_distribution<std::uint64_t> dist(0, bound - 1);
        Adapter adapter{*this};
        return dist(adapter);
    }

private:
    struct Adapter {
        using result_type = std::uint64_t;
        RandomSource& source;
        static constexpr result_type min() { return 0; }
        static constexpr result_type max() { return UINT64_MAX; }
        result_type operator()() { return source.next(); }
    };
};

// The system's random source.
class SystemRandom final : public RandomSource {
public:
    std::uint64_t next() override {
        return (static_cast<std::uint64_t>(device_()) << 32) ^ device_();
    }

private:
    std::random_device device_;
};

// A repeatable source for tests and tools.
class SeededRandom final : public RandomSource {
public:
    explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t next() override { return engine_(); }

private:
    std::mt19937_64 engine_;
};

}  // namespace sleevora::platform
