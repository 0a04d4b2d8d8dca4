#include "review/wav_reader.hpp"

#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1  // sf_wchar_open: paths beyond the ANSI code page
#endif
#include <sndfile.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "recording/atomic_files.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(const fs::path& path) {
    return "\u201c" + recording::path_text(path.filename()) + "\u201d";
}

std::uint32_t little_endian_32(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

// libsndfile reads what a cut-short WAV still holds without complaint; a recording that lost its
// end must say so. Walks the RIFF chunks up to "data" and compares the size the header announces
// with what the file holds. Nothing for files that are not RIFF WAVE (libsndfile judges those).
std::optional<std::string> truncation_problem(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 12> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    if (std::string(head.begin(), head.begin() + 4) != "RIFF" ||
        std::string(head.begin() + 8, head.end()) != "WAVE") {
        return std::nullopt;
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    std::uint32_t rate = 0;
    std::uint32_t block_align = 0;
    std::uintmax_t offset = 12;
    while (offset + 8 <= size) {
        std::array<unsigned char, 8> chunk{};
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(chunk.data()), chunk.size())) return std::nullopt;
        const std::string id(chunk.begin(), chunk.begin() + 4);
        const std::uint32_t chunk_size = little_endian_32(chunk.data() + 4);
        if (id == "fmt " && chunk_size >= 16) {
            std::array<unsigned char, 16> fmt{};
            if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) return std::nullopt;
            rate = little_endian_32(fmt.data() + 4);
            block_align = fmt[12] | (fmt[13] << 8);
        }
        if (id == "data") {
            // 0 and 0xFFFFFFFF: written by a streaming writer that never came back to fill it in.
            if (chunk_size == 0 || chunk_size == 0xFFFFFFFFu) return std::nullopt;
            const std::uintmax_t held = size - (offset + 8);
            if (chunk_size <= held) return std::nullopt;
            std::string text = in_quotes(path) + " is truncated";
            if (rate > 0 && block_align > 0) {
                const double per_second = static_cast<double>(rate) * block_align;
                text += ": it holds " + seconds_text(static_cast<double>(held) / per_second) +
                        " of the " + seconds_text(chunk_size / per_second) +
                        " its header announces";
            }
            return text + ".";
        }
        offset += 8 + static_cast<std::uintmax_t>(chunk_size) + (chunk_size & 1u);
    }
    return offset > size ? std::optional<std::string>(in_quotes(path) + " is truncated.")
                         : std::nullopt;
}

struct sndfile_closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using sndfile_handle = std::unique_ptr<SNDFILE, sndfile_closer>;

sndfile_handle open_checked(const fs::path& path, wav_info& info) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        throw std::runtime_error(in_quotes(path) +
                                 (fs::exists(path, ec) ? " is not a file." : " does not exist."));
    }
    SF_INFO sf{};
#ifdef _WIN32
    SNDFILE* file = sf_wchar_open(path.c_str(), SFM_READ, &sf);
#else
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sf);
#endif
    if (!file) {
        if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
            throw std::runtime_error(in_quotes(path) + " is not a WAV file.");
        }
        throw std::runtime_error(in_quotes(path) + " cannot be read: " + sf_strerror(nullptr));
    }
    sndfile_handle handle(file);
    if (auto problem = truncation_problem(path)) throw std::runtime_error(*problem);
    info = {static_cast<double>(sf.samplerate), static_cast<std::int64_t>(sf.frames), sf.channels};
    if (sf.channels != 1) {
        throw std::runtime_error(in_quotes(path) + " has " + std::to_string(sf.channels) +
                                 " channels; only mono recordings can be opened.");
    }
    if (sf.frames <= 0) throw std::runtime_error(in_quotes(path) + " holds no samples.");
    if (sf.samplerate <= 0) throw std::runtime_error(in_quotes(path) + " has no sample rate.");
    return handle;
}

}  // namespace

wav_info read_wav_info(const fs::path& path) {
    wav_info info;
    open_checked(path, info);
    return info;
}

std::vector<float> read_wav_samples(const fs::path& path, wav_info* info_out) {
    wav_info info;
    const sndfile_handle file = open_checked(path, info);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    // Integer formats come out scaled to full scale (libsndfile's default); float files as stored.
    const sf_count_t got = sf_readf_float(file.get(), samples.data(), info.frames);
    if (got != info.frames) {
        throw std::runtime_error(in_quotes(path) + " is truncated: only " + std::to_string(got) +
                                 " of " + std::to_string(info.frames) + " samples could be read.");
    }
    if (info_out) *info_out = info;
    return samples;
}

}  // namespace auscora::review
