/*
 * Builds a catalogue of malformed and hostile inputs for the review opener, each a `crafted_case`
 * holding a name, a setup function, whether the file should still open, text its message should
 * contain, and optionally a count of damaged samples. Each setup writes files into a given folder
 * and returns the path to open. The small builders wrap `write_crafted_pair` and `write_text`,
 * differing only in which file they spoil and which one they return. Broken sidecars, lying WAV
 * and FLAC headers and truncated files come from byte-level patches, while POSIX-only cases
 * (FIFOs, symbolic links, extreme timestamps) are appended last.
 */
#include "review/crafted_files.hpp"

#include <sndfile.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "recording/sidecar.hpp"
#include "recording/wav_file.hpp"
#include "review/fixtures.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace auscora::test {

namespace fs = std::filesystem;

namespace {

// Every pair and sidecar path below is this stem plus a suffix, so all cases in one folder share
// the same three file names.
const std::string base(crafted_base);

fs::path raw_of(const fs::path& folder) {
    return folder / (base + "_raw.wav");
}
fs::path filtered_of(const fs::path& folder) {
    return folder / (base + "_filtered.wav");
}
fs::path sidecar_of(const fs::path& folder) {
    return folder / (base + ".json");
}

// The pair, with its sidecar's text replaced by `text`; opened from its raw file.
crafted_case pair_with_sidecar(std::string name, std::function<std::string()> text,
                               std::string says) {
    // Expected to open (`true`): a bad sidecar does not stop the raw file from loading, and `says`
    // holds the text its message should contain.
    return {std::move(name),
            [text](const fs::path& folder) {
                // Writing the pair without a sidecar first leaves the next line's text as the only
                // sidecar in the folder.
                write_crafted_pair(folder, false);
                write_text(sidecar_of(folder), text());
                return raw_of(folder);
            },
            true, std::move(says)};
}

// The same sidecar opened itself: nothing else can describe the pair, so it is refused.
crafted_case sidecar_opened(std::string name, std::function<std::string()> text, std::string says) {
    return {std::move(name),
            [text](const fs::path& folder) {
                write_crafted_pair(folder, false);
                write_text(sidecar_of(folder), text());
                // Returning the sidecar path rather than the raw one is the only difference from
                // `pair_with_sidecar`, and it flips the expectation to `false`.
                return sidecar_of(folder);
            },
            false, std::move(says)};
}

// The pair whose sidecar's field `key` holds `raw_json`: read as if it were not there.
crafted_case field_treated_as_absent(const std::string& key, const std::string& raw_json) {
    // The case name keeps only the first 40 characters of `raw_json`. The expected message is left
    // empty.
    return pair_with_sidecar(
        "sidecar " + key + " = " + raw_json.substr(0, 40),
        [key, raw_json] { return sidecar_with(key, raw_json); }, "");
}

// A lone ".wav" made by `write`.
crafted_case lone_file(std::string name, std::function<void(const fs::path&)> write, bool opens,
                       std::string says, std::size_t damaged = 0) {
    return {std::move(name),
            [write](const fs::path& folder) {
                // The fixed name `crafted.wav` is why the 65535-channel case expects its message
                // to contain "crafted.wav".
                const fs::path file = folder / "crafted.wav";
                write(file);
                return file;
            },
            opens, std::move(says), damaged};
}

// The pair with its filtered file replaced by `write`: the raw file still opens.
crafted_case partner_replaced(std::string name, std::function<void(const fs::path&)> write,
                              std::string says) {
    return {std::move(name),
            [write](const fs::path& folder) {
                write_crafted_pair(folder);
                // The old file is removed first because `mkfifo` and `create_symlink` fail when
                // their path already exists.
                fs::remove(filtered_of(folder));
                write(filtered_of(folder));
                return raw_of(folder);
            },
            true, std::move(says)};
}

// The same samples are used by every case, so only the spoiled bytes differ between files.
std::vector<float> crafted_tone() {
    return tone(100, 0.25, 1);
}

// Writes `v` little-endian into four existing bytes: 0x12345678 becomes 78 56 34 12 at
// `at`..`at+3`. `operator[]` does no bounds check, so `at + 4` must not exceed `bytes.size()`.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// The header from `recording::wav_header` is followed by the samples as raw 32-bit floats in host
// byte order, so each sample adds 4 bytes.
std::string wav_bytes(const std::vector<float>& samples, std::uint32_t rate) {
    const auto header = recording::wav_header(static_cast<std::uint32_t>(samples.size()), rate);
    std::string bytes(header.begin(), header.end());
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    return bytes;
}

#ifndef _WIN32
void make_symlink(const fs::path& target, const fs::path& link) {
    fs::create_symlink(target, link);
}
#endif

}  // namespace

std::string deeply_nested_json(std::size_t depth, bool objects) {
    std::string text;
    // Per level, objects add `{"a":` (5 chars) plus `}` and arrays add `[` plus `]`. For example,
    // depth 2 with objects gives `{"a":{"a":1}}`.
    text.reserve(depth * (objects ? 6 : 2));
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    if (objects) text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
}

// Starts from a complete, valid sidecar and replaces one field with text that is never parsed.
// Splicing raw text lets values such as 1e999 or cut-off JSON through, which `nlohmann::json`
// itself could not hold.
std::string sidecar_with(std::string_view key, std::string_view raw_json) {
    recording::recording_sidecar s;
    s.patient_name = "Crafted";
    s.organ = "Heart";
    s.start_time = "2025-01-01T10:00:00+01:00";
    s.duration_s = 1;
    s.conditioning.lowpass_cutoff_hz = 500;
    s.raw_file = base + "_raw.wav";
    s.filtered_file = base + "_filtered.wav";
    s.heart = analysis::heart_sounds{{{0.2, 0.32}}, {{0.55, 0.65}}, 75, true};
    nlohmann::json j = nlohmann::json::parse(recording::sidecar_json(s));
    // Removes a top-level key of that name, so the spliced field is the only one at the top level.
    j.erase(std::string(key));
    std::string text = j.dump();
    // Inserted just after the opening `{`. The trailing comma stays valid because the dumped
    // object still holds the other fields set above.
    text.insert(1, "\"" + std::string(key) + "\":" + std::string(raw_json) + ",");
    return text;
}

void write_crafted_pair(const fs::path& folder, bool with_sidecar) {
    write_pair(folder, "Crafted", "Heart", "20250101_100000", crafted_tone(), with_sidecar,
               steady_marks(1));
}

void write_float_wav(const fs::path& path, const std::vector<float>& samples,
                     std::uint32_t sample_rate) {
    write_text(path, wav_bytes(samples, sample_rate));
}

void write_wav_announcing(const fs::path& path, const std::vector<float>& samples,
                          std::uint32_t announced_bytes) {
    std::string bytes = wav_bytes(samples, 8000);
    // Offsets 4, 46 and 54 are patched on the layout `recording::wav_header` produces: the RIFF
    // size (total minus 8), a count of 4-byte frames, and the data size. The samples are left
    // unchanged. For example, 0x7FFFF000 announces 0x1FFFFC00 frames although only the tone's
    // bytes follow.
    put_u32(bytes, 4, announced_bytes + static_cast<std::uint32_t>(recording::wav_header_size) - 8);
    put_u32(bytes, 46, announced_bytes / 4);
    put_u32(bytes, 54, announced_bytes);
    write_text(path, bytes);
}

void write_flac_announcing(const fs::path& path, const std::vector<float>& samples,
                           std::uint64_t announced_frames) {
    // libsndfile writes a real FLAC file to a temporary path beside the target. Its bytes are read
    // back and patched, and the temporary file is removed.
    const fs::path flac = path.string() + ".flac";
    write_sndfile(flac, samples, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::string bytes = read_text(flac);
    fs::remove(flac);
    // "fLaC", a 4-byte block header, then STREAMINFO: the 36-bit total sample count takes the
    // low 4 bits of its byte 13 and bytes 14 to 17.
    if (bytes.size() < 42 || bytes.compare(0, 4, "fLaC") != 0 || (bytes[4] & 0x7f) != 0) {
        throw std::runtime_error("libsndfile wrote no FLAC STREAMINFO");
    }
    // STREAMINFO starts at byte 8, so its byte 13 is file byte 21.
    const std::size_t at = 8 + 13;
    // The high nibble holds part of the bits-per-sample field and is kept. The count is written
    // big-endian: 20,000,000 = 0x01312D00 gives nibble 0 and then bytes 01 31 2D 00.
    bytes[at] = static_cast<char>((bytes[at] & 0xf0) | ((announced_frames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        bytes[at + 1 + i] = static_cast<char>(announced_frames >> (8 * (3 - i)));
    write_text(path, bytes);
}

void make_fifo(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    throw std::runtime_error("no FIFOs on Windows");
#else
    // The FIFO is created with owner-only read/write. Any failure, including an existing path, is
    // thrown with `errno`.
    if (mkfifo(path.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
#endif
}

std::vector<crafted_case> crafted_cases() {
    const std::string sidecar_bad = "The sidecar cannot be read";
    // Sidecar cases keep the pair openable unless the sidecar itself is the file opened.
    // Sound-file cases expect refusal unless the file is still honest enough to read.
    std::vector<crafted_case> cases = {
        // Sidecars.
        pair_with_sidecar(
            "sidecar of 100000 nested arrays", [] { return deeply_nested_json(100000); },
            sidecar_bad),
        pair_with_sidecar(
            "sidecar of 40000 nested objects", [] { return deeply_nested_json(40000, true); },
            sidecar_bad),
        pair_with_sidecar(
            "sidecar whose marks nest 20000 deep",
            [] { return sidecar_with("heart", "{\"s1\":" + deeply_nested_json(20000) + "}"); },
            sidecar_bad),
        pair_with_sidecar(
            "sidecar whose unknown field nests 20000 deep",
            [] { return sidecar_with("comment", deeply_nested_json(20000, true)); }, sidecar_bad),
        sidecar_opened(
            "sidecar of 100000 nested arrays, opened itself",
            [] { return deeply_nested_json(100000); }, sidecar_bad),
        pair_with_sidecar(
            "sidecar of 1 MB",
            [] { return sidecar_with("comment", "\"" + std::string(1 << 20, 'x') + "\""); },
            "too large"),
        pair_with_sidecar(
            "empty sidecar", [] { return std::string(); }, sidecar_bad),
        pair_with_sidecar(
            "sidecar cut short", [] { return sidecar_with("comment", "1").substr(0, 100); },
            sidecar_bad),
        pair_with_sidecar(
            "sidecar with a wrong type", [] { return sidecar_with("duration_s", "\"ten\""); },
            sidecar_bad),
        pair_with_sidecar(
            "sidecar whose marks are not pairs",
            [] { return sidecar_with("heart", "{\"s1\": [[1, 2, 3]]}"); }, sidecar_bad),
        field_treated_as_absent("lowpass_cutoff_hz", "1e300"),
        field_treated_as_absent("lowpass_cutoff_hz", "-2147483649"),
        field_treated_as_absent("lowpass_cutoff_hz", "18446744073709551615"),
        field_treated_as_absent("sample_rate_hz", "1e308"),
        field_treated_as_absent("device_sample_rate_hz", "-1e308"),
        field_treated_as_absent("lowpass_order", "1e19"),
        field_treated_as_absent("notch_q", "1.7976931348623157e308"),
        pair_with_sidecar(
            "sidecar with a number beyond a double's range",
            [] { return sidecar_with("notch_q", "1e999"); }, "beyond any range"),
        field_treated_as_absent("duration_s", "-1e308"),
        field_treated_as_absent("heart", "{\"heart_rate_bpm\": 1e308, \"s1\": [[-1e308, 1e308]]}"),
        {"sidecar naming files outside its folder",
         [](const fs::path& folder) {
             // The sidecar names a raw file outside its folder through `..` steps and is opened
             // directly. The case expects it to open, with a message containing "missing".
             write_crafted_pair(folder, false);
             write_text(sidecar_of(folder),
                        sidecar_with("raw_file", "\"../../../../../../dev/zero\""));
             return sidecar_of(folder);
         },
         true, "missing"},

        // Sound files: headers that lie, bytes of other formats, files cut short.
        lone_file(
            "rate of 2147483647 Hz",
            [](const fs::path& p) { write_float_wav(p, crafted_tone(), 2147483647u); }, false,
            "sample rate of 2147483647 Hz"),
        lone_file(
            "rate of 4294967295 Hz",
            [](const fs::path& p) { write_float_wav(p, crafted_tone(), 4294967295u); }, false,
            "sample rate of 4294967295 Hz"),
        lone_file(
            "rate of 1 Hz", [](const fs::path& p) { write_float_wav(p, crafted_tone(), 1); }, false,
            "sample rate of 1 Hz"),
        lone_file(
            "rate of 0 Hz", [](const fs::path& p) { write_float_wav(p, crafted_tone(), 0); }, false,
            "sample rate of 0 Hz"),
        lone_file(
            "data chunk announcing 4 GB",
            [](const fs::path& p) { write_wav_announcing(p, crafted_tone(), 0xFFFFFFF0u); }, false,
            "is truncated"),
        lone_file(
            "data chunk of unknown length, as sox writes it down a pipe",
            [](const fs::path& p) { write_wav_announcing(p, crafted_tone(), 0x7FFFF000u); }, true,
            ""),
        lone_file(
            "data chunk of unknown length in whole 3-byte frames (sox, 24-bit)",
            [](const fs::path& p) { write_wav_announcing(p, crafted_tone(), 0x7FFFEFFFu); }, true,
            ""),
        lone_file(
            "FLAC bytes announcing 2^36 - 1 frames",
            [](const fs::path& p) {
                // 2^36 - 1 is the largest count the 36-bit field can hold.
                write_flac_announcing(p, crafted_tone(), (std::uint64_t{1} << 36) - 1);
            },
            false, "is too long to open"),
        lone_file(
            "FLAC bytes announcing 20 million frames",
            [](const fs::path& p) { write_flac_announcing(p, crafted_tone(), 20'000'000); }, false,
            "is truncated"),
        lone_file(
            "FLAC bytes, honest",
            [](const fs::path& p) { write_flac_announcing(p, crafted_tone(), 8000); }, true, ""),
        lone_file(
            "empty file", [](const fs::path& p) { write_text(p, ""); }, false, "is empty"),
        lone_file(
            "header only, cut at 30 bytes",
            [](const fs::path& p) { write_text(p, wav_bytes(crafted_tone(), 8000).substr(0, 30)); },
            false, "is truncated"),
        lone_file(
            "cut in the samples",
            [](const fs::path& p) {
                // Cutting at 1000 bytes keeps the header but drops most of the samples, so the
                // announced data size exceeds what follows.
                write_text(p, wav_bytes(crafted_tone(), 8000).substr(0, 1000));
            },
            false, "is truncated"),
        lone_file(
            "65535 channels",
            [](const fs::path& p) {
                std::string bytes = wav_bytes(crafted_tone(), 8000);
                // Bytes 22 and 23 hold the fmt chunk's channel count, and setting both to 0xff
                // announces 65535 channels.
                bytes[22] = bytes[23] = static_cast<char>(0xff);
                write_text(p, bytes);
            },
            false, "crafted.wav"),
        lone_file(
            "random bytes", [](const fs::path& p) { write_text(p, std::string(5000, '\x9b')); },
            false, "is not a WAV file"),
        lone_file(
            "NaN and infinite samples",
            [](const fs::path& p) {
                // Three samples become non-finite at indices 10, 20 and 30. The file must still
                // open, and the `3` expects exactly those three samples to be counted as damaged.
                std::vector<float> s = crafted_tone();
                s[10] = std::numeric_limits<float>::quiet_NaN();
                s[20] = std::numeric_limits<float>::infinity();
                s[30] = -std::numeric_limits<float>::infinity();
                write_float_wav(p, s);
            },
            true, "", 3),
        partner_replaced(
            "pair whose filtered file is cut short",
            [](const fs::path& p) {
                // 200 bytes keeps a header but few samples, so only the filtered partner is
                // truncated and the raw file still opens.
                write_text(p, wav_bytes(crafted_tone(), 8000).substr(0, 200));
            },
            "is truncated"),
        partner_replaced(
            "pair whose filtered file is empty", [](const fs::path& p) { write_text(p, ""); },
            "is empty"),
        {"pair whose two files are cut short",
         [](const fs::path& folder) {
             write_crafted_pair(folder);
             // Both files of the pair are truncated to 200 bytes, and this case expects the pair
             // not to open.
             for (const fs::path& p : {raw_of(folder), filtered_of(folder)})
                 write_text(p, wav_bytes(crafted_tone(), 8000).substr(0, 200));
             return raw_of(folder);
         },
         false, "is truncated"},
    };
#ifndef _WIN32
    // What is no regular file: it must be refused at once, never read until it ends.
    // A lone file's listing shows when it was last written: times at the ends of what a file
    // system keeps (ext4: 1901 to 2446) must not overflow on the way to a calendar date.
    for (const std::int64_t seconds : {std::int64_t{-2147483648}, std::int64_t{15032385535}}) {
        // -2147483648 is the smallest 32-bit `time_t`. 15032385535 is 0x37FFFFFFF, the top of the
        // range that ext4's extra timestamp bits reach.
        cases.push_back(lone_file(
            "lone file last written at " + std::to_string(seconds) + " s",
            [seconds](const fs::path& p) {
                write_float_wav(p, crafted_tone());
                // Access and modification times are set to the same value. With flag 0,
                // `utimensat` follows links and resolves relative paths from the working
                // directory.
                const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                           {static_cast<time_t>(seconds), 0}};
                if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) {
                    throw std::system_error(errno, std::generic_category(), "utimensat");
                }
            },
            true, ""));
    }
    // `make_fifo` already has the writer's signature, so it is passed directly.
    cases.push_back(lone_file("FIFO", make_fifo, false, "is not a file"));
    cases.push_back(lone_file(
        "symbolic link to /dev/zero", [](const fs::path& p) { make_symlink("/dev/zero", p); },
        false, "is not a file"));
    cases.push_back(lone_file(
        "symbolic link to /dev/urandom", [](const fs::path& p) { make_symlink("/dev/urandom", p); },
        false, "is not a file"));
    cases.push_back(lone_file(
        "symbolic link loop",
        [](const fs::path& p) {
            // The two links name each other by relative paths, resolved in their own folder.
            // Neither one reaches a file, and creating a link to a missing target is allowed.
            make_symlink(p.filename().string() + ".other", p);
            make_symlink(p.filename(), p.string() + ".other");
        },
        false, "cannot be opened"));
    // A directory that carries a `.wav` name must be refused like any other non-regular file.
    cases.push_back(lone_file(
        "folder named .wav", [](const fs::path& p) { fs::create_directory(p); }, false,
        "is not a file"));
    // Here the raw file is opened, so the pair still loads and only the sidecar is reported as not
    // a file.
    cases.push_back({"FIFO as the sidecar",
                     [](const fs::path& folder) {
                         write_crafted_pair(folder, false);
                         make_fifo(sidecar_of(folder));
                         return raw_of(folder);
                     },
                     true, "is not a file"});
    cases.push_back({"FIFO as the sidecar, opened itself",
                     [](const fs::path& folder) {
                         write_crafted_pair(folder, false);
                         make_fifo(sidecar_of(folder));
                         return sidecar_of(folder);
                     },
                     false, "is not a file"});
    cases.push_back({"symbolic link to /dev/zero as the sidecar",
                     [](const fs::path& folder) {
                         write_crafted_pair(folder, false);
                         make_symlink("/dev/zero", sidecar_of(folder));
                         return raw_of(folder);
                     },
                     true, "is not a file"});
    cases.push_back(
        partner_replaced("pair whose filtered file is a FIFO", make_fifo, "is not a file"));
    cases.push_back(partner_replaced(
        "pair whose filtered file links to /dev/zero",
        [](const fs::path& p) { make_symlink("/dev/zero", p); }, "is not a file"));
#endif
    return cases;
}

}  // namespace auscora::test
