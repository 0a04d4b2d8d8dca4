#include "app/analyze_input.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "app/analyze_cli.hpp"
#include "audio/resampler.hpp"
#include "dsp/conditioning.hpp"
#include "recording/naming.hpp"
#include "recording/sidecar.hpp"
#include "recording/wav_file.hpp"

namespace auscora::app {

namespace {

// Samples read at a time, of all channels together: the memory a file of many channels costs
// stays small. (Mono blocks are a multiple of the resampler's own pieces.)
constexpr std::int64_t block_samples = 65536;

#ifdef _WIN32
constexpr int open_flags = O_RDONLY | O_BINARY;
#else
// Non-blocking: opening a FIFO would otherwise wait for a writer. Regular files ignore it.
constexpr int open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

[[noreturn]] void refuse(const std::string& why) {
    throw std::runtime_error(why);
}

struct file_descriptor {
    int fd = -1;
    explicit file_descriptor(int d) : fd(d) {}
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    ~file_descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct sndfile_closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using sndfile_handle = std::unique_ptr<SNDFILE, sndfile_closer>;

// The size of a regular file, checked on the open descriptor (the path could change meanwhile).
std::uint64_t regular_file_size(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        refuse(std::string("The file cannot be examined: ") + std::strerror(errno) + ".");
    }
    if (S_ISDIR(status.st_mode)) refuse("It is a folder, not a file.");
    if (!S_ISREG(status.st_mode)) {
        refuse("It is not a regular file (a pipe, socket or device); only regular files are read.");
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// libsndfile reads what a cut-short WAV or AIFF file still holds without a word, shortening the
// file's length to fit; the size its container announces at the start tells. One byte less is
// allowed: some writers leave out the final pad byte.
void refuse_cut_short(int fd, std::uint64_t file_size) {
    unsigned char head[12];
    const bool whole = ::read(fd, head, sizeof head) == static_cast<int>(sizeof head);
    if (::lseek(fd, 0, SEEK_SET) != 0) refuse("The file cannot be read from its start.");
    if (!whole) return;  // libsndfile judges it
    std::uint64_t announced = 0;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        const std::uint32_t size =
            head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24;
        if (recording::is_unknown_wav_size(size)) return;
        announced = std::uint64_t{size} + 8;
    } else if (std::memcmp(head, "FORM", 4) == 0 &&
               (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
        const std::uint32_t size =
            static_cast<std::uint32_t>(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7];
        announced = std::uint64_t{size} + 8;
    } else {
        return;
    }
    if (announced > file_size + 1) {
        refuse("The file is cut short: its header announces " + std::to_string(announced) +
               " bytes, it holds " + std::to_string(file_size) + ".");
    }
}

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// libsndfile's length of a file whose header does not give it: a FLAC or Ogg stream written
// down a pipe. Such a file is read to its end.
bool length_unknown(const SF_INFO& info) {
    return info.frames == SF_COUNT_MAX;
}

// Reads `frames` frames from the start, or fewer where a file of unknown length ends, and hands
// their first channel to `take` block by block; returns the frames read.
std::int64_t read_first_channel(SNDFILE* file, const SF_INFO& info, std::int64_t frames,
                                const std::function<void(std::span<const float>)>& take) {
    const auto channels = static_cast<std::size_t>(info.channels);
    const std::int64_t block_frames = std::max<std::int64_t>(1, block_samples / info.channels);
    std::vector<float> block(static_cast<std::size_t>(block_frames) * channels);
    std::vector<float> first(static_cast<std::size_t>(block_frames));
    std::int64_t done = 0;
    while (done < frames) {
        const std::int64_t wanted = std::min(block_frames, frames - done);
        const sf_count_t got = sf_readf_float(file, block.data(), wanted);
        if (got <= 0 && length_unknown(info)) break;
        if (got != wanted && !length_unknown(info)) {
            refuse("The file is damaged: only " +
                   std::to_string(done + std::max<sf_count_t>(got, 0)) + " of its " +
                   std::to_string(info.frames) + " samples could be decoded.");
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            first[i] = block[i * channels];
            if (!std::isfinite(first[i])) {
                const auto index = done + static_cast<std::int64_t>(i);
                refuse("Sample " + std::to_string(index) + " (at " +
                       seconds_text(static_cast<double>(index) / info.samplerate) +
                       ") is not a finite number.");
            }
        }
        take(std::span<const float>(first).first(static_cast<std::size_t>(got)));
        done += got;
    }
    return done;
}

// The frames left after the analysed stretch of a file of unknown length, read to count them.
std::int64_t frames_left(SNDFILE* file, const SF_INFO& info) {
    std::vector<float> block(static_cast<std::size_t>(block_samples));
    const std::int64_t block_frames = std::max<std::int64_t>(1, block_samples / info.channels);
    std::int64_t left = 0;
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), block_frames)) > 0;) left += got;
    return left;
}

}  // namespace

analysis_input read_analysis_input(const std::string& path) {
    const file_descriptor file(::open(path.c_str(), open_flags));
    if (file.fd < 0)
        refuse(std::string("The file cannot be opened: ") + std::strerror(errno) + ".");
    refuse_cut_short(file.fd, regular_file_size(file.fd));

    SF_INFO info{};
    const sndfile_handle sound(sf_open_fd(file.fd, SFM_READ, &info, SF_FALSE));
    if (!sound) refuse(std::string("libsndfile cannot read it: ") + sf_strerror(nullptr));
    if (info.samplerate <= 0 || info.channels <= 0) refuse("The file gives no sample rate.");
    if (info.samplerate < lowest_analysed_rate_hz) {
        refuse("Its sample rate, " + std::to_string(info.samplerate) +
               " Hz, is too low to hold heart or lung sounds: at least " +
               std::to_string(lowest_analysed_rate_hz) + " Hz is needed.");
    }
    if (info.frames <= 0) refuse("The file holds no samples.");

    const std::int64_t rate = info.samplerate;
    const auto longest = static_cast<std::int64_t>(longest_analysed_s);
    // The samples the analysis gets at 8000 Hz: the whole file, or its first 120 s. (Frames
    // beyond 121 s are left out first, so that the product below cannot overflow.)
    const auto output_frames_of = [&](std::int64_t frames) {
        const std::int64_t usable = std::min<std::int64_t>(frames, (longest + 1) * rate);
        return static_cast<std::size_t>(std::min(longest * dsp::fs, usable * dsp::fs / rate));
    };
    std::size_t output_frames = output_frames_of(info.frames);
    // Of a file of unknown length, the frames read so far and then the whole: its duration.
    const auto whole_length = [&](std::int64_t read, std::int64_t asked) {
        if (read == 0) refuse("The file holds no samples.");
        return read < asked ? read : read + frames_left(sound.get(), info);
    };

    analysis_input input;
    input.duration_s = static_cast<double>(info.frames) / static_cast<double>(rate);
    input.sample_rate_hz = info.samplerate;
    if (rate == dsp::fs) {
        // The recorder's own rate: the samples as stored, as the recorder analysed them.
        input.samples.reserve(output_frames);
        const auto asked = static_cast<std::int64_t>(output_frames);
        const std::int64_t read =
            read_first_channel(sound.get(), info, asked, [&](std::span<const float> block) {
                input.samples.insert(input.samples.end(), block.begin(), block.end());
            });
        if (length_unknown(info))
            input.duration_s = static_cast<double>(whole_length(read, asked)) / dsp::fs;
        return input;
    }
    // Converted as the recorder's capture converts an input device at that rate: the same
    // resampler, fed in pieces, with the input the filter looks ahead to when the file has it.
    const double fs = dsp::fs;
    audio::resampler converter = audio::make_resampler(static_cast<double>(rate), fs);
    std::vector<float> converted(output_frames);
    std::size_t produced = 0;
    const auto input_frames =
        std::min<std::int64_t>(info.frames, static_cast<std::int64_t>(audio::input_frames_for(
                                                output_frames, static_cast<double>(rate), fs)));
    const std::int64_t read =
        read_first_channel(sound.get(), info, input_frames, [&](std::span<const float> block) {
            produced +=
                audio::resample(converter, block, std::span(converted).subspan(produced)).produced;
        });
    if (length_unknown(info)) {
        const std::int64_t frames = whole_length(read, input_frames);
        input.duration_s = static_cast<double>(frames) / static_cast<double>(rate);
        // What a file of that length, known from its header, gives.
        output_frames = output_frames_of(frames);
        converted.resize(output_frames);
        produced = std::min(produced, output_frames);
    }
    audio::finish_resampling(converter, std::span(converted).subspan(produced));
    input.samples.assign(converted.begin(), converted.end());
    return input;
}

namespace {

// The organ a sidecar gives, or nothing when there is no such sidecar or it cannot be read.
std::string sidecar_organ(const std::string& path) {
    const file_descriptor file(::open(path.c_str(), open_flags));
    if (file.fd < 0) return {};
    struct stat status {};
    if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > recording::max_sidecar_bytes) {
        return {};
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const auto n = ::read(file.fd, text.data() + got, static_cast<unsigned>(text.size() - got));
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    try {
        return recording::parse_sidecar(text).organ;
    } catch (const std::runtime_error&) {
        return {};
    }
}

std::string known_organ(const std::string& organ) {
    return organ == "Heart" || organ == "Lungs" ? organ : std::string();
}

}  // namespace

std::string recorded_organ(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::optional<recording::pair_name> name =
        recording::parse_pair_name(path.substr(name_at));
    if (!name) return {};
    const std::string organ = known_organ(
        sidecar_organ(path.substr(0, name_at) + recording::sidecar_file_name(name->base)));
    return organ.empty() ? known_organ(name->organ) : organ;
}

}  // namespace auscora::app
