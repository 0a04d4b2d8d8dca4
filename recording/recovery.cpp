#include "recording/recovery.hpp"

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "recording/atomic_files.hpp"
#include "recording/naming.hpp"
#include "recording/wav_file.hpp"

namespace auscora::recording {

namespace fs = std::filesystem;

namespace {

// A note: this line, then the base, the raw and the filtered temporary file's name, one a line.
constexpr std::string_view note_heading = "auscora claim note 1\n";
constexpr std::uintmax_t largest_note = 4096;

// An empty file under a final name is taken for the placeholder of a claim that a crash cut
// short only once it is this old: a claim under way elsewhere renames over its own at once.
constexpr std::chrono::minutes placeholder_age{1};

// A filtered file missing or cut short is taken for one a crash cut off only once neither it nor
// the note has changed for this long: the lock on the note is what tells a writer at work, and a
// drive without locks (a network share mounted without them) shows none, while the filtered file
// of a pair being saved grows by the second.
constexpr std::chrono::minutes unfinished_age{1};

struct note_contents {
    std::string base;
    fs::path raw;  // the temporary files, in the note's folder
    fs::path filtered;
};

std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > largest_note) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
    return text;
}

std::optional<note_contents> read_note(const fs::path& path) {
    const std::optional<std::string> text = read_small_file(path);
    if (!text || !text->starts_with(note_heading)) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(note_heading.size());
    std::string lines[3];
    for (std::string& line : lines) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos || end == 0) return std::nullopt;
        line = std::string(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // The temporary files lie beside the note, never elsewhere.
    for (const std::string* name : {&lines[1], &lines[2]}) {
        if (!is_temporary_name(*name) || name->find_first_of("/\\") != std::string::npos)
            return std::nullopt;
    }
    const fs::path folder = path.parent_path();
    return note_contents{lines[0], folder / utf8_path(lines[1]), folder / utf8_path(lines[2])};
}

bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Where one file of a stranded pair stands with respect to a final name.
enum class name_state {
    free,         // nothing there
    placeholder,  // the empty placeholder of a cut-short claim
    same,         // the temporary file itself, linked there by a claim cut short before its end
    claimed,      // the member is no longer in its temporary file and this is a recording
    taken,        // something else
};

name_state state_of(const fs::path& temporary, const fs::path& final_name) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(final_name, ec);
    const bool has_temporary = is_there(temporary);
    if (!fs::exists(status)) return has_temporary ? name_state::free : name_state::taken;
    if (!fs::is_regular_file(status)) return name_state::taken;
    if (!has_temporary) {
        return is_complete_recording(final_name) ? name_state::claimed : name_state::taken;
    }
    if (fs::equivalent(temporary, final_name, ec)) return name_state::same;
    const std::uintmax_t size = fs::file_size(final_name, ec);
    if (ec || size != 0) return name_state::taken;
    const fs::file_time_type written = fs::last_write_time(final_name, ec);
    if (!ec && written < fs::file_time_type::clock::now() - placeholder_age)
        return name_state::placeholder;
    return name_state::taken;
}

// True when `path` was written within `age`, or its time cannot be read.
bool written_within(const fs::path& path, std::chrono::minutes age) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    return ec || written >= fs::file_time_type::clock::now() - age;
}

// Puts a temporary file under its final name in the state found; false when that fails.
bool finish_member(const fs::path& temporary, const fs::path& final_name, name_state state) {
    std::error_code ec;
    switch (state) {
        case name_state::same:
            fs::remove(temporary, ec);
            return !ec;
        case name_state::placeholder:
            // An empty file of nobody's: replaced, as the cut-short claim would have done.
            fs::rename(temporary, final_name, ec);
            return !ec;
        case name_state::free:
            try {
                return move_no_replace(temporary, final_name);
            } catch (const std::exception&) {
                return false;
            }
        case name_state::claimed:
            return true;
        case name_state::taken:
            break;
    }
    return false;
}

// Names the pair of one note; the pair's names when it did.
std::optional<saved_pair> recover_pair(const fs::path& folder, const fs::path& note_path,
                                       const note_contents& note) {
    if (is_there(note.raw) && !is_complete_recording(note.raw)) return std::nullopt;
    // The note is written once the raw file is complete and before the filtered one: with the
    // raw file still in its temporary name (a claim moves it first), a filtered file missing or
    // cut short, and left so for unfinished_age, was never finished, and the raw recording is
    // named alone, as the saver names it when the filtered file cannot be written. What is left
    // of the filtered file is the clean-up's.
    const bool raw_alone =
        is_there(note.raw) && (!is_there(note.filtered) || !is_complete_recording(note.filtered));
    if (!raw_alone && is_there(note.filtered) && !is_complete_recording(note.filtered))
        return std::nullopt;
    if (raw_alone &&
        written_within(is_there(note.filtered) ? note.filtered : note_path, unfinished_age))
        return std::nullopt;
    auto in_folder = [&](const std::string& name) { return folder / utf8_path(name); };
    for (int attempt = 1; attempt <= max_name_attempts; ++attempt) {
        const std::string base = numbered_base(note.base, attempt);
        const saved_pair names{raw_file_name(base), raw_alone ? "" : filtered_file_name(base),
                               base};
        const name_state raw = state_of(note.raw, in_folder(names.raw_name));
        if (raw == name_state::taken) continue;
        if (raw_alone) {
            if (!finish_member(note.raw, in_folder(names.raw_name), raw)) return std::nullopt;
            return names;
        }
        const name_state filtered = state_of(note.filtered, in_folder(names.filtered_name));
        if (filtered == name_state::taken) continue;
        if (!finish_member(note.raw, in_folder(names.raw_name), raw)) return std::nullopt;
        if (!finish_member(note.filtered, in_folder(names.filtered_name), filtered))
            return std::nullopt;
        return names;
    }
    return std::nullopt;
}

}  // namespace

claim_note write_claim_note(const fs::path& folder, std::string_view base, const fs::path& raw,
                            const fs::path& filtered) {
    std::string text(note_heading);
    text.append(base);
    text += '\n';
    text += path_text(raw.filename()) + '\n';
    text += path_text(filtered.filename()) + '\n';

    claim_note note{temporary_name(folder), nullptr};
    note.file = create_new(note.path);
    if (!note.file) return {};
    lock_while_open(note.file);
    if (std::fwrite(text.data(), 1, text.size(), note.file) != text.size() ||
        !flush_to_disk(note.file)) {
        std::fclose(note.file);
        remove_quietly(note.path);
        return {};
    }
    return note;
}

void finish_claim_note(claim_note& note, bool keep) {
    if (note.path.empty()) return;
#ifndef _WIN32
    // Removed while still locked, so that nobody takes it for stranded in between.
    if (!keep) remove_quietly(note.path);
    std::fclose(note.file);
#else
    std::fclose(note.file);  // Windows removes no open file
    if (!keep) remove_quietly(note.path);
#endif
    note = {};
}

bool is_claim_note(const fs::path& path) {
    const std::optional<std::string> text = read_small_file(path);
    return text && text->starts_with(note_heading);
}

std::vector<saved_pair> recover_stranded_recordings(const fs::path& folder) {
    std::vector<saved_pair> recovered;
    try {
        const fs::path where = folder_or_current(folder);
        std::vector<fs::path> notes;
        std::error_code ec;
        for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code status_error;
            if (is_temporary_name(path_text(it->path().filename())) &&
                it->is_regular_file(status_error) && it->file_size(status_error) <= largest_note)
                notes.push_back(it->path());
        }
        for (const fs::path& path : notes) {
            const std::optional<note_contents> note = read_note(path);
            if (!note || locked_by_a_writer(path)) continue;
            if (!is_there(note->raw) && !is_there(note->filtered)) {
                remove_quietly(path);  // its claim ended, all but the note's removal
                continue;
            }
            if (std::optional<saved_pair> names = recover_pair(where, path, *note)) {
                sync_folder(where);
                remove_quietly(path);
                recovered.push_back(std::move(*names));
            }
        }
        if (!recovered.empty()) sync_folder(where);
    } catch (...) {
    }
    return recovered;
}

}  // namespace auscora::recording
