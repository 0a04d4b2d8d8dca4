#include "review/waveform_envelope.hpp"

#include <algorithm>
#include <cmath>

namespace auscora::review {

void waveform_envelope(std::span<const float> samples, double rate, double from_s, double to_s,
                       int columns, std::vector<wave_point>& out) {
    out.clear();
    const auto n = static_cast<std::ptrdiff_t>(samples.size());
    if (n == 0 || !(rate > 0) || !(to_s >= from_s)) return;
    columns = std::max(columns, 1);
    // Clamped as doubles first: a time far beyond the recording has no integer sample index.
    auto index = [&](double at) {
        return static_cast<std::ptrdiff_t>(std::clamp(at, -1.0, static_cast<double>(n)));
    };
    const std::ptrdiff_t first =
        std::clamp<std::ptrdiff_t>(index(std::floor(from_s * rate)) - 1, 0, n - 1);
    const std::ptrdiff_t last =
        std::clamp<std::ptrdiff_t>(index(std::ceil(to_s * rate)) + 1, 0, n - 1);
    const std::ptrdiff_t count = last - first + 1;
    auto point = [&](std::ptrdiff_t i) {
        out.push_back({static_cast<double>(i) / rate, samples[static_cast<std::size_t>(i)]});
    };
    if (count <= 2 * static_cast<std::ptrdiff_t>(columns)) {
        for (std::ptrdiff_t i = first; i <= last; ++i) point(i);
        return;
    }
    // The end samples as well, so the line starts and ends where the samples do.
    point(first);
    for (int c = 0; c < columns; ++c) {
        const std::ptrdiff_t begin = first + count * c / columns;
        const std::ptrdiff_t end = first + count * (c + 1) / columns;
        std::ptrdiff_t low = begin;
        std::ptrdiff_t high = begin;
        for (std::ptrdiff_t i = begin + 1; i < end; ++i) {
            const float v = samples[static_cast<std::size_t>(i)];
            if (v < samples[static_cast<std::size_t>(low)]) low = i;
            if (v > samples[static_cast<std::size_t>(high)]) high = i;
        }
        const std::ptrdiff_t earlier = std::min(low, high);
        const std::ptrdiff_t later = std::max(low, high);
        if (earlier != first) point(earlier);
        if (later != earlier && later != last) point(later);
    }
    point(last);
}

}  // namespace auscora::review
