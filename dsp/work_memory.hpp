// The filters' memory: where the extended signal of a zero-phase pass lives and how a result is
// allocated. Fresh memory costs a page fault per 4 KB page when first written, and on some
// virtual machines a fault costs ~15 us: ~14 ms for each 3.8 MB buffer of a 60-second recording,
// several times the filtering itself. So each thread keeps its work buffer for its next call, and
// the fresh pages a call must touch (its result; the kept buffer once) are asked for as huge
// pages and made present in one step where the system offers that. Used by dsp/zero_phase.cpp
// only; standard library and, on Linux, madvise.
#pragma once

#include <cstddef>
#include <vector>

namespace auscora::dsp {

// Asks for the first `used` bytes of the `owned` bytes at `data`, about to be written, to be
// backed by present pages: huge pages for the 2 MB-aligned stretches that lie in `owned` and
// reach into `used`, then every page of `used` made present in one system call instead of a
// fault apiece (Linux 5.14 on; earlier kernels refuse it and the pages fault in as written).
// Contents and pages already present are left as they are. Does nothing on other systems.
void prepare_pages(void* data, std::size_t used, std::size_t owned);

// A call's result of `n` zeros, its pages prepared. Where huge pages are offered, a result of
// 2 MB or more gets up to 2 MB of spare capacity, so that its last stretch, too, can be one huge
// page: a fresh result then costs a few hundred page faults at most instead of about a thousand.
std::vector<double> make_result(std::size_t n);

// The calling thread's work buffer for the length of one call, with room for at least `doubles`
// values, left uninitialised. The buffer is kept for the thread's next call unless it grew past
// 16 MB (over four minutes of 8 kHz audio).
struct work_lease {
    double* data;

    explicit work_lease(std::size_t doubles);
    work_lease(const work_lease&) = delete;
    work_lease& operator=(const work_lease&) = delete;
    ~work_lease();
};

}  // namespace auscora::dsp
