/*
 * Builds and reads the recording file names "{name}_{organ}_{YYYYmmdd}_{HHMMSS}", optionally
 * followed by "_N" for a later attempt and then a raw or filtered suffix. Before any file is made,
 * name_problem checks that a patient name fits in the longest such name. fallback_bases offers
 * replacement bases with the characters that some file systems refuse turned into '_'.
 * parse_pair_name undoes make_base and numbered_base, and display_time turns a stored timestamp
 * into readable text.
 */
#include "recording/naming.hpp"

#include <charconv>

namespace auscora::recording {

namespace {

// The output of "%Y%m%d_%H%M%S" is 8 digits, an underscore and 6 digits.
constexpr std::size_t timestamp_length = 15;  // 20250314_093005
constexpr std::string_view refused_characters = "\"*:<>?|";

// "_10000", the longest number suffix.
std::size_t longest_number_suffix() {
    return 1 + std::to_string(max_name_attempts).size();
}

// `text` with every character some file system refuses replaced by '_' (one per UTF-8 character).
std::string safe_text(std::string_view text) {
    std::string safe;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes (0x80 to 0xBF) are skipped, and the lead byte (0xC0 or above) counts
        // as refused, so "é" (C3 A9) becomes a single '_'. A continuation byte at position 0 has
        // no lead byte before it and is replaced.
        if (c >= 0x80 && c < 0xC0 && i > 0) continue;  // the rest of a multi-byte character
        const bool refused =
            c < 0x20 || c >= 0x7F || c == '/' || c == '\\' ||
            refused_characters.find(static_cast<char>(c)) != std::string_view::npos;
        safe += refused ? '_' : static_cast<char>(c);
    }
    return safe;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Splits off the last "_part" of `text`: returns the part and shortens `text`, or nothing when
// there is no underscore with something on both sides of it.
std::optional<std::string_view> take_last_part(std::string_view& text) {
    const std::size_t cut = text.rfind('_');
    // A cut at 0 leaves nothing before the underscore, and a cut at the last byte leaves nothing
    // after it.
    if (cut == std::string_view::npos || cut == 0 || cut + 1 == text.size()) return std::nullopt;
    const std::string_view part = text.substr(cut + 1);
    text = text.substr(0, cut);
    return part;
}

// Reads "{name}_{organ}_{YYYYmmdd}_{HHMMSS}" (no number suffix) into `parsed`.
bool parse_unnumbered_base(std::string_view rest, pair_name& parsed) {
    const std::optional<std::string_view> time = take_last_part(rest);
    const std::optional<std::string_view> date = take_last_part(rest);
    const std::optional<std::string_view> organ = take_last_part(rest);
    // The parts are taken from the end, so the patient name left in `rest` may itself contain
    // underscores.
    if (!time || time->size() != 6 || !all_digits(*time) || !date || date->size() != 8 ||
        !all_digits(*date) || !organ || rest.empty()) {
        return false;
    }
    parsed.patient_name = std::string(rest);
    parsed.organ = std::string(*organ);
    parsed.timestamp = std::string(*date) + "_" + std::string(*time);
    return true;
}

}  // namespace

std::optional<std::string> name_problem(std::string_view name, std::string_view organ) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\') {
            return "The name must not contain \"/\" or \"\\\".";
        }
        // C0 controls and DEL, and the C1 controls U+0080 to U+009F (UTF-8 C2 80 to C2 9F).
        const bool c1 = c == 0xC2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            return "The name must not contain control characters such as line breaks or tabs.";
        }
    }
    // The length is measured against the longest name any attempt can produce: the largest number
    // suffix plus the filtered suffix. A name that passes here therefore fits under every attempt.
    const std::size_t longest = name.size() + 1 + organ.size() + 1 + timestamp_length +
                                longest_number_suffix() + filtered_suffix.size();
    if (longest > max_file_name_bytes) {
        // The allowed length is the limit minus every byte of the name except the patient name.
        const std::size_t allowed = max_file_name_bytes - (longest - name.size());
        return "The name is too long for a file name: at most " + std::to_string(allowed) +
               " bytes are allowed, it has " + std::to_string(name.size()) + ".";
    }
    return std::nullopt;
}

std::string format_timestamp(const std::tm& local_time) {
    char text[32];
    // strftime returns 0 when the text does not fit, and the result is then empty.
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local_time);
    return std::string(text, n);
}

std::string make_base(std::string_view name, std::string_view organ, const std::tm& local_time) {
    std::string base(name);
    base += '_';
    base += organ;
    base += '_';
    base += format_timestamp(local_time);
    return base;
}

std::string numbered_base(std::string_view base, int attempt) {
    // The first attempt keeps the bare base and attempt 2 gives "base_2". parse_pair_name accepts
    // only numbers of 2 or more.
    if (attempt <= 1) return std::string(base);
    return std::string(base) + "_" + std::to_string(attempt);
}

std::string raw_file_name(std::string_view base) {
    return std::string(base) + std::string(raw_suffix);
}

std::string filtered_file_name(std::string_view base) {
    return std::string(base) + std::string(filtered_suffix);
}

std::string sidecar_file_name(std::string_view base) {
    return std::string(base) + std::string(sidecar_extension);
}

std::string marks_file_name(std::string_view base, int n) {
    return numbered_base(base, n) + std::string(marks_extension);
}

std::string longest_file_name(std::string_view base) {
    return numbered_base(base, max_name_attempts) + std::string(filtered_suffix);
}

std::string refused_elsewhere(std::string_view base) {
    std::string found;
    // Each refused character is collected once, in the order it first appears. '/', '\\' and
    // control characters are not in the refused set.
    for (char c : base)
        if (refused_characters.find(c) != std::string_view::npos &&
            found.find(c) == std::string::npos)
            found += c;
    return found;
}

std::vector<std::string> fallback_bases(std::string_view base) {
    std::vector<std::string> bases{safe_text(base)};
    // The last 15 bytes are where make_base puts the timestamp. For example,
    // "Ann_heart_20250314_093005" (25 bytes) gives "recording_20250314_093005" (25 bytes), which
    // is kept because it is no longer than the base and differs from it.
    const std::string_view tail =
        base.size() > timestamp_length ? base.substr(base.size() - timestamp_length) : base;
    std::string short_base = "recording_" + safe_text(tail);
    if (short_base.size() <= base.size() && short_base != bases.front())
        bases.push_back(std::move(short_base));
    return bases;
}

std::optional<pair_name> parse_pair_name(std::string_view file_name) {
    pair_name parsed;
    std::string_view base = file_name;
    if (base.ends_with(raw_suffix)) {
        parsed.member = pair_member::raw;
        base.remove_suffix(raw_suffix.size());
    } else if (base.ends_with(filtered_suffix)) {
        parsed.member = pair_member::filtered;
        base.remove_suffix(filtered_suffix.size());
    } else {
        return std::nullopt;
    }
    parsed.base = std::string(base);

    // From the end: "_N" when what stands before it is a whole base (a base without a number
    // ends in the 6 digits of its time, which never leave one before them), else the base alone.
    std::string_view rest = base;
    const std::optional<std::string_view> last = take_last_part(rest);
    // A leading '0' rules out the time itself. For "Ann_heart_20250314_123005", the candidate
    // "123005" leaves "Ann_heart_20250314", whose last part "20250314" is not a 6-digit time, so
    // the name is parsed as an unnumbered base instead.
    if (last && all_digits(*last) && last->front() != '0') {
        std::uint64_t number = 0;
        const auto [end, error] =
            std::from_chars(last->data(), last->data() + last->size(), number);
        if (error == std::errc() && end == last->data() + last->size() && number >= 2 &&
            parse_unnumbered_base(rest, parsed)) {
            parsed.number = number;
            return parsed;
        }
    }
    // Here `number` keeps its default value.
    if (!parse_unnumbered_base(base, parsed)) return std::nullopt;
    return parsed;
}

std::string display_time(std::string_view t) {
    auto digits_at = [&](std::size_t from, std::size_t n) {
        return t.size() >= from + n && all_digits(t.substr(from, n));
    };
    std::string out;
    // "20250314_093005" becomes "2025-03-14 09:30:05". The second form, "2025-03-14T09:30:05" with
    // anything after it, keeps only the first 19 characters. Any other text gives an empty string.
    if (t.size() == timestamp_length && t[8] == '_' && digits_at(0, 8) && digits_at(9, 6)) {
        out = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" +
              std::string(t.substr(6, 2)) + " " + std::string(t.substr(9, 2)) + ":" +
              std::string(t.substr(11, 2)) + ":" + std::string(t.substr(13, 2));
    } else if (t.size() >= 19 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
               t[16] == ':' && digits_at(0, 4) && digits_at(5, 2) && digits_at(8, 2) &&
               digits_at(11, 2) && digits_at(14, 2) && digits_at(17, 2)) {
        out = std::string(t.substr(0, 10)) + " " + std::string(t.substr(11, 8));
    }
    return out;
}

}  // namespace auscora::recording
