#include "recording/recording_job.hpp"

#include <atomic>
#include <ctime>
#include <exception>
#include <future>
#include <thread>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "recording/atomic_files.hpp"
#include "recording/capture.hpp"
#include "recording/naming.hpp"
#include "recording/pair_saver.hpp"
#include "recording/progress.hpp"
#include "recording/recovery.hpp"
#include "recording/sidecar.hpp"

namespace auscora::recording {

namespace {

std::atomic<int> running_jobs{0};
std::atomic<int> unsaved_jobs{0};

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

// What the analyses found in a recording; each is absent when its analysis failed.
struct recording_findings {
    std::optional<analysis::heart_sounds> heart;     // "Heart" recordings
    std::optional<analysis::murmur_finding> murmur;  // "Heart" recordings
    std::optional<analysis::lung_sounds> lung;       // "Lungs" recordings
};

// What the analyses find in a recording: the heart sounds and the murmur of a heart recording,
// the sounds of a lung recording. Each analysis that fails is left out and the others kept (the
// review program then analyses the recording itself); nothing costs the pair.
recording_findings analyse_recording(const std::vector<float>& audio, const std::string& organ,
                                     double sample_rate) noexcept {
    recording_findings found;
    if (organ != "Heart" && organ != "Lungs") return found;
    try {
        const std::vector<double> samples(audio.begin(), audio.end());
        if (organ == "Lungs") {
            try {
                found.lung = analysis::find_lung_sounds(samples, sample_rate);
            } catch (...) {
            }
            return found;
        }
        try {
            found.heart = analysis::find_heart_sounds(samples, sample_rate);
            found.murmur = analysis::find_murmur(samples, sample_rate, *found.heart);
        } catch (...) {
        }
    } catch (...) {
    }
    return found;
}

// Writes "{base}.json" beside a saved pair. The pair is what matters: a sidecar that cannot be
// written (or whose name is taken) is left out without a word.
void save_sidecar(const std::filesystem::path& folder, const saved_pair& names,
                  const job_parameters& job, const dsp::conditioning& conditioning,
                  const capture_result& captured, std::time_t started,
                  const recording_findings& found) noexcept {
    try {
        if (names.base.empty()) return;
        recording_sidecar sidecar;
        sidecar.patient_name = job.name;
        sidecar.organ = job.organ;
        sidecar.start_time = iso8601_local(started);
        sidecar.duration_s = job.duration;
        sidecar.conditioning = conditioning;
        sidecar.input_device = job.device_name;
        sidecar.device_sample_rate_hz = static_cast<int>(captured.device_rate + 0.5);
        sidecar.resampled = captured.resampled;
        sidecar.raw_file = names.raw_name;
        sidecar.filtered_file = names.filtered_name;
        sidecar.program_version = AUSCORA_VERSION;
        sidecar.heart = found.heart;
        sidecar.murmur = found.murmur;
        sidecar.lung = found.lung;
        write_new_text_file(folder, sidecar_file_name(names.base), sidecar_json(sidecar));
    } catch (...) {
    }
}

}  // namespace

std::optional<input_problem> check_job(const job_parameters& job) {
    if (job.name.empty()) return input_problem{"Missing Input", "Please enter a name."};
    if (job.device_name.empty()) {
        return input_problem{"Missing Input", "Please select an input device."};
    }
    // The name becomes part of two file names.
    if (std::optional<std::string> problem = name_problem(job.name, job.organ)) {
        return input_problem{"Invalid Input", *problem};
    }
    return std::nullopt;
}

dsp::conditioning job_conditioning(const job_parameters& job) {
    dsp::conditioning conditioning;
    conditioning.lowpass_cutoff_hz = job.cutoff;
    return conditioning;
}

std::string recording_text(int duration_s, const dsp::conditioning& conditioning) {
    return "Recording " + std::to_string(duration_s) + " sec at " +
           std::to_string(conditioning.sample_rate_hz / 1000) + "kHz...";
}

std::string saved_text(const std::string& raw_name, const std::string& filtered_name) {
    return "Saved as:\n" + raw_name + "\n" + filtered_name;
}

std::string recovered_text(const std::vector<saved_pair>& recovered) {
    if (recovered.empty()) return {};
    std::string text = "\n\nRecovered from an earlier session:";
    for (const saved_pair& pair : recovered) {
        text += "\n" + pair.raw_name;
        if (!pair.filtered_name.empty()) text += "\n" + pair.filtered_name;  // raw alone
    }
    return text;
}

std::string unsaved_text(const std::string& failure) {
    return failure +
           "\n\nThe recording is held in memory until you save it elsewhere or discard it.";
}

int active_jobs() {
    return running_jobs.load();
}

int unsaved_recordings() {
    return unsaved_jobs.load();
}

void start_job(job_parameters job, std::vector<audio::input_device> devices,
               job_observer observer) {
    ++running_jobs;
    try {
        std::thread(thread_record, std::move(job), std::move(devices), observer).detach();
    } catch (const std::exception& e) {
        --running_jobs;
        observer.failed(e.what());
    }
}

void thread_record(job_parameters job, std::vector<audio::input_device> devices,
                   job_observer observer) {
    try {
        const int device = audio::resolve_device(devices, job.device_name);
        // A recording must not be captured in vain: the folder must take files named like its
        // pair (characters, length), and its drive must have room for them. What ended programs
        // left there is dealt with first: complete pairs in their temporary files get their
        // names, half-written files go.
        const std::filesystem::path folder = utf8_path(job.folder);
        check_folder_writable(folder, make_base(job.name, job.organ, local_now()));
        const std::string recovered = recovered_text(recover_stranded_recordings(folder));
        remove_abandoned_temporaries(folder);
        check_free_space(folder, job.duration);

        const dsp::conditioning conditioning = job_conditioning(job);
        observer.recording(recording_text(job.duration, conditioning));

        const double rate = conditioning.sample_rate_hz;
        const std::time_t started = std::time(nullptr);
        const std::uint64_t progress = begin_capture(job.duration);
        capture_result captured;
        try {
            captured = capture(device, static_cast<std::size_t>(rate) * job.duration, rate);
        } catch (...) {
            end_capture(progress);
            throw;
        }
        end_capture(progress);
        const std::vector<float>& audio = captured.audio;
        // The analyses run beside the conditioning and the files, on another core. "Saved" waits
        // for them, since it says what they found (so that a poor recording can be made again at
        // once); the sidecar is written while it shows.
        const std::shared_future<recording_findings> findings =
            std::async(std::launch::async | std::launch::deferred, analyse_recording,
                       std::cref(audio), std::cref(job.organ), rate)
                .share();
        const std::vector<double> audio_filtered = dsp::condition(audio, conditioning);

        const std::string base = make_base(job.name, job.organ, local_now());
        // Saves the pair in `target` and tells so; returns why not when the recording is not
        // safe there. A folder chosen after a failure is checked first, as the job's own was.
        auto save_in = [&](const std::filesystem::path& target, const std::string& told_too,
                           bool check) -> std::optional<std::string> {
            saved_pair names;
            try {
                if (check) {
                    check_folder_writable(target, base);
                    check_free_space(target, job.duration);
                }
                names = save_pair(target, base, audio, audio_filtered);
            } catch (const recording_kept_error& failure) {
                // Only a part of it, or hidden names: the recording is not safe yet.
                if (failure.kept.base.empty() || failure.kept.filtered_name.empty())
                    return failure.what();
                // Kept whole under other names: its sidecar goes beside it all the same.
                save_sidecar(target, failure.kept, job, conditioning, captured, started,
                             findings.get());
                observer.failed(failure.what() + told_too);
                return std::nullopt;
            } catch (const std::exception& failure) {
                return failure.what();
            }
            // The pair is in place: "Saved" comes now, and the sidecar is written while it shows.
            const recording_findings& found = findings.get();
            observer.saved(
                {saved_text(names.raw_name, names.filtered_name) + told_too,
                 target / utf8_path(names.raw_name),
                 [&] { save_sidecar(target, names, job, conditioning, captured, started, found); },
                 found.murmur, found.lung});
            return std::nullopt;
        };
        std::optional<std::string> failure = save_in(folder, recovered, false);
        if (failure && !observer.unsaved) throw std::runtime_error(*failure + recovered);
        if (failure) {
            // The capture stays in memory, offered again and again, until it is saved or the
            // user has discarded it.
            ++unsaved_jobs;
            std::string message = unsaved_text(*failure) + recovered;
            while (failure) {
                const std::optional<std::filesystem::path> elsewhere = observer.unsaved(message);
                if (!elsewhere) break;
                failure = save_in(*elsewhere, "", true);
                if (failure) message = unsaved_text(*failure);
            }
            --unsaved_jobs;
        }
    } catch (const std::exception& e) {
        observer.failed(e.what());
    } catch (...) {
        observer.failed("Unknown failure.");
    }
    --running_jobs;
}

}  // namespace auscora::recording
