// A large folder for the list's tests and benchmarks: many small pairs with sidecars, written in
// a fraction of a second (one pair through the recorder's writer, the rest copies of its files
// under their own names, each sidecar naming its own files).
#pragma once

#include <filesystem>
#include <string>

namespace auscora::test {

// The base of pair `index` as write_many_pairs names it ("Patient 17_Heart_20250301_100017").
std::string many_pairs_base(int index);

// Writes `count` pairs of `seconds` of noise (raw, filtered and sidecar) into `folder`, each
// recorded a second after the one before.
void write_many_pairs(const std::filesystem::path& folder, int count, double seconds = 0.05);

}  // namespace auscora::test
