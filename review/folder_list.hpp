// The list of recordings in a folder: the pairs grouped from the file names (with their
// sidecars), each described from its sidecar or, without one, from its names and headers, newest
// first. Sound files that are not part of a pair are listed on their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"

namespace auscora::review {

// The files of one recording, by name (without the folder); empty where a file is absent.
struct recording_files {
    std::string base;
    std::string raw;
    std::string filtered;
    std::string sidecar;
    std::string lone;  // a sound file that is not part of a pair
};

// The file to open for it: the raw file, else the filtered one, else the lone file.
std::string file_to_open(const recording_files& files);

// Groups a folder's file names into recordings (pure): pairs by their common base, with the
// sidecar "{base}.json" when it is there; other ".wav" files alone. Other files are left out.
// In no particular order.
std::vector<recording_files> group_recordings(const std::vector<std::string>& file_names);

// A file's size and time of last change when it was listed: a file whose stamp has not changed
// need not be read again.
struct file_stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const file_stamp&) const = default;
};

// What the list shows of a lung recording's sounds: the call and its probability (the events are
// for the window).
struct lung_call {
    analysis::lung_record_class call;
    double probability;
    bool operator==(const lung_call&) const = default;
};

lung_call call_of(const analysis::lung_sounds& lung);

struct listed_recording {
    recording_files files;
    std::string patient_name;
    std::string organ;
    std::string recorded_at;  // "YYYY-MM-DD HH:MM:SS" (a lone file: when it was last written)
    std::string sort_key;     // orders the list: larger is newer
    double duration_s = 0;    // 0 when it cannot be read
    int cutoff_hz = 0;        // 0: not known
    double heart_rate_bpm;    // NaN: none known
    std::optional<analysis::murmur_finding> murmur;  // from the sidecar; none when not known
    std::optional<lung_call> lung;                   // from the sidecar; none when not known
    std::string problem;  // why the recording cannot be opened; empty when it can
    std::string note;     // why one member cannot be read, when the other opens
    // Of its files present, in the order of recording_files (raw, filtered, sidecar, lone), as
    // list_folder found them; empty when not known.
    std::vector<file_stamp> stamps;
};

// What the list shows for one recording: from its sidecar when there is one, else from its
// names; the duration from the headers, which are checked. Reads only.
listed_recording describe_recording(const std::filesystem::path& folder,
                                    const recording_files& files);

// The name that tells a listed recording from every other in its folder: a lone file's name,
// else the pair's base.
std::string listing_key(const listed_recording& r);

// Whether `a` comes before `b` in the list: newer first; recordings of the same second by their
// number, then by name.
bool listed_before(const listed_recording& a, const listed_recording& b);

// In listed_before's order.
void sort_newest_first(std::vector<listed_recording>& list);

// Whether two descriptions of a recording show the same in the list (NaN rates are equal).
bool same_listing(const listed_recording& a, const listed_recording& b);

// What changed from one listing of a folder to the next (both in listed_before's order), as rows
// of the list, so that a view changes only those: `removed` rows of `before` (ascending); then
// `inserted` rows of `after` (ascending: inserted in this order once the others are gone, each
// lands in its place); `updated` rows of `after` kept from `before` whose text changed. A
// recording whose place in the order changed is removed and inserted.
struct listing_change {
    std::vector<int> removed;
    std::vector<int> inserted;
    std::vector<int> updated;
};
listing_change compare_listings(const std::vector<listed_recording>& before,
                                const std::vector<listed_recording>& after);

// Every recording in `folder`, described and sorted. A recording that `known` (an earlier listing
// of the folder) holds with the same files, each unchanged in size and time, is taken from it
// rather than read again: following a folder of thousands of pairs reads only what changed.
// Throws std::runtime_error when the folder cannot be read.
std::vector<listed_recording> list_folder(const std::filesystem::path& folder,
                                          const std::vector<listed_recording>& known = {});

}  // namespace auscora::review
