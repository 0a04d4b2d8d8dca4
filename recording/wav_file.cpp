#include "recording/wav_file.hpp"

#include "recording/naming.hpp"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>
#endif

namespace auscora::recording {

static_assert(std::endian::native == std::endian::little,
              "samples are written in memory order, which must be little-endian");

namespace fs = std::filesystem;

namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string system_message(int error) {
    return std::generic_category().message(error);
}

fs::path folder_or_current(const fs::path& folder) {
    return folder.empty() ? fs::path(".") : folder;
}

// A name nobody else uses: the program's own prefix, a counter and a random part.
fs::path temporary_name(const fs::path& folder) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, ".auscora-%u-%016llx.part", counter++,
                  static_cast<unsigned long long>(random()));
    return folder / name;
}

// Opens a new file exclusively; never an existing one.
std::FILE* create_new(const fs::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wbx");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

bool flush_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// Makes a finished rename durable: the folder's entry, not just the file's data.
void sync_folder(const fs::path& folder) {
#ifndef _WIN32
    const int fd = open(folder_or_current(folder).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
#else
    (void)folder;
#endif
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

template <typename Sample>
fs::path write_temporary(const fs::path& folder, std::span<const Sample> samples) {
    if (samples.size() > (0xFFFFFFFFu - wav_header_size) / 4) {
        throw std::runtime_error("The recording is too long for a WAV file.");
    }
    const fs::path path = temporary_name(folder);
    std::FILE* file = create_new(path);
    if (!file) {
        throw std::runtime_error("Cannot create a file in \"" +
                                 path_text(folder_or_current(folder)) +
                                 "\": " + system_message(errno));
    }
    int error = 0;  // the first failure's errno
    auto check = [&](bool ok) {
        if (!ok && !error) error = errno ? errno : EIO;
    };
    const auto header = wav_header(static_cast<std::uint32_t>(samples.size()));
    check(std::fwrite(header.data(), 1, header.size(), file) == header.size());

    // Samples go out in blocks converted to single precision, so no second full-size copy is made.
    std::array<float, 4096> block;
    for (std::size_t start = 0; !error && start < samples.size(); start += block.size()) {
        const std::size_t count = std::min(block.size(), samples.size() - start);
        for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<float>(samples[start + i]);
        check(std::fwrite(block.data(), sizeof(float), count, file) == count);
    }
    if (!error) check(flush_to_disk(file));
    check(std::fclose(file) == 0);
    if (error) {
        remove_quietly(path);
        throw std::runtime_error("Cannot write a recording in \"" +
                                 path_text(folder_or_current(folder)) +
                                 "\": " + system_message(error));
    }
    return path;
}

}  // namespace

fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::array<std::uint8_t, wav_header_size> wav_header(std::uint32_t frames,
                                                     std::uint32_t sample_rate) {
    constexpr std::uint16_t channels = 1;
    constexpr std::uint16_t bytes_per_sample = 4;
    const std::uint32_t data_bytes = frames * bytes_per_sample;

    std::array<std::uint8_t, wav_header_size> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put_u32(&h[4], static_cast<std::uint32_t>(wav_header_size - 8) + data_bytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put_u32(&h[16], 18);
    put_u16(&h[20], 3);  // WAVE_FORMAT_IEEE_FLOAT
    put_u16(&h[22], channels);
    put_u32(&h[24], sample_rate);
    put_u32(&h[28], sample_rate * channels * bytes_per_sample);
    put_u16(&h[32], channels * bytes_per_sample);
    put_u16(&h[34], 8 * bytes_per_sample);
    put_u16(&h[36], 0);  // no extension
    std::memcpy(&h[38], "fact", 4);
    put_u32(&h[42], 4);
    put_u32(&h[46], frames);
    std::memcpy(&h[50], "data", 4);
    put_u32(&h[54], data_bytes);
    return h;
}

void check_folder_writable(const fs::path& folder) {
    const fs::path where = folder_or_current(folder);
    const std::string prefix = "Cannot save in \"" + path_text(where) + "\": ";
    std::error_code ec;
    const fs::file_status status = fs::status(where, ec);
    if (ec) throw std::runtime_error(prefix + ec.message());
    if (!fs::is_directory(status)) throw std::runtime_error(prefix + system_message(ENOTDIR));

    // Only creating a file tells for sure (permissions, read-only mounts, ACLs).
    const fs::path probe = temporary_name(folder);
    std::FILE* file = create_new(probe);
    if (!file) throw std::runtime_error(prefix + system_message(errno));
    std::fclose(file);
    remove_quietly(probe);
}

fs::path write_temporary_wav(const fs::path& folder, std::span<const float> samples) {
    return write_temporary(folder, samples);
}

fs::path write_temporary_wav(const fs::path& folder, std::span<const double> samples) {
    return write_temporary(folder, samples);
}

bool move_no_replace(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    throw std::runtime_error("Cannot save \"" + path_text(to.filename()) +
                             "\": " + std::system_category().message(static_cast<int>(error)));
#else
    // A hard link claims the name atomically and fails if it exists.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    int error = errno;
    // File systems without hard links (FAT on memory sticks, some network shares).
#if defined(__linux__)
    if (error != EEXIST) {
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        error = errno;
    }
#elif defined(__APPLE__)
    if (error != EEXIST) {
        if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
        error = errno;
    }
#endif
    if (error == EEXIST) return false;
    throw std::runtime_error("Cannot save \"" + path_text(to.filename()) +
                             "\": " + system_message(error));
#endif
}

saved_pair save_pair(const fs::path& folder, std::string_view base, std::span<const float> raw,
                     std::span<const double> filtered) {
    constexpr int max_attempts = 10000;
    auto in_folder = [&](const std::string& name) { return folder / utf8_path(name); };

    const fs::path raw_temp = write_temporary_wav(folder, raw);
    fs::path filtered_temp;
    try {
        filtered_temp = write_temporary_wav(folder, filtered);
    } catch (const std::exception& failure) {
        // The raw recording is complete: keep it under the first free name, and say so.
        std::string kept;
        try {
            for (int attempt = 1; attempt <= max_attempts && kept.empty(); ++attempt) {
                const std::string raw_name = numbered_base(base, attempt) + std::string(raw_suffix);
                if (move_no_replace(raw_temp, in_folder(raw_name))) kept = raw_name;
            }
        } catch (...) {
        }
        remove_quietly(raw_temp);
        sync_folder(folder);
        if (kept.empty()) throw;
        throw std::runtime_error(std::string(failure.what()) + "\nThe raw recording was kept as " +
                                 kept + ".");
    }

    try {
        for (int attempt = 1; attempt <= max_attempts; ++attempt) {
            const std::string b = numbered_base(base, attempt);
            saved_pair names{b + std::string(raw_suffix), b + std::string(filtered_suffix)};
            if (!move_no_replace(raw_temp, in_folder(names.raw_name))) continue;
            if (!move_no_replace(filtered_temp, in_folder(names.filtered_name))) {
                // Only half of this pair is free: take the raw file back and try the next base.
                if (!move_no_replace(in_folder(names.raw_name), raw_temp)) {
                    throw std::runtime_error("Cannot save \"" + names.raw_name + "\".");
                }
                continue;
            }
            sync_folder(folder);
            return names;
        }
        throw std::runtime_error("No free file name for \"" + std::string(base) + "\".");
    } catch (...) {
        remove_quietly(raw_temp);
        remove_quietly(filtered_temp);
        throw;
    }
}

}  // namespace auscora::recording
