// Files read back whole, to compare with what a test wrote or expects (no audio, no Qt: the
// Windows build's tests use it too).
#pragma once

#include <filesystem>
#include <vector>

namespace auscora::test {

// Every byte of the file; empty when it cannot be read.
std::vector<unsigned char> file_bytes(const std::filesystem::path& path);

// The samples of a recording file as the recorder writes it: mono 32-bit float after its 58-byte
// header, read without the program's own reader.
std::vector<float> wav_samples(const std::filesystem::path& path);

}  // namespace auscora::test
