/*
 * Builds the folder view's list of recordings. list_folder collects the folder's regular files by
 * name, and group_recordings pairs them by base and attaches sidecars. Each group is then copied
 * from an earlier listing when its files' sizes and times match, or read afresh by
 * describe_recording from names, sidecar and WAV headers. The list is sorted newest first by
 * listed_before, and compare_listings walks two such sorted lists in step to tell a view which
 * rows changed.
 */
#include "review/folder_list.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <stdexcept>

#include "recording/atomic_files.hpp"
#include "recording/naming.hpp"
#include "recording/sidecar.hpp"
#include "review/regular_file.hpp"
#include "review/wav_reader.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

bool has_wav_extension(const std::string& name) {
    // At least one character must precede the extension; the comparison ignores case, so "A.WAV"
    // counts.
    if (name.size() < 5) return false;
    std::string ending = name.substr(name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".wav";
}

// "YYYYmmdd_HHMMSS" of a local time.
std::string compact_time(const std::tm& t) {
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &t);
    return text;
}

// Returns empty when the time cannot be read; an empty sort key is the smallest and so lists last.
std::string modification_time(const fs::path& path) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec) return {};
    // The file clock is converted to the system clock and cast to its duration so that to_time_t
    // accepts it.
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written)));
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return compact_time(local);
}

bool same_files(const recording_files& x, const recording_files& y) {
    return x.base == y.base && x.raw == y.raw && x.filtered == y.filtered &&
           x.sidecar == y.sidecar && x.lone == y.lone;
}

// Zero-padded, so that larger numbers sort after smaller ones as text.
std::string number_key(std::uint64_t n) {
    char text[32];
    // 7 becomes "00000000000000000007", so number 10 sorts after number 9 as text.
    std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace

lung_call call_of(const analysis::lung_sounds& lung) {
    // The probability shown is the one at the index of the called class.
    return {lung.record, lung.probabilities[static_cast<std::size_t>(lung.record)]};
}

std::string file_to_open(const recording_files& f) {
    if (!f.raw.empty()) return f.raw;
    if (!f.filtered.empty()) return f.filtered;
    return f.lone;
}

std::vector<recording_files> group_recordings(const std::vector<std::string>& file_names) {
    // A map keyed by base, so a raw and a filtered name with the same base meet in one entry; a
    // second name for the same member replaces the first.
    std::map<std::string, recording_files> pairs;
    std::vector<recording_files> lone;
    std::vector<std::string> json_names;
    for (const std::string& name : file_names) {
        if (const std::optional<recording::pair_name> parsed = recording::parse_pair_name(name)) {
            recording_files& files = pairs[parsed->base];
            files.base = parsed->base;
            (parsed->member == recording::pair_member::raw ? files.raw : files.filtered) = name;
        } else if (has_wav_extension(name)) {
            // Fields in order base, raw, filtered, sidecar, lone: the base is the name without
            // ".wav".
            lone.push_back({name.substr(0, name.size() - 4), {}, {}, {}, name});
        } else if (name.ends_with(recording::sidecar_extension)) {
            json_names.push_back(name);
        }
    }
    // Sidecars are matched in a second pass because a sidecar name may come before its pair's
    // sound files; a sidecar with no pair is dropped.
    for (const std::string& name : json_names) {
        const auto pair =
            pairs.find(name.substr(0, name.size() - recording::sidecar_extension.size()));
        if (pair != pairs.end()) pair->second.sidecar = name;
    }
    std::vector<recording_files> all;
    all.reserve(pairs.size() + lone.size());
    for (auto& [base, files] : pairs) all.push_back(std::move(files));
    for (recording_files& files : lone) all.push_back(std::move(files));
    return all;
}

listed_recording describe_recording(const fs::path& folder, const recording_files& files) {
    listed_recording item;
    item.files = files;
    // NaN rather than 0 marks "no rate known"; same_listing treats two NaNs as equal.
    item.heart_rate_bpm = std::numeric_limits<double>::quiet_NaN();
    const std::string first = file_to_open(files);
    const fs::path first_path = folder / recording::utf8_path(first);

    if (!files.lone.empty()) {
        item.patient_name = files.lone;
        item.sort_key = modification_time(first_path);
    } else if (const std::optional<recording::pair_name> parsed =
                   recording::parse_pair_name(first)) {
        item.patient_name = parsed->patient_name;
        item.organ = parsed->organ;
        // A key such as "20250314_092955_00000000000000000002": timestamp first, so newer sorts
        // larger.
        item.sort_key = parsed->timestamp + "_" + number_key(parsed->number);
    }
    // The first 15 characters are the timestamp part of either kind of sort key.
    item.recorded_at = recording::display_time(item.sort_key.substr(0, 15));

    if (!files.sidecar.empty()) {
        try {
            const recording::recording_sidecar s = recording::parse_sidecar(
                read_small_file(folder / recording::utf8_path(files.sidecar),
                                recording::max_sidecar_bytes, "a sidecar"));
            // Sidecar values replace what the names gave only when they are not empty.
            if (!s.patient_name.empty()) item.patient_name = s.patient_name;
            if (!s.organ.empty()) item.organ = s.organ;
            if (const std::string t = recording::display_time(s.start_time); !t.empty())
                item.recorded_at = t;
            item.cutoff_hz = s.conditioning.lowpass_cutoff_hz;
            if (s.heart) item.heart_rate_bpm = s.heart->heart_rate_bpm;
            item.murmur = s.murmur;
            if (s.lung) item.lung = call_of(*s.lung);
        } catch (const std::exception&) {
            // A damaged sidecar costs only what it would have added: the pair opens from its names.
        }
    }

    // As loading does: what can be read opens, so a pair is refused only when neither member
    // can be read; one that cannot is noted.
    std::vector<wav_info> readable;
    std::string first_problem;
    // Every present sound file is tried; only the first error message is kept.
    for (const std::string* name : {&files.raw, &files.filtered, &files.lone}) {
        if (name->empty()) continue;
        try {
            readable.push_back(read_wav_info(folder / recording::utf8_path(*name)));
        } catch (const std::exception& e) {
            if (first_problem.empty()) first_problem = e.what();
        }
    }
    if (readable.empty()) {
        item.problem = first_problem;
    } else if (readable.size() == 2 && (readable[0].frames != readable[1].frames ||
                                        readable[0].sample_rate != readable[1].sample_rate)) {
        item.problem = "The raw and the filtered file do not belong together.";
    } else {
        item.note = first_problem;
        // The first readable member's length: 480000 frames at 8000 Hz is 60 s.
        item.duration_s = static_cast<double>(readable[0].frames) / readable[0].sample_rate;
    }
    return item;
}

std::string listing_key(const listed_recording& r) {
    return r.files.lone.empty() ? r.files.base : r.files.lone;
}

bool listed_before(const listed_recording& a, const listed_recording& b) {
    // The larger sort key comes first; ties fall to the base, then to the listing key, so the
    // order is strict.
    if (a.sort_key != b.sort_key) return a.sort_key > b.sort_key;
    if (a.files.base != b.files.base) return a.files.base < b.files.base;
    return listing_key(a) < listing_key(b);
}

void sort_newest_first(std::vector<listed_recording>& list) {
    std::sort(list.begin(), list.end(), listed_before);
}

bool same_listing(const listed_recording& a, const listed_recording& b) {
    // NaN never equals itself, so two missing rates need their own test.
    const bool same_rate = a.heart_rate_bpm == b.heart_rate_bpm ||
                           (std::isnan(a.heart_rate_bpm) && std::isnan(b.heart_rate_bpm));
    const auto same_murmur = [](const std::optional<analysis::murmur_finding>& x,
                                const std::optional<analysis::murmur_finding>& y) {
        return x.has_value() == y.has_value() &&
               (!x ||
                (x->call == y->call && x->probability == y->probability && x->timing == y->timing));
    };
    return same_files(a.files, b.files) && a.patient_name == b.patient_name && a.organ == b.organ &&
           a.recorded_at == b.recorded_at && a.sort_key == b.sort_key &&
           a.duration_s == b.duration_s && a.cutoff_hz == b.cutoff_hz && same_rate &&
           same_murmur(a.murmur, b.murmur) && a.lung == b.lung && a.problem == b.problem &&
           a.note == b.note;
}

listing_change compare_listings(const std::vector<listed_recording>& before,
                                const std::vector<listed_recording>& after) {
    // Both lists are in one strict order, so one walk through both pairs up what stayed.
    listing_change change;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < before.size() || j < after.size()) {
        // The same key and sort key in both lists is the same row; it is listed as updated only
        // when its shown text differs.
        if (i < before.size() && j < after.size() &&
            listing_key(before[i]) == listing_key(after[j]) &&
            before[i].sort_key == after[j].sort_key) {
            if (!same_listing(before[i], after[j])) change.updated.push_back(static_cast<int>(j));
            ++i;
            ++j;
        } else if (j == after.size() || (i < before.size() && listed_before(before[i], after[j]))) {
            change.removed.push_back(static_cast<int>(i++));
        } else {
            change.inserted.push_back(static_cast<int>(j++));
        }
    }
    return change;
}

std::vector<listed_recording> list_folder(const fs::path& folder,
                                          const std::vector<listed_recording>& known) {
    std::map<std::string, fs::directory_entry> entries;  // the regular files, by name
    std::error_code ec;
    // increment(ec) reports errors instead of throwing; the walk stops at the first one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // An entry whose type cannot be read is left out, as is anything that is not a regular
        // file.
        if (it->is_regular_file(type_ec))
            entries.emplace(recording::path_text(it->path().filename()), *it);
    }
    if (ec) {
        throw std::runtime_error("The folder \u201c" + recording::path_text(folder) +
                                 "\u201d cannot be read: " + ec.message());
    }
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& [name, entry] : entries) names.push_back(name);

    std::map<std::string, const listed_recording*> earlier;
    // Earlier rows by listing key, the same key the lookup below uses.
    for (const listed_recording& r : known) earlier.emplace(listing_key(r), &r);
    std::vector<listed_recording> list;
    for (const recording_files& files : group_recordings(names)) {
        std::vector<file_stamp> stamps;
        bool stamped = true;
        for (const std::string* name : {&files.raw, &files.filtered, &files.sidecar, &files.lone}) {
            if (name->empty()) continue;
            // at() finds every name, since group_recordings returns only names taken from
            // `entries`.
            const fs::directory_entry& entry = entries.at(*name);
            std::error_code size_ec;
            std::error_code time_ec;
            stamps.push_back({entry.file_size(size_ec), entry.last_write_time(time_ec)});
            // One unreadable size or time means the group is neither reused nor given stamps.
            stamped = stamped && !size_ec && !time_ec;
        }
        const auto before = earlier.find(files.lone.empty() ? files.base : files.lone);
        // Reuse needs the same file names and every stamp unchanged, in the same order.
        if (stamped && before != earlier.end() && same_files(before->second->files, files) &&
            before->second->stamps == stamps) {
            list.push_back(*before->second);
            continue;
        }
        listed_recording item = describe_recording(folder, files);
        if (stamped) item.stamps = std::move(stamps);
        list.push_back(std::move(item));
    }
    // Reused and fresh rows come in group order, so the whole list is sorted once at the end.
    sort_newest_first(list);
    return list;
}

}  // namespace auscora::review
