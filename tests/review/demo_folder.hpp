// A folder of recordings as a clinician's would look after a few sessions, for the screenshots and
// the benchmarks: heart and lung pairs with sidecars (heart sounds marked where the synthetic
// signal has them, a systolic murmur in the newest heart recording, wheezes and crackles in the
// lung recording), an older pair without a sidecar and one damaged pair.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"

namespace auscora::test {

// The marks of synthetic_heart_sound(seconds, seed): the same beats it draws.
analysis::heart_sounds synthetic_heart_marks(double seconds, unsigned seed = 72);

// One pair of the synthetic heart sound (seed `seed`), filtered as the recorder does, with its
// sidecar (and its marks, for a heart recording) when asked; returns the raw file. With
// `murmur`, a soft systolic murmur is heard between each S1 and S2, and the sidecar says so.
std::filesystem::path write_demo_pair(const std::filesystem::path& folder, const std::string& name,
                                      const std::string& organ, const std::string& timestamp,
                                      double seconds, unsigned seed, bool sidecar, int cutoff_hz,
                                      bool murmur = false);

// The lung sounds of synthetic_lung_sound(seconds): a breath every 3.75 s, crackles early in
// some breaths in (fine or coarse), wheezes in some breaths out; called CAS & DAS.
analysis::lung_sounds synthetic_lung_findings(double seconds);

// Breath noise louder breathing in than out, with those crackles (short damped clicks) and
// wheezes (a gliding tone near 400 Hz), 8000 samples per second.
std::vector<float> synthetic_lung_sound(double seconds, unsigned seed = 11);

// A lung pair of synthetic_lung_sound, filtered as the recorder does, with a sidecar holding
// synthetic_lung_findings when asked; returns the raw file.
std::filesystem::path write_demo_lung_pair(const std::filesystem::path& folder,
                                           const std::string& name, const std::string& timestamp,
                                           double seconds, bool sidecar, int cutoff_hz);

// Writes the demo recordings into `folder`; returns the newest heart pair's raw file.
std::filesystem::path write_demo_folder(const std::filesystem::path& folder,
                                        double heart_seconds = 20);

}  // namespace auscora::test
