#include "dsp/conditioning.hpp"

#include "dsp/filters.hpp"

namespace auscora::dsp {

std::vector<double> condition(std::span<const float> audio, const conditioning& settings) {
    const std::vector<double> audio_notched =
        notch_filter(audio, settings.notch_frequency_hz, settings.sample_rate_hz, settings.notch_q);
    return lowpass_filter(audio_notched, settings.lowpass_cutoff_hz, settings.sample_rate_hz,
                          settings.lowpass_order);
}

}  // namespace auscora::dsp
