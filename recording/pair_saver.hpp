// Saving a recording pair: "{base}_raw.wav" and "{base}_filtered.wav" claimed together, the
// next free number when the names are taken, and a complete recording never lost: kept under a
// fallback name, or as its temporary file, when its own names cannot be had. Also the checks a
// folder must pass before a recording is made there, and the clean-up of what earlier writers
// left behind.
#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace auscora::recording {

// Throws std::runtime_error with the file system's message unless `folder` (empty: the current
// working directory) is an existing folder in which a file can be created. With a `base`, also
// unless a file can be created there under a name with the base's characters and the length of
// the longest name its pair can get, so that a drive that refuses the name (characters such as
// ":" on a memory stick, its length) is found out before a recording is made.
void check_folder_writable(const std::filesystem::path& folder, std::string_view base = {});

// Throws std::runtime_error, saying how much is free and how much is needed, unless the drive of
// `folder` has room for a recording of `duration_s` seconds with its sidecar and a margin
// (bytes_to_save_recording in wav_file.hpp). Says nothing when the drive does not tell.
void check_free_space(const std::filesystem::path& folder, int duration_s);

// Removes from `folder` the temporary files that writers (on any computer) left behind when they
// ended before finishing them: each that nobody holds a lock on, that is older than
// abandoned_after (atomic_files.hpp) and that is neither a complete recording nor a claim note
// (recovery.hpp): those are kept for recover_stranded_recordings. Anything not named like a
// temporary file is left alone. Returns how many were removed; never throws.
int remove_abandoned_temporaries(const std::filesystem::path& folder);

// File names (without the folder) of a saved pair.
struct saved_pair {
    std::string raw_name;
    std::string filtered_name;
    std::string base;  // the base both names share ("{base}_raw.wav"); empty if they share none
};

// Thrown when the recording could not be saved as asked but is complete on disk: `kept` names
// the files that hold it, in the same folder, and what() says what failed and names them too.
struct recording_kept_error : std::runtime_error {
    recording_kept_error(const std::string& message, saved_pair kept_files)
        : std::runtime_error(message), kept(std::move(kept_files)) {}
    saved_pair kept;
};

// Writes "{base}_raw.wav" and "{base}_filtered.wav" into `folder` and returns their names and
// final base. When either name is taken, the pair takes the first free base of "{base}_2", ...,
// "{base}_10000". A complete file is never deleted:
// - when the filtered file cannot be written, the raw one is still kept, under its name if it
//   can be claimed, else under a fallback name (fallback_bases in naming.hpp), else as the
//   temporary file it was written to, and recording_kept_error says which;
// - when the names cannot be claimed for a reason other than being taken (a full disk, a drive
//   refusing the name), the pair is kept the same way and recording_kept_error says where.
// Throws std::runtime_error, leaving nothing behind, when not even the raw file can be written.
saved_pair save_pair(const std::filesystem::path& folder, std::string_view base,
                     std::span<const float> raw, std::span<const double> filtered);

}  // namespace auscora::recording
