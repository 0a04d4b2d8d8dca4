// A synthetic stethoscope signal for demonstrations and tests: heartbeats (S1 and S2) at about
// 72 beats per minute with a little beat-to-beat variation, breath noise, 50 Hz mains hum and a
// small noise floor, peaking at about -20 dBFS. 8000 samples per second, mono.
#pragma once

#include <cstddef>
#include <vector>

namespace auscora::test {

std::vector<float> synthetic_heart_sound(double seconds, unsigned seed = 72);

}  // namespace auscora::test
