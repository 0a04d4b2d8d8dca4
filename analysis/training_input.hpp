// What the training tools (murmur_features_dump, training/heart/heart_training_tool) read: a list
// of recording names and the recordings prepared for them, raw little-endian float32. Not part of
// the program.
#pragma once

#include <string>
#include <vector>

namespace auscora::analysis {

// The names in a file of one name a line, blank lines skipped; throws when it cannot be read.
std::vector<std::string> read_recording_list(const std::string& path);

// The samples of a raw float32 file; throws when it cannot be read.
std::vector<double> read_raw_samples(const std::string& path);

}  // namespace auscora::analysis
