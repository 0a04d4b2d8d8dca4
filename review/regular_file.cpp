#include "review/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "recording/atomic_files.hpp"

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse_open(const fs::path& path, int error) {
    if (error == ENOENT || error == ENOTDIR) {
        throw std::runtime_error(quoted_name(path) + " does not exist.");
    }
    throw std::runtime_error(quoted_name(path) +
                             " cannot be opened: " + recording::system_message(error) + ".");
}

[[noreturn]] void refuse_too_large(const fs::path& path, std::string_view what) {
    throw std::runtime_error(quoted_name(path) + " is too large to be " + std::string(what) + ".");
}

[[noreturn]] void refuse_kind(const fs::path& path) {
    throw std::runtime_error(quoted_name(path) + " is not a file.");
}

}  // namespace

std::string quoted_name(const fs::path& path) {
    return "\u201c" + recording::path_text(path.filename()) + "\u201d";
}

regular_file open_regular_file(const fs::path& path) {
    regular_file opened;
#ifdef _WIN32
    // Named pipes and devices have names of their own on Windows ("\\.\pipe\...", "CON"):
    // the check before opening keeps them out, the one after catches a file swapped between.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) refuse_open(path, ENOENT);
    if (ec) {
        throw std::runtime_error(quoted_name(path) + " cannot be opened: " + ec.message() + ".");
    }
    if (!fs::is_regular_file(status)) refuse_kind(path);
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) refuse_open(path, errno);
    opened.file.reset(file);
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0) refuse_open(path, errno);
    if ((info.st_mode & _S_IFMT) != _S_IFREG) refuse_kind(path);
#else
    // stat first: opening a device can itself do something (a tape rewinds). O_NONBLOCK: opening
    // a FIFO that was put in place after the stat returns at once instead of waiting for a
    // writer; fstat then refuses it. Reads of regular files do not heed the flag.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) refuse_open(path, errno);
    if (!S_ISREG(info.st_mode)) refuse_kind(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) refuse_open(path, errno);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd);
        if (S_ISREG(info.st_mode)) refuse_open(path, error);
        refuse_kind(path);
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        refuse_open(path, error);
    }
    opened.file.reset(file);
#endif
    opened.size = static_cast<std::uint64_t>(info.st_size);
    return opened;
}

std::string read_small_file(const fs::path& path, std::size_t max_bytes, std::string_view what) {
    const regular_file opened = open_regular_file(path);
    if (opened.size > max_bytes) refuse_too_large(path, what);
    // Read to the end, however far that is now, but never past one byte more than allowed: a
    // file that grew since it was opened is caught too.
    std::string text(static_cast<std::size_t>(opened.size) + 1, '\0');
    std::size_t got = 0;
    while (true) {
        const std::size_t n =
            std::fread(text.data() + got, 1, text.size() - got, opened.file.get());
        got += n;
        if (n == 0 || got > max_bytes) break;
        if (got == text.size()) text.resize(std::min(2 * text.size(), max_bytes + 1));
    }
    if (std::ferror(opened.file.get())) refuse_open(path, errno ? errno : EIO);
    if (got > max_bytes) refuse_too_large(path, what);
    text.resize(got);
    return text;
}

bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace auscora::review
