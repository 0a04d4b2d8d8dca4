#include "dsp/work_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace auscora::dsp {

namespace {

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
// A larger extended buffer (over four minutes of 8 kHz audio) is released after its call
// instead of being kept for the thread's lifetime.
constexpr std::size_t max_kept_work_bytes = std::size_t{16} << 20;
// Smaller blocks are not worth a system call.
constexpr std::size_t min_prepared_bytes = std::size_t{256} << 10;

// Whether the system can back memory with huge pages when asked (transparent huge pages in the
// "always" or "madvise" mode).
bool huge_pages_on_request() {
#if defined(__linux__)
    static const bool offered = [] {
        std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!file) return false;
        char mode[128] = {};
        const bool read = std::fgets(mode, sizeof mode, file) != nullptr;
        std::fclose(file);
        return read && std::strstr(mode, "[never]") == nullptr;
    }();
    return offered;
#else
    return false;
#endif
}

// The extended signal's buffer, kept by each thread between calls: 2 MB-aligned, so that it can
// be backed by huge pages.
struct work_buffer {
    double* data = nullptr;
    std::size_t doubles = 0;

    work_buffer() = default;
    work_buffer(const work_buffer&) = delete;
    work_buffer& operator=(const work_buffer&) = delete;
    ~work_buffer() { release(); }

    void release() {
        if (data) ::operator delete (data, std::align_val_t{huge_page_bytes});
        data = nullptr;
        doubles = 0;
    }
};

thread_local work_buffer thread_work;

}  // namespace

void prepare_pages(void* data, std::size_t used, std::size_t owned) {
#if defined(__linux__)
    if (used < min_prepared_bytes) return;
    const auto round_down = [](std::uintptr_t v, std::uintptr_t unit) { return v & ~(unit - 1); };
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t used_end = begin + used;
    const std::uintptr_t owned_end = begin + owned;
    if (huge_pages_on_request()) {
        const std::uintptr_t huge_begin = round_down(begin + huge_page_bytes - 1, huge_page_bytes);
        const std::uintptr_t huge_end =
            round_down(std::min(used_end + huge_page_bytes - 1, owned_end), huge_page_bytes);
        if (huge_end > huge_begin)
            madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
    }
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t page_begin = round_down(begin + page - 1, page);
    const std::uintptr_t page_end = round_down(used_end, page);
    if (page_end > page_begin)
        madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
#endif
#else
    (void)data;
    (void)used;
    (void)owned;
#endif
}

std::vector<double> make_result(std::size_t n) {
    const std::size_t bytes = n * sizeof(double);
    std::vector<double> out;
    out.reserve(huge_pages_on_request() && bytes >= huge_page_bytes
                    ? n + huge_page_bytes / sizeof(double)
                    : n);
    prepare_pages(out.data(), bytes, out.capacity() * sizeof(double));
    out.resize(n);
    return out;
}

work_lease::work_lease(std::size_t doubles) {
    work_buffer& work = thread_work;
    if (work.doubles < doubles) {
        work.release();
        const std::size_t bytes =
            (doubles * sizeof(double) + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
        work.data = static_cast<double*>(::operator new (bytes, std::align_val_t{huge_page_bytes}));
        work.doubles = bytes / sizeof(double);
        prepare_pages(work.data, bytes, bytes);
    }
    data = work.data;
}

work_lease::~work_lease() {
    if (thread_work.doubles * sizeof(double) > max_kept_work_bytes) thread_work.release();
}

}  // namespace auscora::dsp
