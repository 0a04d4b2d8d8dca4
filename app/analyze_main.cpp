// auscora-analyze: the analysis of heart and lung recordings on disk, one line of JSON per file
// on standard output, for researchers and batch work. No Qt, no PortAudio. See
// analyze_help_text().
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "app/analyze_cli.hpp"
#include "app/analyze_input.hpp"
#include "dsp/conditioning.hpp"

namespace {

namespace app = auscora::app;
namespace analysis = auscora::analysis;

bool lungs(app::organ_choice choice, const std::string& file) {
    if (choice != app::organ_choice::as_recorded) return choice == app::organ_choice::lungs;
    return app::recorded_organ(file) == "Lungs";
}

// The line of one file; false when it could not be analysed. The analyses are the recording
// job's, in its order, on the same samples: a recording the recorder saved gets its sidecar's
// figures.
bool analyse(const std::string& file, app::organ_choice organ, std::string& line,
             std::optional<analysis::murmur_finding>& murmur) {
    try {
        const app::analysis_input input = app::read_analysis_input(file);
        app::file_analysis found;
        found.duration_s = input.duration_s;
        found.sample_rate_hz = input.sample_rate_hz;
        found.analysed_s = static_cast<double>(input.samples.size()) / auscora::dsp::fs;
        if (lungs(organ, file)) {
            found.lung = analysis::find_lung_sounds(input.samples, auscora::dsp::fs);
        } else {
            found.heart = analysis::find_heart_sounds(input.samples, auscora::dsp::fs);
            found.murmur = analysis::find_murmur(input.samples, auscora::dsp::fs, *found.heart);
        }
        line = app::analysis_line(file, found);
        murmur = found.murmur;
        return true;
    } catch (const std::bad_alloc&) {
        line = app::error_line(file, "There is not enough memory to analyse it.");
    } catch (const std::exception& e) {
        line = app::error_line(file, e.what());
    }
    return false;
}

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);  // each line as soon as it is known, for a reader down a pipe
}

// The exit status once everything is written: 1, with a word on standard error, when standard
// output could not take it (a full disk, a closed pipe), else `status`.
int written_or_failed(int status) {
    if (!std::ferror(stdout)) return status;
    write(stderr, "auscora-analyze: the results could not be written\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const app::analyze_command command = app::parse_analyze_arguments(arguments);
    switch (command.action) {
        case app::analyze_action::help:
            write(stdout, app::analyze_help_text());
            return written_or_failed(0);
        case app::analyze_action::version:
            write(stdout, app::analyze_version_text(AUSCORA_VERSION));
            return written_or_failed(0);
        case app::analyze_action::usage_error:
            write(stderr, command.problem);
            return 2;
        case app::analyze_action::analyse:
            break;
    }
    bool all_analysed = true;
    std::vector<analysis::murmur_finding> sites;
    for (const std::string& file : command.files) {
        std::string line;
        std::optional<analysis::murmur_finding> murmur;
        all_analysed = analyse(file, command.organ, line, murmur) && all_analysed;
        if (murmur) sites.push_back(*murmur);
        write(stdout, line);
    }
    if (command.patient) {
        write(stdout, app::patient_line(sites.size(), analysis::patient_murmur_call(sites)));
    }
    return written_or_failed(all_analysed ? 0 : 1);
}
