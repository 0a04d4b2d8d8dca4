#include "recording/pair_saver.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "recording/atomic_files.hpp"
#include "recording/naming.hpp"
#include "recording/recovery.hpp"
#include "recording/wav_file.hpp"

namespace auscora::recording {

namespace fs = std::filesystem;

void check_folder_writable(const fs::path& folder, std::string_view base) {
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
    if (base.empty()) return;

    // A hidden name with the base's characters, exactly as long as the longest name of the pair.
    const std::string longest = longest_file_name(base);
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const fs::path named_probe = probe_name(folder, base, longest.size());
        if (std::FILE* named = create_new(named_probe)) {
            std::fclose(named);
            remove_quietly(named_probe);
            return;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    if (error == ENAMETOOLONG)
        throw std::runtime_error(prefix + "its drive does not accept file names as long as \"" +
                                 longest + "\" (" + std::to_string(longest.size()) +
                                 " bytes). Please use a shorter name.");
    std::string message = prefix + "its drive does not accept the file name \"" +
                          raw_file_name(base) + "\" (" + system_message(error) + ").";
    const std::string refused = refused_elsewhere(base);
    if (!refused.empty()) {
        message += " Drives such as memory sticks refuse these characters in names:";
        for (char c : refused) {
            message += ' ';
            message += c;
        }
        message += ".";
    }
    throw std::runtime_error(message);
}

void check_free_space(const fs::path& folder, int duration_s) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder_or_current(folder), ec);
    if (ec) return;  // nothing known; the writes tell
    const std::uintmax_t needed = bytes_to_save_recording(duration_s);
    if (space.available >= needed) return;
    auto megabytes = [](std::uintmax_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
        return std::string(text);
    };
    throw std::runtime_error("Cannot save in \"" + path_text(folder_or_current(folder)) +
                             "\": its drive has " + megabytes(space.available) + " free, and a " +
                             std::to_string(duration_s) + "-second recording needs " +
                             megabytes(needed) +
                             ". Please free some space or choose another folder.");
}

int remove_abandoned_temporaries(const fs::path& folder) {
    return remove_abandoned_files(folder, [](const fs::path& path) {
        return is_complete_recording(path) || is_claim_note(path);
    });
}

namespace {

// Where the files of a pair are while it is being saved.
struct pair_files {
    fs::path raw;       // the raw file's current path
    fs::path filtered;  // the filtered file's; empty if there is none
};

std::string file_name(const fs::path& path) {
    return path_text(path.filename());
}

// Claims "{b}_raw.wav" (and "{b}_filtered.wav") for the first base b of `base`, "{base}_2", ...
// whose names are free, moving the files there. Returns the names, or nothing when every base
// is taken. On any other failure it throws, with `files` telling where each file is now.
std::optional<saved_pair> claim_names(const fs::path& folder, std::string_view base,
                                      pair_files& files) {
    auto in_folder = [&](const std::string& name) { return folder / utf8_path(name); };
    for (int attempt = 1; attempt <= max_name_attempts; ++attempt) {
        const std::string b = numbered_base(base, attempt);
        saved_pair names{raw_file_name(b), "", b};
        if (!files.filtered.empty()) names.filtered_name = filtered_file_name(b);
        // Skips bases taken in part without touching the files (a race is handled below).
        std::error_code ec;
        if (fs::exists(in_folder(names.raw_name), ec) ||
            (!files.filtered.empty() && fs::exists(in_folder(names.filtered_name), ec)))
            continue;
        const fs::path raw_temporary = files.raw;
        if (!move_no_replace(files.raw, in_folder(names.raw_name))) continue;
        files.raw = in_folder(names.raw_name);
        if (files.filtered.empty()) return names;
        if (move_no_replace(files.filtered, in_folder(names.filtered_name))) {
            files.filtered = in_folder(names.filtered_name);
            return names;
        }
        // The filtered name was taken meanwhile: take the raw file back and try the next base.
        if (move_no_replace(files.raw, raw_temporary))
            files.raw = raw_temporary;
        else
            throw std::runtime_error("Cannot save \"" + names.filtered_name + "\".");
    }
    return std::nullopt;
}

// After `failure`, keeps the complete files under a fallback base, or where they are, and
// throws recording_kept_error naming them. `files` is where claim_names left them; `temporary`
// where they were written; `note` the pair's claim note, kept only while a file of the pair stays
// under a temporary name, for a later recovery to name it.
[[noreturn]] void keep_files(const fs::path& folder, std::string_view base, pair_files files,
                             const pair_files& temporary, const std::string& failure,
                             claim_note& note) {
    const bool has_filtered = !files.filtered.empty();
    // A raw file claimed without its filtered one goes back, so that the pair stays together.
    if (has_filtered && files.raw != temporary.raw && files.filtered == temporary.filtered) {
        try {
            if (move_no_replace(files.raw, temporary.raw)) files.raw = temporary.raw;
        } catch (const std::exception&) {
        }
    }
    saved_pair kept;
    if (files.raw == temporary.raw && files.filtered == temporary.filtered) {
        for (const std::string& fallback : fallback_bases(base)) {
            try {
                if (auto names = claim_names(folder, fallback, files)) {
                    kept = *names;
                    break;
                }
            } catch (const std::exception&) {
            }
        }
    }
    if (kept.raw_name.empty()) {  // left where they are, under the names they have now
        kept.raw_name = file_name(files.raw);
        if (has_filtered) kept.filtered_name = file_name(files.filtered);
    }
    const bool left_for_recovery = kept.base.empty() && !note.path.empty();
    finish_claim_note(note, kept.base.empty());
    sync_folder(folder);
    std::string message = failure;
    if (left_for_recovery) {
        message +=
            "\nThe recording was kept in hidden files, which the next recording in this "
            "folder gives their names:\n" +
            kept.raw_name;
        if (has_filtered) message += "\n" + kept.filtered_name;
    } else if (has_filtered) {
        message += "\nThe recording was kept as:\n" + kept.raw_name + "\n" + kept.filtered_name;
    } else {
        message += "\nThe raw recording was kept as " + kept.raw_name + ".";
    }
    throw recording_kept_error(message, kept);
}

}  // namespace

saved_pair save_pair(const fs::path& folder, std::string_view base, std::span<const float> raw,
                     std::span<const double> filtered) {
    const fs::path raw_temporary = write_temporary_wav(folder, raw);
    pair_files files{raw_temporary, {}};
    // The note goes down as soon as the raw recording is complete, naming the filtered file
    // before it is written: should the program end from here on, a later recovery
    // (recording/recovery.hpp) names the pair, or the raw recording alone when the filtered file
    // was not finished.
    const fs::path filtered_temporary = temporary_name(folder);
    claim_note note = write_claim_note(folder, base, raw_temporary, filtered_temporary);
    try {
        write_temporary_wav_as(filtered_temporary, filtered);
        files.filtered = filtered_temporary;
    } catch (const std::exception& failure) {
        // The raw recording is complete: it is kept whatever else fails.
        std::string reason = failure.what();
        try {
            if (auto names = claim_names(folder, base, files)) {
                sync_folder(folder);
                finish_claim_note(note, false);
                throw recording_kept_error(
                    reason + "\nThe raw recording was kept as " + names->raw_name + ".", *names);
            }
        } catch (const recording_kept_error&) {
            throw;
        } catch (const std::exception&) {
        }
        keep_files(folder, base, files, files, reason, note);
    }

    const pair_files temporary = files;
    std::string failure;
    try {
        if (auto names = claim_names(folder, base, files)) {
            sync_folder(folder);
            finish_claim_note(note, false);
            return *names;
        }
        failure = "No free file name for \"" + std::string(base) + "\".";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    keep_files(folder, base, files, temporary, failure, note);
}

}  // namespace auscora::recording
