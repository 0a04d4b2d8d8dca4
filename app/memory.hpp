// Keeps the memory that recording jobs use mapped and resident between uses.
#pragma once

namespace auscora::app {

// A job conditions up to 60 s of audio in a few fresh buffers of several megabytes each. By
// default the C library maps each one anew and returns it on release, so every job pays for
// thousands of page faults between the end of its capture and its "Saved" dialog (tens of
// milliseconds on some virtual machines). Call once at start-up: large blocks then come from
// one heap that is kept, and a background thread touches enough of it for a 60-second job
// ahead of time. Does nothing where the C library offers no such tuning.
void keep_job_memory_resident();

}  // namespace auscora::app
