/*
 * Gives a test a tmpfs drive of a set size, mounted on a fresh temporary folder, so that writes
 * can run out of space. The constructor first clears drives left by ended processes, then mounts.
 * fill_leaving pads a filler file until only the asked free space remains, pull unmounts early,
 * and the destructor pulls and then removes the folder.
 */
#include "support/small_disk.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "support/temp_dir.hpp"

namespace auscora::test {

namespace fs = std::filesystem;

namespace {

// Followed by the mounting process's id, so that each drive in /proc/mounts names its owner.
constexpr std::string_view source_prefix = "auscora-test-";

// Unmounts and removes the drives of test processes that ended without doing so (a crash, a
// sanitizer's abort): each drive's source names the process that mounted it.
void remove_stale_drives() {
    std::ifstream mounts("/proc/mounts");
    std::string source, point, rest;
    // Each line is read as source and mount point, and getline discards the rest.
    while (mounts >> source >> point && std::getline(mounts, rest)) {
        if (!source.starts_with(source_prefix)) continue;
        const long owner = std::atol(source.c_str() + source_prefix.size());
        // Only an owner that kill(pid, 0) reports as gone (ESRCH) is stale. A process that is
        // alive, or that cannot be signalled, keeps its drive, and a source with no number after
        // the prefix gives 0 and is skipped.
        if (owner <= 0 || kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
        if (umount2(point.c_str(), MNT_DETACH) == 0) {
            std::error_code ignored;
            fs::remove(point, ignored);
        }
    }
}

}  // namespace

small_disk::small_disk(std::uintmax_t bytes) {
    remove_stale_drives();
    root = make_temp_dir("disk");
    const std::string source = std::string(source_prefix) + std::to_string(getpid());
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // On failure, mounted stays false and why keeps the errno text; root stays a plain empty
    // folder.
    if (mount(source.c_str(), root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted = true;
    } else {
        why = std::string("cannot mount a tmpfs (") + std::strerror(errno) +
              "): the disk tests need root or CAP_SYS_ADMIN";
    }
}

small_disk::~small_disk() {
    pull();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

void small_disk::fill_leaving(std::uintmax_t free_bytes) const {
    std::ofstream filler(root / "filler", std::ios::binary | std::ios::app);
    const std::vector<char> block(4096, 'f');
    for (;;) {
        std::error_code ec;
        const fs::space_info space = fs::space(root, ec);
        if (ec || space.available <= free_bytes) break;
        // Each step is at most the gap: with 10000 bytes available and 4096 to leave, it writes
        // min(4096, 5904) = 4096 bytes.
        const std::uintmax_t step =
            std::min<std::uintmax_t>(block.size(), space.available - free_bytes);
        // The flush lets fs::space see the bytes, and a failed write (a full disk) ends the loop.
        if (!filler.write(block.data(), static_cast<std::streamsize>(step)) || !filler.flush())
            break;
    }
}

void small_disk::pull() {
    // mounted is cleared only when the unmount succeeds, so the destructor's call tries again.
    if (mounted && umount2(root.c_str(), MNT_DETACH) == 0) mounted = false;
}

}  // namespace auscora::test
