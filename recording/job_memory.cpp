#include "recording/job_memory.hpp"

#include <cstdlib>  // defines __GLIBC__ where it applies
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace auscora::recording {

void keep_job_memory_resident() {
#if defined(__GLIBC__)
    constexpr std::size_t job_bytes = 24u << 20;  // a 60-second job's buffers, with room
    mallopt(M_ARENA_MAX, 1);                      // one heap, whichever thread runs the job
    mallopt(M_MMAP_THRESHOLD, 32 << 20);          // the largest the C library accepts
    mallopt(M_TRIM_THRESHOLD, 96 << 20);
    std::thread([] {
        if (auto* block = static_cast<volatile char*>(std::malloc(job_bytes))) {
            // Volatile, so the writes are not dropped as dead before the free.
            for (std::size_t i = 0; i < job_bytes; i += 4096) block[i] = 0;
            std::free(const_cast<char*>(block));
        }
    }).detach();
#endif
}

}  // namespace auscora::recording
