#include "dsp/conditioning.hpp"

#include "dsp/filters.hpp"

namespace auscora::dsp {

std::vector<double> condition(std::span<const float> raw, const conditioning& settings) {
    const std::vector<double> notched =
        notch_filter(raw, settings.notch_frequency_hz, settings.sample_rate_hz, settings.notch_q);
    return lowpass_filter(notched, settings.lowpass_cutoff_hz, settings.sample_rate_hz,
                          settings.lowpass_order);
}

}  // namespace auscora::dsp
