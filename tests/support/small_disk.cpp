#include "support/small_disk.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "support/temp_dir.hpp"

namespace auscora::test {

namespace fs = std::filesystem;

small_disk::small_disk(std::uintmax_t bytes) {
    root = make_temp_dir("disk");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("auscora-test", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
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
        const std::uintmax_t step =
            std::min<std::uintmax_t>(block.size(), space.available - free_bytes);
        if (!filler.write(block.data(), static_cast<std::streamsize>(step)) || !filler.flush())
            break;
    }
}

void small_disk::pull() {
    if (mounted && umount2(root.c_str(), MNT_DETACH) == 0) mounted = false;
}

}  // namespace auscora::test
