// What the murmur model reads of a heart recording: the spectrum of each part of every cycle the
// heart sounds mark (S1, three thirds of systole, S2, three thirds of diastole) in twelve bands,
// summarised over the cycles, with contrasts between the parts and figures of the recording.
// Shared by the program (analysis/murmurs.cpp) and the training tool, so both compute the same.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/heart_sounds.hpp"

namespace auscora::analysis {

inline constexpr double murmur_fs_hz = 8000.0;
inline constexpr std::size_t murmur_band_count = 12;  // 31 Hz to 2 kHz, about half-octave wide
inline constexpr std::size_t murmur_part_count = 8;   // S1, systole x3, S2, diastole x3
inline constexpr std::size_t murmur_input_count =
    murmur_part_count * murmur_band_count + 9 * murmur_band_count + 17;

// With fewer measurable cycles than this a recording is too poor to say (training/murmurs/train.py
// calls such recordings the same way).
inline constexpr std::size_t murmur_min_cycles = 3;

// Where some inputs stand in the row (the rest are the parts' and contrasts' bands).
enum murmur_input : std::size_t {
    murmur_cycle_count_input = murmur_input_count - 17,  // cycles measured
    murmur_reliable_input,                               // heart sounds reliable: 1, else 0
};

// The inputs for a recording at murmur_fs_hz and its heart sounds (find_heart_sounds' of the
// same samples). Always murmur_input_count finite numbers: with fewer than two measurable
// cycles the cycle figures take a fixed stand-in value the model was trained with.
std::vector<float> murmur_inputs(std::span<const double> samples, const heart_sounds& heart);

}  // namespace auscora::analysis
