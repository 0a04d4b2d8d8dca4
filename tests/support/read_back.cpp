/*
 * Reads files a test wrote back into memory whole: file_bytes gives the raw bytes, and wav_samples
 * reuses them to take the float samples after a fixed header.
 */
#include "support/read_back.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

namespace auscora::test {

std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<float> wav_samples(const std::filesystem::path& path) {
    constexpr std::size_t header = 58;
    const std::vector<unsigned char> bytes = file_bytes(path);
    // Trailing bytes short of a whole float are dropped: a 66-byte file gives (66 - 58) / 4 = 2
    // samples, and a file of 58 bytes or fewer gives none.
    std::vector<float> samples(bytes.size() > header ? (bytes.size() - header) / 4 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + header, samples.size() * 4);
    return samples;
}

}  // namespace auscora::test
