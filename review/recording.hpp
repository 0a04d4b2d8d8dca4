// A recording as the review program holds it: the samples of its files, its sample rate, what is
// known about it (from the sidecar, else from the file names and headers), its heart-sound marks
// and murmur call (a heart recording) or its lung sounds (a lung recording). Filled by
// load_recording; no Qt, no PortAudio.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "recording/sidecar.hpp"

namespace auscora::review {

struct signal_track {
    std::string label;      // "Raw" or "Filtered"; "Signal" for a file that is not part of a pair
    std::string file_name;  // without the folder
    std::vector<float> samples;
    float peak = 0;  // the largest magnitude, for scaling the view
    // Samples the file holds as NaN or infinite: damage (a sound file never holds them on
    // purpose). They are 0 in `samples`, so playing, drawing and the spectrogram see silence.
    std::size_t damaged_samples = 0;
};

// A member of the pair that is there but cannot be read: the rest of the recording opens.
struct unreadable_file {
    std::string label;      // "Raw" or "Filtered"
    std::string file_name;  // without the folder
    std::string problem;    // why, for the user: "“x_raw.wav” is truncated: ..."
};

struct loaded_recording {
    std::filesystem::path folder;
    std::string base;          // the pair's common name part; the stem of a lone file
    std::string patient_name;  // UTF-8; the file name for a lone file
    std::string organ;         // "Heart", "Lungs", or empty when not known
    std::string recorded_at;   // "YYYY-MM-DD HH:MM:SS", or empty
    double sample_rate = 0;
    int lowpass_cutoff_hz = 0;         // 0: not known
    std::vector<signal_track> tracks;  // the raw file first; one or two
    std::optional<analysis::heart_sounds> heart;
    bool heart_from_sidecar = false;
    std::optional<analysis::murmur_finding> murmur;  // heart recordings
    std::optional<analysis::lung_sounds> lung;       // lung recordings
    std::optional<recording::recording_sidecar> sidecar;
    std::vector<unreadable_file> unreadable;  // members that are there but cannot be read
    // What the user should know: a missing or unreadable member, a bad sidecar.
    std::vector<std::string> notes;
};

double duration_s(const loaded_recording& r);

// The track with this label, or nullptr.
const signal_track* find_signal(const loaded_recording& r, std::string_view label);

// A "Heart" recording whose sidecar brought no analysis: find_heart_sounds should run on it.
bool wants_heart_analysis(const loaded_recording& r);

// The same for the murmur of a "Heart" recording (find_murmur), and for the sounds of a "Lungs"
// recording (find_lung_sounds).
bool wants_murmur_analysis(const loaded_recording& r);
bool wants_lung_analysis(const loaded_recording& r);

// Loads the recording that `file` belongs to: either file of a pair or its sidecar (the other
// members are found beside it), or any mono sound file on its own. Throws std::runtime_error
// with a message for the user when it cannot be opened. Reads only.
loaded_recording load_recording(const std::filesystem::path& file);

}  // namespace auscora::review
