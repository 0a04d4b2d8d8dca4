// Temporary folders for tests (no audio, no Qt: the pure cores' tests use them too).
#pragma once

#include <filesystem>
#include <string_view>

namespace auscora::test {

// A fresh empty folder under the system's temporary folder, named "auscora-{tag}-XXXXXX".
std::filesystem::path make_temp_dir(std::string_view tag);

}  // namespace auscora::test
