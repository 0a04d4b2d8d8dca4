// libFuzzer target: any bytes as a sidecar. parse_sidecar must return or throw
// std::runtime_error, and what it returns must be written and read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "recording/sidecar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace auscora::recording;
    recording_sidecar s;
    try {
        s = parse_sidecar(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Every number read lies in its field's range, so the recorder's writer takes it back (unless
    // escapes and indents grew the text past the limit, which no recording's sidecar nears).
    const std::string text = sidecar_json(s);
    if (text.size() > max_sidecar_bytes) return 0;
    const recording_sidecar again = parse_sidecar(text);
    if (again.conditioning.lowpass_cutoff_hz != s.conditioning.lowpass_cutoff_hz ||
        again.device_sample_rate_hz != s.device_sample_rate_hz || !std::isfinite(s.duration_s) ||
        again.heart.has_value() != s.heart.has_value() ||
        again.murmur.has_value() != s.murmur.has_value() ||
        again.lung.has_value() != s.lung.has_value() ||
        (s.lung && again.lung->events.size() != s.lung->events.size())) {
        std::abort();
    }
    return 0;
}
