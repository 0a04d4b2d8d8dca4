// A small real file system for tests where a full disk matters: a tmpfs of a given size mounted
// on a fresh temporary folder, unmounted and removed again at the end. Needs root (or the right
// to mount); `mounted` says whether it worked and `why` why not, for GTEST_SKIP. Drives that a
// test process which ended abruptly left mounted are removed by the next one. POSIX (Linux) only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace auscora::test {

struct small_disk {
    std::filesystem::path root;  // the mount point: the drive's top folder
    bool mounted = false;
    std::string why;

    explicit small_disk(std::uintmax_t bytes);
    ~small_disk();
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;

    // Fills the drive with a file "filler" until at most `free_bytes` are left.
    void fill_leaving(std::uintmax_t free_bytes) const;
    // Detaches the drive from its folder at once, as a pulled memory stick goes.
    void pull();
};

}  // namespace auscora::test
