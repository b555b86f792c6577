// Private key blocks in free text: a BEGIN line through its END line, or through the end of the
// key's body when the END line never came; the private lines of a PuTTY key file.
#include <algorithm>
#include <array>
#include <optional>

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
bool is_hex_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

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

// The widths at which tools wrap a key's base64: PEM and PGP armour, OpenSSH, MIME.
constexpr std::array<std::size_t, 3> kKeyLineWidths{64, 70, 76};

// The body of a key, line by line: header lines first, then lines of base64 of one width, a
// shorter last one and an armour checksum ("=Ab3x").
class KeyBody {
public:
    KeyBody() = default;
    explicit KeyBody(std::size_t width) : width_(width) {}

    // Whether `line` (no prefix, no white space around it, not empty) belongs to the body.
    bool takes(std::u32string_view line) {
        const bool header = width_ == 0 && std::ranges::any_of(kKeyHeaders, [&](std::u32string_view name) {
            return line.starts_with(name);
        });
        if (header) return true;
        if (!std::ranges::all_of(line, is_base64_char)) return false;
        if (short_line_seen_) {
            if (checksum_seen_ || line.size() != 5 || line.front() != U'=') return false;
            checksum_seen_ = true;
        } else if (width_ == 0) {
            width_ = line.size();
        } else if (line.size() > width_) {
            return false;
        } else if (line.size() < width_) {
            short_line_seen_ = true;
        }
        return true;
    }

private:
    std::size_t width_ = 0;
    bool short_line_seen_ = false;
    bool checksum_seen_ = false;
};

// The line that starts at `pos`: its end, and what it holds after `prefix` (when it carries it)
// and without white space around it.
struct KeyLine {
    std::size_t end;
    std::u32string_view text;
};

KeyLine key_line_at(std::u32string_view in, std::size_t pos, std::u32string_view prefix) {
    const std::size_t end = line_end(in, pos);
    std::size_t a = carries_prefix(in.substr(pos, end - pos), prefix) ? pos + prefix.size() : pos;
    std::size_t z = end;
    while (a < z && (in[a] == U' ' || in[a] == U'\t')) ++a;
    while (z > a && (in[z - 1] == U' ' || in[z - 1] == U'\t')) --z;
    return {end, in.substr(a, z - a)};
}

// The start of the line after the one that ends at `end` (a line break, or the end of the text).
std::size_t next_line_start(std::u32string_view in, std::size_t end) {
    if (end >= in.size()) return in.size();
    return end + (in[end] == U'\r' && end + 1 < in.size() && in[end + 1] == U'\n' ? 2 : 1);
}

// Where the lines that `body` takes after the line ending at `last` end: blank lines between them
// allowed, the first other line no longer the key's. A line that carries `prefix` is judged by
// what follows it.
std::size_t body_end(std::u32string_view in, std::size_t last, std::u32string_view prefix, KeyBody& body) {
    for (std::size_t pos = last; pos < in.size();) {
        const KeyLine line = key_line_at(in, next_line_start(in, pos), prefix);
        pos = line.end;
        if (line.text.empty()) continue;
        if (!body.takes(line.text)) break;
        last = line.end;
    }
    return last;
}

// Where the body of a key whose END line is missing ends: the rest of the BEGIN line, then, when
// that is blank, the lines of its body.
std::size_t unterminated_body_end(std::u32string_view in, std::size_t marker_end, std::u32string_view prefix) {
    const std::size_t last = line_end(in, marker_end);
    // A key flattened onto its BEGIN line ("…KEY-----\nMIIE…") ends with that line.
    const std::u32string_view rest_of_line = in.substr(marker_end, last - marker_end);
    if (std::ranges::any_of(rest_of_line, [](char32_t c) { return !is_space(c); })) return last;
    KeyBody body;
    return body_end(in, last, prefix, body);
}

// A text that starts inside a key's body whose BEGIN line was cut off, and whose END line never
// came or follows another key's BEGIN: where the body that opens the text ends, with the END line
// when one follows it, or 0 when the text opens with no body. Its first line must be base64 of a
// key's width, not a hex digest of that width, after a log prefix (whatever stands before its
// last word) that the body's other lines then carry.
std::size_t leading_body_end(std::u32string_view in) {
    const std::size_t first_end = line_end(in, 0);
    std::size_t z = first_end;
    while (z > 0 && is_space(in[z - 1])) --z;
    std::size_t a = z;
    while (a > 0 && !is_space(in[a - 1])) --a;
    const std::u32string_view word = in.substr(a, z - a);
    std::size_t p = a;
    while (p > 0 && is_space(in[p - 1])) --p;
    const std::u32string_view prefix = in.substr(0, p);
    const bool key_width = std::ranges::find(kKeyLineWidths, word.size()) != kKeyLineWidths.end();
    if (!key_width || !std::ranges::all_of(word, is_base64_char) || std::ranges::all_of(word, is_hex_digit)) return 0;
    KeyBody body(word.size());
    const std::size_t end = body_end(in, first_end, prefix, body);
    const std::size_t after = next_line_start(in, end);
    if (after < in.size()) {
        const std::size_t end_marker = in.substr(after, line_end(in, after) - after).find(kEndMarker);
        if (end_marker != std::u32string_view::npos) {
            const std::size_t marker_end = private_marker_end(in, after + end_marker, kEndMarker);
            if (marker_end != std::u32string_view::npos) return marker_end;
        }
    }
    return end;
}

// ---- PuTTY key files ---------------------------------------------------------------------------

// A PuTTY key file names the count of its private base64 lines ("Private-Lines: 14") on the line
// before them.
constexpr std::u32string_view kPuttyPrivateLines = U"Private-Lines:";
// More lines than any key has: the count is outside input.
constexpr std::size_t kMaxPuttyLines = 1000;

// The count of the "Private-Lines:" marker at `pos` and where it ends, or nothing when no count
// follows it.
struct PuttyCount {
    std::size_t lines;
    std::size_t end;
};

std::optional<PuttyCount> putty_count(std::u32string_view in, std::size_t pos) {
    if (pos > 0 && (is_ascii_alnum(in[pos - 1]) || in[pos - 1] == U'-' || in[pos - 1] == U'_')) return std::nullopt;
    std::size_t k = pos + kPuttyPrivateLines.size();
    while (k < in.size() && (in[k] == U' ' || in[k] == U'\t')) ++k;
    std::size_t lines = 0;
    const std::size_t digits = k;
    while (k < in.size() && in[k] >= U'0' && in[k] <= U'9' && k - digits < 4) lines = lines * 10 + (in[k++] - U'0');
    if (k == digits || (k < in.size() && in[k] >= U'0' && in[k] <= U'9')) return std::nullopt;
    return PuttyCount{std::min(lines, kMaxPuttyLines), k};
}

// The first "Private-Lines: N" at or after a position, found with a cursor that only moves
// forward (see MarkerFinder).
class PuttyFinder {
public:
    explicit PuttyFinder(std::u32string_view in) : in_(in) {}
    std::size_t next(std::size_t from) {
        if (searched_ && (found_ == std::u32string_view::npos || found_ >= from)) return found_;
        searched_ = true;
        found_ = in_.find(kPuttyPrivateLines, from);
        while (found_ != std::u32string_view::npos && !putty_count(in_, found_)) {
            found_ = in_.find(kPuttyPrivateLines, found_ + 1);
        }
        return found_;
    }

private:
    std::u32string_view in_;
    bool searched_ = false;
    std::size_t found_ = std::u32string_view::npos;
};

// Where the private lines of the marker at `pos` end: the marker's line, then up to its count of
// base64 lines (carrying `prefix`, as the marker's line does); the first other line ends them
// early. Flattened onto the marker's line ("Private-Lines: 1\nAAAA…"), the rest of that line.
std::size_t putty_private_end(std::u32string_view in, std::size_t pos, std::u32string_view prefix) {
    const PuttyCount count = *putty_count(in, pos);
    std::size_t last = line_end(in, count.end);
    if (std::ranges::any_of(in.substr(count.end, last - count.end), [](char32_t c) { return !is_space(c); })) {
        return last;
    }
    for (std::size_t taken = 0; taken < count.lines && last < in.size(); ++taken) {
        const KeyLine line = key_line_at(in, next_line_start(in, last), prefix);
        if (line.text.empty() || !std::ranges::all_of(line.text, is_base64_char)) break;
        last = line.end;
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
    PuttyFinder putty(in);
    std::size_t i = 0;
    if (start == KeyBlockStart::MayBeInside) {
        const std::size_t first_begin = begins.next(0);
        const std::size_t orphan_end = next_private_end(in, 0);
        if (orphan_end != std::u32string_view::npos &&
            (first_begin == std::u32string_view::npos || orphan_end <= first_begin)) {
            i = orphan_end;
        } else {
            i = leading_body_end(in);
        }
        if (i > 0) append(out, kRedacted);
    }
    for (;;) {
        const std::size_t begin = begins.next(i);
        const std::size_t private_lines = putty.next(i);
        if (begin == std::u32string_view::npos && private_lines == std::u32string_view::npos) break;
        const std::size_t marker = std::min(begin, private_lines);
        const std::u32string_view prefix = key_line_prefix(in, i, marker);
        out.append(in.substr(i, marker - i));
        append(out, kRedacted);
        if (marker == private_lines) {
            i = putty_private_end(in, marker, prefix);
            continue;
        }
        const std::size_t marker_end = private_marker_end(in, begin, kBeginMarker);
        const std::size_t end = ends.next(marker_end);
        i = end < begins.next(marker_end) ? private_marker_end(in, end, kEndMarker)
                                          : unterminated_body_end(in, marker_end, prefix);
    }
    out.append(in.substr(std::min(i, in.size())));
}

}  // namespace tembrix::reports::detail
