#include "recording/atomic_files.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace auscora::recording {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view temporary_prefix = ".auscora-";
constexpr std::string_view temporary_suffix = ".part";

unsigned long process_id() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// This computer, as 8 hex digits of a hash of its name: a process id means something only on the
// computer it runs on, and a folder may be shared by several.
std::string computer_tag() {
    static const std::string tag = [] {
        char name[256] = {};
#ifdef _WIN32
        DWORD size = sizeof name;
        if (!GetComputerNameA(name, &size)) name[0] = 0;
#else
        if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
#endif
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (const char* c = name; *c; ++c)
            hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
        return std::string(text);
    }();
    return tag;
}

std::uint64_t random_bits() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return random();
}

}  // namespace

fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path folder_or_current(const fs::path& folder) {
    return folder.empty() ? fs::path(".") : folder;
}

std::string system_message(int error) {
    return std::generic_category().message(error);
}

// A name nobody else uses: the program's own prefix, the writer (process and computer), a
// counter and a random part.
fs::path temporary_name(const fs::path& folder) {
    static std::atomic<unsigned> counter{0};
    char name[96];
    std::snprintf(name, sizeof name, ".auscora-%lu-%s-%u-%016llx.part", process_id(),
                  computer_tag().c_str(), counter++,
                  static_cast<unsigned long long>(random_bits()));
    return folder / name;
}

fs::path probe_name(const fs::path& folder, std::string_view characters, std::size_t length) {
    char token[32];
    std::snprintf(token, sizeof token, "-%012llx",
                  static_cast<unsigned long long>(random_bits() & 0xFFFFFFFFFFFFull));
    std::string name(1, '.');
    name.append(characters);
    name.append(token);
    const std::size_t with_suffix = name.size() + temporary_suffix.size();
    name.append(length > with_suffix ? length - with_suffix : 0, '0');
    name += temporary_suffix;
    return folder / utf8_path(name);
}

std::FILE* create_new(const fs::path& path) {
#ifdef _WIN32
    // The older C runtime knows no "x" mode.
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) _close(fd);
    return file;
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

namespace {

#ifdef _WIN32
bool lock_handle(HANDLE handle, DWORD flags) {
    OVERLAPPED whole{};
    return LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
}
#else
// An exclusive (writer's) or shared (onlooker's) lock on the whole file, without waiting. Locks
// of open file descriptions where there are such (Linux; over NFS too), else flock.
bool lock_descriptor(int fd, bool exclusive) {
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
#else
    return flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
#endif
}
#endif

}  // namespace

bool lock_while_open(std::FILE* file) {
#ifdef _WIN32
    return lock_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))),
                       LOCKFILE_EXCLUSIVE_LOCK);
#else
    return lock_descriptor(fileno(file), true);
#endif
}

bool locked_by_a_writer(const fs::path& path) {
#ifdef _WIN32
    // An open writer's file usually cannot even be opened for reading beside it.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    const bool locked = !lock_handle(handle, 0) && GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(handle);
    return locked;
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    bool locked = false;
    if (!lock_descriptor(fd, false))
        locked = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK;
    close(fd);  // and with it the onlooker's lock
    return locked;
#endif
}

bool is_temporary_name(std::string_view name) {
    return name.size() > temporary_prefix.size() + temporary_suffix.size() &&
           name.starts_with(temporary_prefix) && name.ends_with(temporary_suffix);
}

bool flush_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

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

fs::path write_temporary_file(const fs::path& folder, const std::function<bool(std::FILE*)>& write,
                              const std::string& write_failure) {
    const fs::path path = temporary_name(folder);
    write_temporary_file_as(path, write, write_failure);
    return path;
}

void write_temporary_file_as(const fs::path& path, const std::function<bool(std::FILE*)>& write,
                             const std::string& write_failure) {
    const fs::path folder = path.parent_path();
    std::FILE* file = create_new(path);
    if (!file) {
        throw std::runtime_error("Cannot create a file in \"" +
                                 path_text(folder_or_current(folder)) +
                                 "\": " + system_message(errno));
    }
    // Held until fclose: a clean-up elsewhere leaves the file alone meanwhile.
    lock_while_open(file);
    int error = 0;  // the first failure's errno
    auto check = [&](bool ok) {
        if (!ok && !error) error = errno ? errno : EIO;
    };
    check(write(file));
    if (!error) check(flush_to_disk(file));
    check(std::fclose(file) == 0);
    if (error) {
        remove_quietly(path);
        throw std::runtime_error(write_failure + ": " + system_message(error));
    }
}

bool move_no_replace(const fs::path& from, const fs::path& to) {
    auto failure = [&](const std::string& reason) {
        return std::runtime_error("Cannot save \"" + path_text(to.filename()) + "\": " + reason);
    };
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    throw failure(std::system_category().message(static_cast<int>(error)));
#else
    // A hard link claims the name atomically and fails if it exists.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    int error = errno;
    if (error == EEXIST) return false;
        // File systems without hard links (FAT on memory sticks, some network shares).
#if defined(__linux__)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = errno;
#elif defined(__APPLE__)
    if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
    error = errno;
#endif
    if (error == EEXIST) return false;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP &&
        error != EPERM)
        throw failure(system_message(error));
    // Neither (exFAT, some network file systems): claim the name by creating it exclusively, then
    // rename over that empty placeholder of ours.
    const int placeholder = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (placeholder < 0) {
        if (errno == EEXIST) return false;
        throw failure(system_message(errno));
    }
    close(placeholder);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        error = errno;
        unlink(to.c_str());
        throw failure(system_message(error));
    }
    return true;
#endif
}

bool write_new_text_file(const fs::path& folder, std::string_view name, std::string_view text) {
    const fs::path temporary = write_temporary_file(
        folder,
        [&](std::FILE* file) {
            return std::fwrite(text.data(), 1, text.size(), file) == text.size();
        },
        "Cannot write \"" + std::string(name) + "\"");
    try {
        if (!move_no_replace(temporary, folder / utf8_path(name))) {
            remove_quietly(temporary);
            return false;
        }
    } catch (...) {
        remove_quietly(temporary);
        throw;
    }
    sync_folder(folder);
    return true;
}

int remove_abandoned_files(const fs::path& folder,
                           const std::function<bool(const fs::path&)>& keep) {
    int removed = 0;
    std::error_code ec;
    const auto old = fs::file_time_type::clock::now() - abandoned_after;
    for (fs::directory_iterator it(folder_or_current(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!is_temporary_name(path_text(it->path().filename()))) continue;
        std::error_code status_error;
        if (!it->is_regular_file(status_error)) continue;
        const fs::file_time_type written = fs::last_write_time(it->path(), status_error);
        if (status_error || written > old || locked_by_a_writer(it->path()) ||
            (keep && keep(it->path())))
            continue;
        std::error_code remove_error;
        if (fs::remove(it->path(), remove_error)) ++removed;
    }
    return removed;
}

}  // namespace auscora::recording
