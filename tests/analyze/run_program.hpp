// Runs a program as a fresh process and waits for it, as a shell would: for the tests and the
// benchmark of auscora-analyze (POSIX).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace auscora::test {

struct program_result {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;  // what it wrote on standard output
    std::string err;  // and on standard error
};

// Its standard output and error go to files in `folder` (removed again) and come back as text.
program_result run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder);

// The same without keeping anything: both go to /dev/null. Returns the status.
int run_program_quietly(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments);

}  // namespace auscora::test
