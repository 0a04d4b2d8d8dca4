/*
 * Builds a loaded_recording from whichever file was picked: a sidecar, one member of a
 * raw/filtered pair recognised by its name, or any other sound file read alone as a single
 * "Signal" track. For a pair, load_recording first settles which member names exist beside the
 * file, then takes patient, organ, time, low-pass cutoff and stored analyses from the sidecar,
 * then reads each member through load_track, collecting unreadable ones and notes for the user
 * instead of failing. It throws only when no track opens, or when two opened tracks differ in rate
 * or length. The wants_*_analysis helpers tell the window which analyses are still to be run.
 */
#include "review/recording.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "recording/atomic_files.hpp"
#include "recording/naming.hpp"
#include "review/regular_file.hpp"
#include "review/wav_reader.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(const std::string& name) {
    return "\u201c" + name + "\u201d";
}

// Bounded by the recorder's sidecar size limit, so a large file named like a sidecar is refused
// with a message instead of being read whole.
std::string read_sidecar_text(const fs::path& path) {
    return read_small_file(path, recording::max_sidecar_bytes, "a sidecar");
}

// A file name named by a sidecar, kept inside the sidecar's own folder.
std::string plain_file_name(const std::string& name) {
    // Only the last path component is kept, so a sidecar naming "../x.wav" or an absolute path
    // still resolves to "x.wav" in the sidecar's own folder.
    return recording::path_text(recording::utf8_path(name).filename());
}

// Reads the whole file, sets each non-finite sample to 0 and counts it, so the peak is taken over
// finite values only. It fills `info` with the header's rate and frame count for the caller's pair
// check; a read failure is left to the caller.
signal_track load_track(const fs::path& folder, const std::string& label,
                        const std::string& file_name, wav_info& info) {
    signal_track track{label, file_name, {}, 0, 0};
    track.samples = read_wav_samples(folder / recording::utf8_path(file_name), &info);
    for (float& s : track.samples) {
        if (!std::isfinite(s)) {
            s = 0;
            ++track.damaged_samples;
        }
        track.peak = std::max(track.peak, std::fabs(s));
    }
    return track;
}

// There under that name, whatever it is: a link that leads nowhere is there but unreadable.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link counts as present and later
    // fails to read with its own reason instead of being reported missing; an error reads as
    // absent.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

double duration_s(const loaded_recording& r) {
    // The first track's length sets the duration, e.g. 16000 samples at 8000 Hz give 2 s; with no
    // track or no rate it is 0.
    if (r.tracks.empty() || r.sample_rate <= 0) return 0;
    return static_cast<double>(r.tracks.front().samples.size()) / r.sample_rate;
}

const signal_track* find_signal(const loaded_recording& r, std::string_view label) {
    for (const signal_track& s : r.tracks) {
        if (s.label == label) return &s;
    }
    return nullptr;
}

bool wants_heart_analysis(const loaded_recording& r) {
    // True only while no result is held, so once the sidecar or a worker has supplied one it is
    // not asked for again; the same holds for the two below.
    return r.organ == "Heart" && !r.heart && !r.tracks.empty();
}

bool wants_murmur_analysis(const loaded_recording& r) {
    return r.organ == "Heart" && !r.murmur && !r.tracks.empty();
}

bool wants_lung_analysis(const loaded_recording& r) {
    return r.organ == "Lungs" && !r.lung && !r.tracks.empty();
}

loaded_recording load_recording(const fs::path& file) {
    loaded_recording r;
    r.folder = file.parent_path();
    const std::string name = recording::path_text(file.filename());
    std::string raw_name;
    std::string filtered_name;
    fs::path sidecar_path;

    // A sidecar opened directly: its named members are used, else the names derived from its stem;
    // members not present are dropped. Errors from reading or parsing this sidecar go to the
    // caller, unlike a sidecar found beside a pair member below.
    if (file.extension() == recording::sidecar_extension) {
        r.sidecar = recording::parse_sidecar(read_sidecar_text(file));
        r.base = recording::path_text(file.stem());
        raw_name = plain_file_name(r.sidecar->raw_file);
        filtered_name = plain_file_name(r.sidecar->filtered_file);
        if (raw_name.empty() && filtered_name.empty()) {
            raw_name = recording::raw_file_name(r.base);
            filtered_name = recording::filtered_file_name(r.base);
        }
        if (!file_exists(r.folder / recording::utf8_path(raw_name))) raw_name.clear();
        if (!file_exists(r.folder / recording::utf8_path(filtered_name))) filtered_name.clear();
        if (raw_name.empty() && filtered_name.empty()) {
            throw std::runtime_error("The recording files that " + in_quotes(name) +
                                     " describes are not in its folder.");
        }
    } else if (const std::optional<recording::pair_name> parsed =
                   recording::parse_pair_name(name)) {
        // The names from the file name are set first, so they stand when no sidecar is found; a
        // sidecar read below overrides them.
        r.base = parsed->base;
        r.patient_name = parsed->patient_name;
        r.organ = parsed->organ;
        r.recorded_at = recording::display_time(parsed->timestamp);
        raw_name = recording::raw_file_name(r.base);
        filtered_name = recording::filtered_file_name(r.base);
        sidecar_path = r.folder / recording::utf8_path(recording::sidecar_file_name(r.base));
        // The member asked for must be there; its partner may be missing (a failed save keeps
        // the raw).
        if (!file_exists(file)) throw std::runtime_error(quoted_name(file) + " does not exist.");
        if (parsed->member == recording::pair_member::raw &&
            !file_exists(r.folder / recording::utf8_path(filtered_name)))
            filtered_name.clear();
        if (parsed->member == recording::pair_member::filtered &&
            !file_exists(r.folder / recording::utf8_path(raw_name)))
            raw_name.clear();
    } else {
        // Neither a sidecar nor a pair name: the file is read alone and returned at once with no
        // organ, so no analysis is wanted for it.
        r.base = recording::path_text(file.stem());
        r.patient_name = name;
        wav_info info;
        r.tracks.push_back(load_track(r.folder, "Signal", name, info));
        r.sample_rate = info.sample_rate;
        return r;
    }

    // sidecar_path is set only in the pair branch; a sidecar that cannot be read or parsed becomes
    // a note, and the values taken from the file name stay.
    if (!sidecar_path.empty() && file_exists(sidecar_path)) {
        try {
            r.sidecar = recording::parse_sidecar(read_sidecar_text(sidecar_path));
        } catch (const std::exception& e) {
            r.notes.push_back(std::string(e.what()) + " The names and headers are used instead.");
        }
    }
    if (r.sidecar) {
        const recording::recording_sidecar& s = *r.sidecar;
        if (!s.patient_name.empty()) r.patient_name = s.patient_name;
        if (!s.organ.empty()) r.organ = s.organ;
        if (const std::string t = recording::display_time(s.start_time); !t.empty())
            r.recorded_at = t;
        r.lowpass_cutoff_hz = s.conditioning.lowpass_cutoff_hz;
        if (s.heart) {
            r.heart = s.heart;
            r.heart_from_sidecar = true;
        }
        // Copied as optionals, so a sidecar without a murmur or lung result leaves it empty and
        // the matching analysis is then wanted.
        r.murmur = s.murmur;
        r.lung = s.lung;
    }

    // What can be read opens; a member that cannot is named with its reason. Only when neither
    // opens is the recording refused, with the first one's reason.
    wav_info raw_info;
    wav_info filtered_info;
    std::string first_problem;
    // An empty name means an absent member and is skipped here (its note comes below). A
    // runtime_error becomes an unreadable entry, and the first message is kept for the refusal
    // when nothing opens. Raw is tried first, so it becomes the front track whenever it opens.
    auto try_track = [&](const std::string& label, const std::string& file_name, wav_info& info) {
        if (file_name.empty()) return false;
        try {
            r.tracks.push_back(load_track(r.folder, label, file_name, info));
            return true;
        } catch (const std::runtime_error& e) {
            r.unreadable.push_back({label, file_name, e.what()});
            if (first_problem.empty()) first_problem = e.what();
            return false;
        }
    };
    const bool raw_read = try_track("Raw", raw_name, raw_info);
    const bool filtered_read = try_track("Filtered", filtered_name, filtered_info);
    if (r.tracks.empty()) throw std::runtime_error(first_problem);
    if (raw_name.empty()) r.notes.push_back("The raw file of this pair is missing.");
    if (filtered_name.empty()) r.notes.push_back("The filtered file of this pair is missing.");
    // The tracks are not empty here, so whichever member was read names the one still shown: an
    // unreadable raw leaves "filtered", and the other way round.
    for (const unreadable_file& u : r.unreadable) {
        r.notes.push_back(u.problem + " Only the " + (raw_read ? "raw" : "filtered") +
                          " file is shown.");
    }
    // Checked only when both opened: e.g. raw at 8000 Hz and filtered at 4000 Hz is refused naming
    // the sample rate; equal rates but 16000 against 15999 frames names the length.
    if (raw_read && filtered_read) {
        if (raw_info.sample_rate != filtered_info.sample_rate ||
            raw_info.frames != filtered_info.frames) {
            throw std::runtime_error(
                in_quotes(raw_name) + " and " + in_quotes(filtered_name) +
                " do not belong together: they differ in " +
                (raw_info.sample_rate != filtered_info.sample_rate ? "sample rate" : "length") +
                ".");
        }
    }
    // Raw is pushed first, so the front is Raw whenever it opened; otherwise the only track is
    // Filtered and its header gives the rate.
    r.sample_rate =
        r.tracks.front().label == "Raw" ? raw_info.sample_rate : filtered_info.sample_rate;
    if (r.patient_name.empty()) r.patient_name = r.base;
    return r;
}

}  // namespace auscora::review
