#pragma once

#include <optional>
#include <string_view>

namespace sleevora::linux_qt {

// PipeWire's graph cycle as its pulse server lets a client see it. The server reports no
// latency for a sink's graph (0 for a null sink), but it names each stream's node latency in
// the stream's properties ("node.latency" = "441/44100"), and the graph runs every node of a
// sink at the shortest latency among its running streams, brought to the sink's rate and down
// to a power of two within the graph's bounds (10 ms at 48 kHz: 480 frames, a 256-frame
// cycle; mpv's 60 ms: 2880, the 2048 at most). The monitor hands a cycle's samples over as
// the cycle starts, one cycle before the sink has played them: the output device's buffer.
//
//     CycleEstimate cycle;
//     cycle.add(nodeLatencySeconds("441/44100"));  // each running stream on the sink
//     std::optional<double> frames = cycle.frames(48000);  // 256
class CycleEstimate {
public:
    // PipeWire's default bounds of a cycle (clock.min-quantum, clock.max-quantum), which the
    // pulse server does not show.
    static constexpr double kMinFrames = 16;
    static constexpr double kMaxFrames = 2048;

    // A running stream's node latency in seconds; absent ones are left out.
    void add(std::optional<double> seconds);
    // The cycle in frames at the sink's rate; absent while no stream names a latency.
    std::optional<double> frames(double rate) const;

private:
    std::optional<double> shortest_;
};

// "N/D" as N / D seconds; absent unless both are positive whole numbers and nothing follows.
std::optional<double> nodeLatencySeconds(std::string_view value);

}  // namespace sleevora::linux_qt
