/*
 * Turns a recording's S1 and S2 marks into a sequence of intervals of heart states, writes it as
 * tab-separated text, reads that text back, and saves it beside the recording. state_intervals
 * sorts the marks by start time and names the gap between an S1 and the following S2 as systole,
 * and between an S2 and the following S1 as diastole. It marks every other stretch up to the
 * duration as unmarked. marks_tsv and parse_marks_tsv use locale-independent numbers with six
 * decimals, and write_marks_file fills a temporary file first, then moves it to the first free
 * numbered name or replaces.
 */
#include "review/marks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "recording/atomic_files.hpp"
#include "recording/naming.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

std::vector<state_interval> state_intervals(const analysis::heart_sounds& marks,
                                            double duration_s) {
    struct mark {
        double start;
        double end;
        heart_state state;
    };
    std::vector<mark> sounds;
    for (const analysis::sound_interval& i : marks.s1)
        sounds.push_back({i.start_s, i.end_s, heart_state::s1});
    for (const analysis::sound_interval& i : marks.s2)
        sounds.push_back({i.start_s, i.end_s, heart_state::s2});
    // Overlapping marks are trimmed: a mark starts no earlier than where the one before it ended.
    std::sort(sounds.begin(), sounds.end(),
              [](const mark& a, const mark& b) { return a.start < b.start; });

    std::vector<state_interval> out;
    double at = 0;
    heart_state previous = heart_state::unmarked;
    // Drops empty or inverted spans, and joins a span onto the last interval when both have the
    // same state and meet exactly.
    auto add = [&](double start, double end, heart_state state) {
        if (end <= start) return;
        if (!out.empty() && out.back().state == state && out.back().end_s == start) {
            out.back().end_s = end;
        } else {
            out.push_back({start, end, state});
        }
    };
    for (const mark& m : sounds) {
        // With a duration of 10 s, S1 at 1 to 1.1 s and S2 at 1.4 to 1.5 s give unmarked 0 to 1,
        // s1, systole 1.1 to 1.4, s2, and unmarked 1.5 to 10 from the last step.
        const double start = std::clamp(std::max(m.start, at), 0.0, duration_s);
        const double end = std::clamp(m.end, 0.0, duration_s);
        // A mark lying wholly before the previous end or past the duration is skipped and does not
        // change previous.
        if (end <= start) continue;
        heart_state gap = heart_state::unmarked;
        // Two marks of the same kind in a row leave the gap between them unmarked.
        if (previous == heart_state::s1 && m.state == heart_state::s2) gap = heart_state::systole;
        if (previous == heart_state::s2 && m.state == heart_state::s1) gap = heart_state::diastole;
        add(at, start, gap);
        add(start, end, m.state);
        at = end;
        previous = m.state;
    }
    add(at, duration_s, heart_state::unmarked);
    return out;
}

// to_chars and from_chars: the same text in every locale (Qt sets the user's, which may write
// "0,5").
std::string marks_tsv(const std::vector<state_interval>& intervals) {
    std::string text;
    char number[64];
    auto append = [&](double value) {
        const auto result =
            std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 6);
        text.append(number, result.ptr);
    };
    for (const state_interval& i : intervals) {
        append(i.start_s);
        text += '\t';
        append(i.end_s);
        text += '\t';
        // The state is written as one digit; parse_marks_tsv accepts 0 to 4.
        text += static_cast<char>('0' + static_cast<int>(i.state));
        text += '\n';
    }
    return text;
}

std::vector<state_interval> parse_marks_tsv(std::string_view text) {
    std::vector<state_interval> out;
    int line_number = 0;
    // Lines end at a newline, with a trailing carriage return dropped; blank lines are skipped but
    // still counted for the line number in the error.
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        double start = 0;
        double stop = 0;
        int state = -1;
        const char* p = line.data();
        const char* const last = line.data() + line.size();
        bool ok = true;
        // Parses one number and, when tab_after is set, needs a tab right after it; on a failure p
        // jumps to last, so the fields after it fail too.
        auto field = [&](auto& value, bool tab_after) {
            const auto result = std::from_chars(p, last, value);
            ok = ok && result.ec == std::errc() &&
                 (!tab_after || (result.ptr < last && *result.ptr == '\t'));
            p = ok ? result.ptr + (tab_after ? 1 : 0) : last;
        };
        field(start, true);
        field(stop, true);
        field(state, false);
        // A zero-length interval, with start equal to end, is accepted; trailing text after the
        // state is rejected.
        if (!ok || p != last || state < 0 || state > 4 || !std::isfinite(start) ||
            !std::isfinite(stop) || !(stop >= start)) {
            throw std::runtime_error("Line " + std::to_string(line_number) +
                                     " is not \"start<TAB>end<TAB>state\".");
        }
        out.push_back({start, stop, static_cast<heart_state>(state)});
    }
    return out;
}

fs::path write_marks_file(const fs::path& folder, std::string_view base, const std::string& text,
                          bool replace) {
    // The temporary file is made in the target folder itself, so the rename or move stays within
    // one file system.
    const fs::path temporary = recording::write_temporary_file(
        folder,
        [&](std::FILE* file) {
            return std::fwrite(text.data(), 1, text.size(), file) == text.size();
        },
        "The marks cannot be written in \u201c" + recording::path_text(folder) + "\u201d");
    try {
        // With replace, the first numbered name is always the target, since rename replaces it;
        // without, a name already taken makes move_no_replace return false and the next number is
        // tried.
        for (int n = 1; n <= recording::max_name_attempts; ++n) {
            const fs::path target =
                folder / recording::utf8_path(recording::marks_file_name(base, n));
            if (replace) {
                fs::rename(temporary, target);  // replaces in one step
            } else if (!recording::move_no_replace(temporary, target)) {
                continue;
            }
            recording::sync_folder(folder);
            return target;
        }
        throw std::runtime_error("No free name for the marks file.");
    } catch (const fs::filesystem_error& e) {
        recording::remove_quietly(temporary);
        throw std::runtime_error(std::string("The marks cannot be written: ") + e.what());
    } catch (...) {
        recording::remove_quietly(temporary);
        throw;
    }
}

}  // namespace auscora::review
