// Opening files for reading only when they are regular files. A FIFO, a device or a folder under
// a recording's name is refused at once (opening a FIFO never waits for a writer), and no more is
// ever read than the file held when it was opened, so no file can hold the program up or fill its
// memory. The few system calls are guarded for Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace auscora::review {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct regular_file {
    std::unique_ptr<std::FILE, file_closer> file;  // opened for reading, binary
    std::uint64_t size = 0;                        // when it was opened
};

// “{file name}”, how the messages name a file.
std::string quoted_name(const std::filesystem::path& path);

// Opens `path` for reading when it is a regular file (a symbolic link to one is fine). Throws
// std::runtime_error for the user: "“x” does not exist.", "“x” is not a file." or
// "“x” cannot be opened: {reason}."
regular_file open_regular_file(const std::filesystem::path& path);

// The whole of a small regular file. Throws as open_regular_file does, and
// "“x” is too large to be {what}." when it holds more than `max_bytes`.
std::string read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                            std::string_view what);

// Moves to `offset` of the file; false when that fails.
bool seek_to(std::FILE* file, std::uint64_t offset);

}  // namespace auscora::review
