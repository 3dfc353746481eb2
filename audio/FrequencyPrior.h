#pragma once

namespace sleevora::audio {

// How much the voice selection favours a voice centred at `hz`: 0.2 for sub-bass, 1.0 from
// 250 Hz to 2 kHz, falling to 0.15 above 12 kHz; linear in the logarithm of frequency between
// the table points. Total: any input gives a value in [0.15, 1] (a non-number gives 0.15).
double frequencyPrior(double hz);

}  // namespace sleevora::audio
