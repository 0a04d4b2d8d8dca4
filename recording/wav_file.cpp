/*
 * Writes mono 32-bit float WAV files and checks finished ones. wav_header builds the fixed 58-byte
 * header byte by byte, little-endian. write_temporary hands a writing callback to the
 * temporary-file helpers; the callback writes that header, then the samples in blocks of 4096
 * floats, and the helpers pick a fresh name or take the one given. The public writers only choose
 * the sample type and whether a name is given. is_complete_recording reads a header back and
 * compares its announced sizes with the file's real length.
 */
#include "recording/wav_file.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "recording/atomic_files.hpp"

namespace auscora::recording {

static_assert(std::endian::native == std::endian::little,
              "samples are written in memory order, which must be little-endian");

namespace fs = std::filesystem;

namespace {

// Low byte first, as RIFF stores every integer.
void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The cast on p[3] keeps a top byte of 0x80 or more from shifting into the sign bit of the
// promoted int.
std::uint32_t get_u32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Writes the file under `path`, or under a fresh temporary name in `folder` when `path` is empty.
template <typename Sample>
fs::path write_temporary(const fs::path& folder, std::span<const Sample> samples,
                         const fs::path& path = {}) {
    // Both the data size and the RIFF size must fit in 32 bits: at most (4294967295 - 58) / 4 =
    // 1073741809 samples, which makes a file of 4294967294 bytes.
    if (samples.size() > (0xFFFFFFFFu - wav_header_size) / 4) {
        throw std::runtime_error("The recording is too long for a WAV file.");
    }
    // A false return stops at the first short write and reports the failure to the file helper.
    const auto write = [&](std::FILE* file) {
        const auto header = wav_header(static_cast<std::uint32_t>(samples.size()));
        if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return false;
        // Samples go out in blocks converted to single precision, so no second full-size
        // copy is made.
        std::array<float, 4096> block;
        for (std::size_t start = 0; start < samples.size(); start += block.size()) {
            // The last block may be short: 10000 samples go out as 4096, 4096 and 1808.
            const std::size_t count = std::min(block.size(), samples.size() - start);
            for (std::size_t i = 0; i < count; ++i)
                block[i] = static_cast<float>(samples[start + i]);
            if (std::fwrite(block.data(), sizeof(float), count, file) != count) return false;
        }
        return true;
    };
    // Built before anything is written, so the message names the folder however the write ends.
    const std::string failure =
        "Cannot write a recording in \"" + path_text(folder_or_current(folder)) + "\"";
    // With no path, the helper chooses the name and returns it; otherwise the given path is
    // written and returned unchanged.
    if (path.empty()) return write_temporary_file(folder, write, failure);
    write_temporary_file_as(path, write, failure);
    return path;
}

}  // namespace

std::array<std::uint8_t, wav_header_size> wav_header(std::uint32_t frames,
                                                     std::uint32_t sample_rate) {
    constexpr std::uint16_t channels = 1;
    constexpr std::uint16_t bytes_per_sample = 4;
    // 8000 frames give 32000 bytes; write_temporary's length limit keeps this product within 32
    // bits.
    const std::uint32_t data_bytes = frames * bytes_per_sample;

    std::array<std::uint8_t, wav_header_size> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size counts everything after its own first 8 bytes: 50 header bytes plus the data.
    put_u32(&h[4], static_cast<std::uint32_t>(wav_header_size - 8) + data_bytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    // 16 bytes of the basic format plus the 2-byte extension size at offset 36.
    put_u32(&h[16], 18);
    put_u16(&h[20], 3);  // WAVE_FORMAT_IEEE_FLOAT
    put_u16(&h[22], channels);
    put_u32(&h[24], sample_rate);
    // Byte rate: at 8000 Hz, 8000 × 1 × 4 = 32000 bytes a second.
    put_u32(&h[28], sample_rate * channels * bytes_per_sample);
    put_u16(&h[32], channels * bytes_per_sample);
    put_u16(&h[34], 8 * bytes_per_sample);
    put_u16(&h[36], 0);  // no extension
    // The "fact" chunk carries the frame count, which a non-PCM format such as float includes.
    std::memcpy(&h[38], "fact", 4);
    put_u32(&h[42], 4);
    put_u32(&h[46], frames);
    std::memcpy(&h[50], "data", 4);
    put_u32(&h[54], data_bytes);
    return h;
}

bool is_complete_recording(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // A missing file or one shorter than the header is refused without being opened.
    if (ec || size < wav_header_size) return false;
#ifdef _WIN32
    // The wide-character open lets Windows paths outside the ANSI code page open.
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) return false;
    unsigned char h[wav_header_size];
    const bool read = std::fread(h, 1, sizeof h, file) == sizeof h;
    std::fclose(file);
    // Both sizes must match the file's length exactly, so a cut-short file or one with trailing
    // bytes fails: 8000 frames need a 32058-byte file, a RIFF size of 32050 and a data size of
    // 32000.
    return read && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
           std::memcmp(h + 50, "data", 4) == 0 && get_u32(h + 4) == size - 8 &&
           get_u32(h + 54) == size - wav_header_size;
}

fs::path write_temporary_wav(const fs::path& folder, std::span<const float> samples) {
    return write_temporary(folder, samples);
}

fs::path write_temporary_wav(const fs::path& folder, std::span<const double> samples) {
    return write_temporary(folder, samples);
}

void write_temporary_wav_as(const fs::path& path, std::span<const double> samples) {
    // The parent folder only names where the write failed; the file goes to `path` itself.
    write_temporary(path.parent_path(), samples, path);
}

}  // namespace auscora::recording
