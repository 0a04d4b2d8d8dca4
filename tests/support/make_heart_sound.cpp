// Writes the synthetic stethoscope signal as raw float32 little-endian mono at 8000 Hz, the
// format the simulated input devices play. Usage: make_heart_sound OUT.f32 [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/heart_sound.hpp"
#include "support/sim_audio.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_heart_sound OUT.f32 [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 75;
    try {
        auscora::test::write_f32(argv[1], auscora::test::synthetic_heart_sound(seconds));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_heart_sound: %s\n", e.what());
        return 1;
    }
    return 0;
}
