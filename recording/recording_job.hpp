// The job behind "Start Recording", without a window: the checks on what the form gave, then a
// worker that captures the chosen length, conditions it, analyses it (the heart sounds and the
// murmur of a heart recording, the sounds of a lung recording) and saves the recording pair with
// its sidecar, telling an observer at each step. The program's window shows what its observer
// hears as dialogs; a test or another caller can run the same job with an observer of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "audio/devices.hpp"
#include "dsp/conditioning.hpp"
#include "recording/pair_saver.hpp"

namespace auscora::recording {

// The job's own copies of the form's values, taken at the moment of the press.
struct job_parameters {
    std::string name;  // trimmed, UTF-8
    std::string organ;
    int duration = 10;  // seconds
    int cutoff = 200;   // hertz
    std::string folder;
    std::string device_name;
};

// Why a job cannot start, as the dialog that says so: "Missing Input" for an empty name or
// device, "Invalid Input" for a name that cannot become part of a file name.
struct input_problem {
    std::string title;
    std::string message;
};
std::optional<input_problem> check_job(const job_parameters& job);

// The conditioning a job applies: the recorder's notch and low-pass at the job's cutoff.
dsp::conditioning job_conditioning(const job_parameters& job);

// "Recording {duration} sec at 8kHz...".
std::string recording_text(int duration_s, const dsp::conditioning& conditioning);

// "Saved as:\n{raw file}\n{filtered file}".
std::string saved_text(const std::string& raw_name, const std::string& filtered_name);

// What the user is told of pairs that a job recovered before its recording
// (recover_stranded_recordings): "\n\nRecovered from an earlier session:\n{raw}\n{filtered}..."
// for each pair, or nothing when there are none. Added to the job's last word.
std::string recovered_text(const std::vector<saved_pair>& recovered);

// `failure`, and that the recording waits to be saved elsewhere or discarded.
std::string unsaved_text(const std::string& failure);

// What the pair just saved is, for the one told about it.
struct saved_notice {
    std::string text;                // saved_text of the pair
    std::filesystem::path raw_file;  // the raw file, in its folder
    // Work for the worker while the user reads the notice (the sidecar): the observer runs it
    // once, on the calling thread, after the notice is on its way.
    std::function<void()> while_shown;
    // What the analyses found in it, as its sidecar has it: a heart recording's murmur, a lung
    // recording's sounds (absent for the other organ, or when the analysis failed). The notice
    // waits for them.
    std::optional<analysis::murmur_finding> murmur;
    std::optional<analysis::lung_sounds> lung;
};

// What the worker tells, in this order, each call on the worker's thread; the worker waits for
// each call to return (the user has dismissed the dialog).
struct job_observer {
    // Before the capture, with recording_text; the capture starts once it returns.
    std::function<void(const std::string& text)> recording;
    // The pair is in place. Must run the notice's while_shown before it returns.
    std::function<void(const saved_notice& notice)> saved;
    // Any failure, with its own message text; the job ends.
    std::function<void(const std::string& message)> failed;
    // The pair could not be saved (unsaved_text of why), but the job still holds the recording.
    // Returns a folder to save it in, or nothing once the user has chosen to discard it; asked
    // again, with the new failure, for as long as the recording is not saved. Without it, such a
    // failure ends in `failed` like any other.
    std::function<std::optional<std::filesystem::path>(const std::string& message)> unsaved;
};

// Starts a worker thread running thread_record and returns at once; the thread is never joined.
// When no thread can be had, tells the observer's `failed` on this thread.
void start_job(job_parameters job, std::vector<audio::input_device> devices, job_observer observer);

// The worker's body: resolve the device, check the folder (the names, the free space), recover
// what earlier jobs stranded there and remove what they left half-written, "Recording",
// capture, condition and save the pair while it is analysed on another thread, "Saved" with what
// the analysis found (the sidecar written meanwhile). A pair that
// cannot be saved is offered to `unsaved` until it is saved or discarded; every other failure
// ends in `failed`.
void thread_record(job_parameters job, std::vector<audio::input_device> devices,
                   job_observer observer);

// Jobs whose worker has started and not yet ended.
int active_jobs();

// Jobs holding a recording that could not be saved (waiting on `unsaved`).
int unsaved_recordings();

}  // namespace auscora::recording
