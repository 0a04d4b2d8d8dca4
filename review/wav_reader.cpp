#include "review/wav_reader.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "recording/wav_file.hpp"
#include "review/regular_file.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

std::uint32_t little_endian_32(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

bool read_at(std::FILE* file, std::uint64_t offset, unsigned char* into, std::size_t n) {
    return seek_to(file, offset) && std::fread(into, 1, n, file) == n;
}

// What the RIFF chunks up to "data" say, read by ourselves: libsndfile reads what a cut-short WAV
// still holds without complaint (a recording that lost its end must say so), and its messages for
// a header cut short or a rate of 0 are its own internals'.
struct riff_facts {
    bool is_riff = false;
    std::uint32_t sample_rate = 0;  // 0 when no "fmt " chunk was found
    std::optional<std::string> truncation;
};

// Compares the size the header announces with what the file holds. Nothing for files that are
// not RIFF WAVE (libsndfile judges those).
riff_facts read_riff_facts(const fs::path& path, const regular_file& source) {
    riff_facts facts;
    std::FILE* in = source.file.get();
    const std::uint64_t size = source.size;
    std::array<unsigned char, 12> head{};
    if (!read_at(in, 0, head.data(), head.size())) return facts;
    if (std::string(head.begin(), head.begin() + 4) != "RIFF" ||
        std::string(head.begin() + 8, head.end()) != "WAVE") {
        return facts;
    }
    facts.is_riff = true;
    std::uint32_t block_align = 0;
    std::uint64_t offset = 12;
    // Each step moves at least 8 bytes on: the walk ends within the file's size.
    while (offset + 8 <= size) {
        std::array<unsigned char, 8> chunk{};
        if (!read_at(in, offset, chunk.data(), chunk.size())) return facts;
        const std::string id(chunk.begin(), chunk.begin() + 4);
        const std::uint32_t chunk_size = little_endian_32(chunk.data() + 4);
        if (id == "fmt " && chunk_size >= 16) {
            std::array<unsigned char, 16> fmt{};
            if (!read_at(in, offset + 8, fmt.data(), fmt.size())) {
                facts.truncation = quoted_name(path) + " is truncated.";
                return facts;
            }
            facts.sample_rate = little_endian_32(fmt.data() + 4);
            block_align = fmt[12] | (fmt[13] << 8);
        }
        if (id == "data") {
            if (recording::is_unknown_wav_size(chunk_size)) return facts;
            const std::uint64_t held = size - (offset + 8);
            if (chunk_size <= held) return facts;
            std::string text = quoted_name(path) + " is truncated";
            if (facts.sample_rate > 0 && block_align > 0) {
                const double per_second = static_cast<double>(facts.sample_rate) * block_align;
                text += ": it holds " + seconds_text(static_cast<double>(held) / per_second) +
                        " of the " + seconds_text(chunk_size / per_second) +
                        " its header announces";
            }
            facts.truncation = text + ".";
            return facts;
        }
        offset += 8 + static_cast<std::uint64_t>(chunk_size) + (chunk_size & 1u);
    }
    if (offset > size) facts.truncation = quoted_name(path) + " is truncated.";
    return facts;
}

// libsndfile reads through these from the file opened and checked here, and never past the size
// it had then.
sf_count_t source_length(void* user) {
    return static_cast<sf_count_t>(static_cast<regular_file*>(user)->size);
}

sf_count_t source_tell(void* user) {
#ifdef _WIN32
    return _ftelli64(static_cast<regular_file*>(user)->file.get());
#else
    return ::ftello(static_cast<regular_file*>(user)->file.get());
#endif
}

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
    auto* source = static_cast<regular_file*>(user);
    const sf_count_t from = whence == SEEK_CUR   ? source_tell(user)
                            : whence == SEEK_END ? static_cast<sf_count_t>(source->size)
                                                 : 0;
    const sf_count_t to = from + offset;
    if (to < 0 || !seek_to(source->file.get(), static_cast<std::uint64_t>(to))) return -1;
    return to;
}

sf_count_t source_read(void* into, sf_count_t count, void* user) {
    auto* source = static_cast<regular_file*>(user);
    const sf_count_t at = source_tell(user);
    if (at < 0 || count <= 0) return 0;
    const auto left = static_cast<sf_count_t>(source->size) - at;
    const sf_count_t n = std::min(count, std::max<sf_count_t>(left, 0));
    return static_cast<sf_count_t>(
        std::fread(into, 1, static_cast<std::size_t>(n), source->file.get()));
}

sf_count_t source_write(const void*, sf_count_t, void*) {
    return 0;
}

struct sndfile_closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using sndfile_handle = std::unique_ptr<SNDFILE, sndfile_closer>;

// An open sound file: the checked file libsndfile reads from (it must outlive the handle).
struct sound_file {
    std::unique_ptr<regular_file> source;
    sndfile_handle handle;
    wav_info info;
};

std::string minutes_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f minutes", std::floor(seconds / 60));
    return text;
}

std::string rate_problem(const fs::path& path, long long rate) {
    return quoted_name(path) + " has a sample rate of " + std::to_string(rate) + " Hz; only " +
           std::to_string(min_sample_rate_hz) + " to " + std::to_string(max_sample_rate_hz) +
           " Hz can be opened.";
}

bool rate_in_range(long long rate) {
    return rate >= min_sample_rate_hz && rate <= max_sample_rate_hz;
}

sound_file open_checked(const fs::path& path) {
    sound_file sound;
    sound.source = std::make_unique<regular_file>(open_regular_file(path));
    if (sound.source->size == 0) throw std::runtime_error(quoted_name(path) + " is empty.");
    const riff_facts riff = read_riff_facts(path, *sound.source);
    // libsndfile starts where the file stands.
    if (!seek_to(sound.source->file.get(), 0)) {
        throw std::runtime_error(quoted_name(path) + " cannot be read.");
    }
    SF_VIRTUAL_IO io{source_length, source_seek, source_read, source_write, source_tell};
    SF_INFO sf{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &sf, sound.source.get());
    if (!file) {
        if (riff.truncation) throw std::runtime_error(*riff.truncation);
        if (riff.is_riff && !rate_in_range(riff.sample_rate)) {
            throw std::runtime_error(rate_problem(path, riff.sample_rate));
        }
        if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
            throw std::runtime_error(quoted_name(path) + " is not a WAV file.");
        }
        throw std::runtime_error(quoted_name(path) + " cannot be read: " + sf_strerror(nullptr));
    }
    sound.handle.reset(file);
    if (riff.truncation) throw std::runtime_error(*riff.truncation);
    sound.info = {static_cast<double>(sf.samplerate), static_cast<std::int64_t>(sf.frames),
                  sf.channels};
    if (sf.channels != 1) {
        throw std::runtime_error(quoted_name(path) + " has " + std::to_string(sf.channels) +
                                 " channels; only mono recordings can be opened.");
    }
    if (sf.frames <= 0) throw std::runtime_error(quoted_name(path) + " holds no samples.");
    if (sf.samplerate <= 0) throw std::runtime_error(quoted_name(path) + " has no sample rate.");
    if (!rate_in_range(sf.samplerate)) throw std::runtime_error(rate_problem(path, sf.samplerate));
    if (sf.frames > max_frames) {
        throw std::runtime_error(quoted_name(path) + " is too long to open: its header announces " +
                                 minutes_text(static_cast<double>(sf.frames) / sf.samplerate) +
                                 "; up to " +
                                 minutes_text(static_cast<double>(max_frames) / sf.samplerate) +
                                 " at " + std::to_string(sf.samplerate) + " Hz can be opened.");
    }
    return sound;
}

}  // namespace

wav_info read_wav_info(const fs::path& path) {
    return open_checked(path).info;
}

std::vector<float> read_wav_samples(const fs::path& path, wav_info* info_out) {
    const sound_file sound = open_checked(path);
    const std::int64_t frames = sound.info.frames;
    // Read in blocks, so that memory follows what the file yields rather than what its header
    // announces (a compressed file may announce any length). The first guess: no format holds
    // more samples than bytes, except compressed ones, which grow the vector as they go.
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), sound.source->size)));
    constexpr std::int64_t block = 1 << 16;
    while (static_cast<std::int64_t>(samples.size()) < frames) {
        const std::size_t at = samples.size();
        const std::int64_t want =
            std::min<std::int64_t>(block, frames - static_cast<std::int64_t>(at));
        samples.resize(at + static_cast<std::size_t>(want));
        // Integer formats come out scaled to full scale (libsndfile's default); float files as
        // stored.
        const sf_count_t got = sf_readf_float(sound.handle.get(), samples.data() + at, want);
        samples.resize(at + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
        if (got < want) break;
    }
    if (static_cast<std::int64_t>(samples.size()) != frames) {
        throw std::runtime_error(quoted_name(path) + " is truncated: only " +
                                 std::to_string(samples.size()) + " of " + std::to_string(frames) +
                                 " samples could be read.");
    }
    if (info_out) *info_out = sound.info;
    return samples;
}

}  // namespace auscora::review
