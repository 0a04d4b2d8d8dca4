// Keeps the memory that recording jobs use mapped and resident between uses.
#pragma once

namespace auscora::recording {

// A 60-second job allocates a few blocks of 2-4 MB on its own new threads (the filters' outputs,
// the analysis's copy and features). By default the C library maps each such block anew and
// returns it on release, so every job pays its page faults between the end of its capture and its
// "Saved" dialog. The filters keep their own work buffer, so what this still buys is small but
// measurable: bench/bench_job (end of a 60 s capture to "Saved", medians of 5, 2-core virtual
// machine) 20-23 ms with it, 22-30 ms with --stock-heap. The review program opens recordings of
// the same size. Call once at start-up, before other threads: large blocks then come from one heap
// that is kept, and a background thread touches enough of it for a 60-second job ahead of time.
// Does nothing where the C library offers no such tuning.
void keep_job_memory_resident();

}  // namespace auscora::recording
