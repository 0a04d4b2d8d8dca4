#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace auscora::test {

std::filesystem::path make_temp_dir(std::string_view tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("auscora-" + std::string(tag) + "-XXXXXX"))
            .string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace auscora::test
