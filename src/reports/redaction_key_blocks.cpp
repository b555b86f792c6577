// Private key blocks in free text: a BEGIN line through its END line, or through the end of the
// key's body when the END line never came.
#include <algorithm>
#include <array>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

constexpr std::u32string_view kBeginMarker = U"-----BEGIN ";
constexpr std::u32string_view kEndMarker = U"-----END ";
constexpr std::u32string_view kMarkerClose = U"-----";
// A label ("RSA PRIVATE KEY", "PGP PRIVATE KEY BLOCK") is short and on the marker's own line;
// looking no further keeps the scan linear whatever the text holds.
constexpr std::size_t kMaxLabelLength = 64;

// The end of the marker that starts at `pos` (`kind` is its "-----BEGIN " or "-----END "
// part) when its label names a private key, else npos.
std::size_t private_marker_end(std::u32string_view in, std::size_t pos, std::u32string_view kind) {
    const std::size_t label = pos + kind.size();
    const std::size_t limit = std::min(in.size(), label + kMaxLabelLength + kMarkerClose.size());
    std::size_t close = label;
    while (close < limit && in[close] != U'\n' && !in.substr(close).starts_with(kMarkerClose)) ++close;
    if (close >= limit || in[close] == U'\n') return std::u32string_view::npos;
    const std::u32string_view name = in.substr(label, close - label);
    if (!name.ends_with(U"PRIVATE KEY") && !name.ends_with(U"PRIVATE KEY BLOCK")) return std::u32string_view::npos;
    return close + kMarkerClose.size();
}

// The first private key END marker at or after `from`: its end, or npos.
std::size_t next_private_end(std::u32string_view in, std::size_t from) {
    for (std::size_t at = in.find(kEndMarker, from); at != std::u32string_view::npos;
         at = in.find(kEndMarker, at + 1)) {
        if (const std::size_t end = private_marker_end(in, at, kEndMarker); end != std::u32string_view::npos) {
            return end;
        }
    }
    return std::u32string_view::npos;
}

// The first private key marker of one kind at or after a position, found with a cursor that only
// moves forward: callers ask with ever later positions, so all their questions together cost one
// pass over the text.
class MarkerFinder {
public:
    MarkerFinder(std::u32string_view in, std::u32string_view kind) : in_(in), kind_(kind) {}
    std::size_t next(std::size_t from) {
        if (searched_ && (found_ == std::u32string_view::npos || found_ >= from)) return found_;
        searched_ = true;
        found_ = in_.find(kind_, from);
        while (found_ != std::u32string_view::npos &&
               private_marker_end(in_, found_, kind_) == std::u32string_view::npos) {
            found_ = in_.find(kind_, found_ + 1);
        }
        return found_;
    }

private:
    std::u32string_view in_;
    std::u32string_view kind_;
    bool searched_ = false;
    std::size_t found_ = std::u32string_view::npos;
};

// A log prefix before a BEGIN marker ("2024-05-01 12:00:00 app: ") is short; looking no further
// back keeps the scan linear.
constexpr std::size_t kMaxKeyLinePrefix = 128;

// What stands before the BEGIN marker at `begin` on its line, from no earlier than `floor`, less
// the white space at its end: the prefix a logger puts before every line of the key. Empty when
// there is none, or when it is only indentation.
std::u32string_view key_line_prefix(std::u32string_view in, std::size_t floor, std::size_t begin) {
    std::size_t start = begin;
    while (start > floor && begin - start < kMaxKeyLinePrefix && in[start - 1] != U'\n' && in[start - 1] != U'\r') {
        --start;
    }
    if (start > 0 && in[start - 1] != U'\n' && in[start - 1] != U'\r') return {};  // too long, or cut
    std::size_t end = begin;
    while (end > start && is_space(in[end - 1])) --end;
    return in.substr(start, end - start);
}

// Whether `line` begins with `prefix`, a digit standing for any digit: the clock in a log prefix
// moves on while the key's lines are written.
bool carries_prefix(std::u32string_view line, std::u32string_view prefix) {
    if (prefix.empty() || line.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        const bool digits = prefix[k] >= U'0' && prefix[k] <= U'9' && line[k] >= U'0' && line[k] <= U'9';
        if (line[k] != prefix[k] && !digits) return false;
    }
    return true;
}

// Header lines that may open a key's body ("Proc-Type: 4,ENCRYPTED", "Version: GnuPG v2").
constexpr std::array<std::u32string_view, 6> kKeyHeaders{U"Proc-Type:", U"DEK-Info:", U"Version:",
                                                         U"Comment:",    U"Hash:",     U"Charset:"};

bool is_base64_char(char32_t c) { return is_ascii_alnum(c) || c == U'+' || c == U'/' || c == U'='; }

// Where the body of a key whose END line is missing ends: the rest of the BEGIN line, then, when
// that is blank, its header lines, then lines of base64 of one width, a shorter last one and an
// armour checksum ("=Ab3x"), blank lines between them allowed. A line that carries the BEGIN
// line's prefix (`prefix`) is judged by what follows the prefix. The first other line is no
// longer the key's.
std::size_t unterminated_body_end(std::u32string_view in, std::size_t marker_end, std::u32string_view prefix) {
    std::size_t last = line_end(in, marker_end);
    // A key flattened onto its BEGIN line ("…KEY-----\nMIIE…") ends with that line.
    const std::u32string_view rest_of_line = in.substr(marker_end, last - marker_end);
    if (std::ranges::any_of(rest_of_line, [](char32_t c) { return !is_space(c); })) {
        return last;
    }
    std::size_t width = 0;
    bool short_line_seen = false;
    bool checksum_seen = false;
    for (std::size_t pos = last; pos < in.size();) {
        pos += in[pos] == U'\r' && pos + 1 < in.size() && in[pos + 1] == U'\n' ? 2 : 1;  // the line break
        const std::size_t end = line_end(in, pos);
        std::size_t a = carries_prefix(in.substr(pos, end - pos), prefix) ? pos + prefix.size() : pos;
        std::size_t z = end;
        while (a < z && (in[a] == U' ' || in[a] == U'\t')) ++a;
        while (z > a && (in[z - 1] == U' ' || in[z - 1] == U'\t')) --z;
        const std::u32string_view line = in.substr(a, z - a);
        if (line.empty()) {
            pos = end;
            continue;
        }
        const bool header = width == 0 && std::ranges::any_of(kKeyHeaders, [&](std::u32string_view name) {
            return line.starts_with(name);
        });
        if (!header) {
            if (!std::ranges::all_of(line, is_base64_char)) break;
            if (short_line_seen) {
                if (checksum_seen || line.size() != 5 || line.front() != U'=') break;
                checksum_seen = true;
            } else if (width == 0) {
                width = line.size();
            } else if (line.size() > width) {
                break;
            } else if (line.size() < width) {
                short_line_seen = true;
            }
        }
        last = end;
        pos = end;
    }
    return last;
}

}  // namespace

// From a private key's BEGIN marker through its END marker when one follows before the next
// BEGIN, else through the end of its body. With `start` MayBeInside, the text may begin inside a
// block whose BEGIN was cut off: an END before any BEGIN takes everything before it along.
void redact_private_key_blocks(std::u32string_view in, KeyBlockStart start, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    MarkerFinder begins(in, kBeginMarker);
    MarkerFinder ends(in, kEndMarker);
    std::size_t i = 0;
    if (start == KeyBlockStart::MayBeInside) {
        const std::size_t first_begin = begins.next(0);
        const std::size_t orphan_end = next_private_end(in, 0);
        if (orphan_end != std::u32string_view::npos &&
            (first_begin == std::u32string_view::npos || orphan_end <= first_begin)) {
            append(out, kRedacted);
            i = orphan_end;
        }
    }
    for (std::size_t begin = begins.next(i); begin != std::u32string_view::npos; begin = begins.next(i)) {
        const std::size_t marker_end = private_marker_end(in, begin, kBeginMarker);
        out.append(in.substr(i, begin - i));
        append(out, kRedacted);
        const std::size_t end = ends.next(marker_end);
        i = end < begins.next(marker_end) ? private_marker_end(in, end, kEndMarker)
                                          : unterminated_body_end(in, marker_end, key_line_prefix(in, i, begin));
    }
    out.append(in.substr(std::min(i, in.size())));
}

}  // namespace tembrix::reports::detail
