// Files that are never seen half-written and never replace another. Each is first written under
// a temporary name, ".auscora-{process id}-{computer}-{n}-{random}.part", in the folder it is
// saved in, flushed to the disk, and then moved to its final name only if that name is free
// (a hard link, a no-replace rename, or on drives without either a claim by exclusive creation).
// While a temporary file is written its writer holds an advisory lock on it, which is what tells
// a file still being written from one whose writer has gone. Also: the clean-up of the
// temporary files writers left behind, and paths to and from UTF-8 text. No Qt; the few system
// calls are guarded for Windows and macOS.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace auscora::recording {

// A path from UTF-8 text, and back: the form's texts are UTF-8, which is not what a narrow
// string means to std::filesystem everywhere (Windows reads it in the ANSI code page).
std::filesystem::path utf8_path(std::string_view text);
std::string path_text(const std::filesystem::path& path);

// The folder itself, or "." (the working directory) for an empty one.
std::filesystem::path folder_or_current(const std::filesystem::path& folder);

// The operating system's message for an errno value.
std::string system_message(int error);

// A fresh temporary name in `folder`, used by nobody else (see above).
std::filesystem::path temporary_name(const std::filesystem::path& folder);

// A hidden name in `folder` that starts with `characters`, ends like a temporary name and is
// padded to `length` bytes (when `characters` leave room), with a random part: for finding out
// whether a drive takes a file name before anything is written under it.
std::filesystem::path probe_name(const std::filesystem::path& folder, std::string_view characters,
                                 std::size_t length);

// Opens a new file for writing, exclusively: never an existing one. nullptr (errno set) when it
// cannot.
std::FILE* create_new(const std::filesystem::path& path);

// Takes an exclusive advisory lock on an open file (an open-file-description lock or flock on
// POSIX, LockFileEx on Windows), held until the file is closed. False when the file system
// offers none; the file is written all the same.
bool lock_while_open(std::FILE* file);

// Whether someone holds a lock on the file at `path` (its writer is still at work). False when
// the file cannot be opened or its file system has no locks.
bool locked_by_a_writer(const std::filesystem::path& path);

// Whether `name` (without the folder) is named like a temporary file of this program.
bool is_temporary_name(std::string_view name);

// Flushes a file's buffers and its data to the disk; false (errno set) when that fails.
bool flush_to_disk(std::FILE* file);

// Makes a finished rename durable: the folder's entry, not just the file's data.
void sync_folder(const std::filesystem::path& folder);

void remove_quietly(const std::filesystem::path& path);

// Writes a file under a fresh temporary name in `folder` through `write`, which returns false
// (errno set) on failure, flushes it to the disk and returns its path; the file is locked while
// it is written. On failure it removes
// what it wrote and throws std::runtime_error: "Cannot create a file in "{folder}": {reason}"
// when no file can be made, else "{write_failure}: {reason}".
std::filesystem::path write_temporary_file(const std::filesystem::path& folder,
                                           const std::function<bool(std::FILE*)>& write,
                                           const std::string& write_failure);

// The same under `path`, a temporary_name chosen beforehand (so that a note can name the file
// before it is written); never over an existing file.
void write_temporary_file_as(const std::filesystem::path& path,
                             const std::function<bool(std::FILE*)>& write,
                             const std::string& write_failure);

// Moves `from` to `to` unless `to` exists. Returns false, and leaves both alone, when `to`
// exists; throws std::runtime_error on any other failure, leaving `from` in place. Atomic where
// the file system offers hard links or a no-replace rename; elsewhere (exFAT, some network
// shares) the name is first claimed by creating it exclusively, then `from` renamed over it.
bool move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `text` into `folder` under `name`: first under a temporary name, flushed to the disk,
// then moved to `name` unless that exists. Returns false, leaving nothing behind, when `name` is
// taken; throws std::runtime_error on any other failure, leaving nothing behind.
bool write_new_text_file(const std::filesystem::path& folder, std::string_view name,
                         std::string_view text);

// A temporary file nobody holds a lock on is taken for abandoned only once it is this old: a
// writer that has just created it may not hold its lock yet, and a file system without locks
// gives no other sign.
inline constexpr std::chrono::minutes abandoned_after{10};

// Removes from `folder` the temporary files that writers left behind when they ended before
// finishing them, whatever computer they ran on: each that no writer holds a lock on and that
// was last written more than abandoned_after ago, unless `keep` says its contents are worth
// keeping (a complete recording). Anything not named like a temporary file is left alone.
// Returns how many were removed; never throws.
int remove_abandoned_files(const std::filesystem::path& folder,
                           const std::function<bool(const std::filesystem::path&)>& keep);

}  // namespace auscora::recording
