// Recordings stranded by a crash, and how they get their names back. A pair is written as two
// temporary files (recording/atomic_files.hpp) that are then moved to their final names; a power
// loss or an ended program between the two leaves a complete recording under hidden names. So
// as soon as the raw file is complete, the pair saver writes a claim note beside it (a temporary
// file itself, locked while its writer works on the pair) that names the pair's base and its two
// temporary files, the filtered one before it is written, and removes it once the pair is in
// place. Whoever finds a note that nobody holds a lock on can finish the claim. No Qt.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "recording/pair_saver.hpp"

namespace auscora::recording {

// A claim note while its writer holds it open (and locked).
struct claim_note {
    std::filesystem::path path;  // empty when none could be written
    std::FILE* file = nullptr;
};

// Writes the note for the pair `base` whose files are the temporary files `raw` and `filtered`
// in `folder`, flushed to the disk and left open and locked. A note that cannot be written (a
// full disk) leaves nothing and an empty note: the claim goes ahead without one.
claim_note write_claim_note(const std::filesystem::path& folder, std::string_view base,
                            const std::filesystem::path& raw,
                            const std::filesystem::path& filtered);

// Ends the writer's hold on a note: closes it, and removes it unless `keep` (the pair is left in
// its temporary files, which a later recovery names).
void finish_claim_note(claim_note& note, bool keep);

// Whether `path` holds a claim note (read from its first bytes).
bool is_claim_note(const std::filesystem::path& path);

// Gives every stranded pair in `folder` (empty: the working directory) its names: for each claim
// note nobody holds a lock on whose temporary files are complete recordings, the pair takes
// "{base}_raw.wav" and "{base}_filtered.wav", or the first free "{base}_2", ..., as a pair being
// saved does; it finishes a claim a crash cut short (a file already under its final name, an
// empty placeholder left under it by a claim on a drive without hard links that is more than a
// minute old). A raw file whose filtered file was never finished (missing or cut short, and
// unchanged for a minute) is named alone, as "{base}_raw.wav". A file that is neither free nor such
// a placeholder is never replaced, and nothing complete is ever removed: a pair that cannot be
// named stays as it is, for the next time. Notes whose files are all in place are removed. Returns
// the names of the pairs recovered, in the order found; never throws. The recorder calls it before
// each recording in a folder; a program that lists a folder may call it too, before listing.
std::vector<saved_pair> recover_stranded_recordings(const std::filesystem::path& folder);

}  // namespace auscora::recording
