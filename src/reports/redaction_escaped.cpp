#include "reports/redaction_escaped.hpp"

#include <algorithm>
#include <vector>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

constexpr std::u32string_view kMarkStart = U"[REDACTED";
constexpr std::u32string_view kMarkWhole = U"[REDACTED]";
constexpr std::u32string_view kMarkLocalPath = U"[REDACTED_LOCAL_PATH]";

// A line read with one level of escaping removed, and where each of its characters came from.
struct EscapedReading {
    std::u32string text;
    std::vector<std::size_t> from;     // where each character's escape starts in the line, then
                                       // the line's length
    std::vector<bool> bare_quote;      // the character is a quote the line writes unescaped
    bool holds_escaped_quote = false;
};

// What an escape stands for, or 0 when a backslash before `c` stands for itself.
char32_t escaped_char(char32_t c) {
    switch (c) {
        case U'"': case U'\\': case U'/': return c;
        case U'b': return U'\b';
        case U'f': return U'\f';
        case U'n': return U'\n';
        case U'r': return U'\r';
        case U't': return U'\t';
        default: return 0;
    }
}

EscapedReading read_unescaped(std::u32string_view line) {
    EscapedReading reading;
    reading.text.reserve(line.size());
    reading.from.reserve(line.size() + 1);
    reading.bare_quote.reserve(line.size());
    for (std::size_t k = 0; k < line.size();) {
        const char32_t c = line[k];
        const char32_t escaped = c == U'\\' && k + 1 < line.size() ? escaped_char(line[k + 1]) : 0;
        reading.from.push_back(k);
        reading.bare_quote.push_back(c == U'"');
        if (escaped != 0) {
            reading.text.push_back(escaped);
            reading.holds_escaped_quote = reading.holds_escaped_quote || escaped == U'"';
            k += 2;
        } else {
            reading.text.push_back(c);
            ++k;
        }
    }
    reading.from.push_back(line.size());
    return reading;
}

// The first place at or after `from` where `needle` occurs in `text`, or npos: Knuth, Morris and
// Pratt's search, which reads each character of `text` a bounded number of times whatever both
// hold (a plain search may read a run of near matches over and over).
std::size_t find_from(std::u32string_view text, std::u32string_view needle, std::size_t from) {
    if (needle.empty()) return from <= text.size() ? from : std::u32string_view::npos;
    std::vector<std::size_t> border(needle.size(), 0);
    for (std::size_t k = 1, b = 0; k < needle.size(); ++k) {
        while (b > 0 && needle[k] != needle[b]) b = border[b - 1];
        if (needle[k] == needle[b]) ++b;
        border[k] = b;
    }
    for (std::size_t k = from, matched = 0; k < text.size(); ++k) {
        while (matched > 0 && text[k] != needle[matched]) matched = border[matched - 1];
        if (text[k] == needle[matched]) ++matched;
        if (matched == needle.size()) return k + 1 - needle.size();
    }
    return std::u32string_view::npos;
}

// A part of the text that the redaction replaced: [begin, end) and what stands in its place.
struct MaskedSpan {
    std::size_t begin;
    std::size_t end;
    std::u32string_view with;
};

// One span from the first change to the last: for a redaction that is not a sequence of
// replacements, which no pass makes, this still masks all that changed.
std::vector<MaskedSpan> span_of_all_changes(std::u32string_view text, std::u32string_view redacted) {
    const std::size_t shorter = std::min(text.size(), redacted.size());
    std::size_t prefix = 0;
    while (prefix < shorter && text[prefix] == redacted[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && text[text.size() - 1 - suffix] == redacted[redacted.size() - 1 - suffix]) {
        ++suffix;
    }
    if (prefix + suffix >= text.size()) return {};
    return {{prefix, text.size() - suffix, kMarkWhole}};
}

// The spans of `text` that its redaction replaced. The redaction keeps the text but for spans
// it replaced with a mark, so it is the text's kept pieces with a mark between each two: each
// piece is found in turn, as early as it can stand, after at least one character masked. Any
// such reading of the spans masks the text into its redaction; a mark the text held already is
// read as masking itself.
std::vector<MaskedSpan> masked_spans(std::u32string_view text, std::u32string_view redacted) {
    if (text == redacted) return {};
    std::vector<std::u32string_view> pieces;
    std::vector<std::u32string_view> marks;
    std::size_t piece_start = 0;
    for (std::size_t at = redacted.find(kMarkStart); at != std::u32string_view::npos;
         at = redacted.find(kMarkStart, at)) {
        const std::u32string_view rest = redacted.substr(at);
        const std::u32string_view mark = rest.starts_with(kMarkLocalPath) ? kMarkLocalPath
                                         : rest.starts_with(kMarkWhole)   ? kMarkWhole
                                                                          : std::u32string_view();
        if (mark.empty()) {
            ++at;
            continue;
        }
        pieces.push_back(redacted.substr(piece_start, at - piece_start));
        marks.push_back(mark);
        at += mark.size();
        piece_start = at;
    }
    pieces.push_back(redacted.substr(piece_start));
    const std::u32string_view first = pieces.front();
    const std::u32string_view last = pieces.back();
    if (marks.empty() || first.size() + last.size() + marks.size() > text.size() || !text.starts_with(first) ||
        !text.ends_with(last)) {
        return span_of_all_changes(text, redacted);
    }
    const std::size_t last_start = text.size() - last.size();
    // Each later piece must leave room for one masked character before the last piece.
    const std::u32string_view searched = text.substr(0, last_start - 1);
    std::vector<MaskedSpan> spans;
    std::size_t masked_from = first.size();
    for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
        const std::size_t at = find_from(searched, pieces[k], masked_from + 1);
        if (at == std::u32string_view::npos) return span_of_all_changes(text, redacted);
        spans.push_back({masked_from, at, marks[k - 1]});
        masked_from = at + pieces[k].size();
    }
    if (masked_from >= last_start) return span_of_all_changes(text, redacted);
    spans.push_back({masked_from, last_start, marks.back()});
    return spans;
}

// The spans of a reading as spans of the text it was read from. A span begins past the quotes
// that text writes bare and ends at the next: the reading joins strings the text keeps apart, and
// a value read in one of them ends with it.
std::vector<MaskedSpan> spans_in_source(const std::vector<MaskedSpan>& spans, const EscapedReading& reading) {
    std::vector<MaskedSpan> out;
    out.reserve(spans.size());
    for (const MaskedSpan& span : spans) {
        std::size_t begin = span.begin;
        while (begin < span.end && reading.bare_quote[begin]) ++begin;
        std::size_t end = begin;
        while (end < span.end && !reading.bare_quote[end]) ++end;
        if (end > begin) out.push_back({reading.from[begin], reading.from[end], span.with});
    }
    return out;
}

// A value masked with its quotes ("X" as a whole) keeps them where the line escapes them: the
// document written in the string stays one, its value's place marked ({\"password\":\"[REDACTED]\"}).
void keep_escaped_quotes(std::vector<MaskedSpan>& spans, const EscapedReading& reading) {
    const auto escaped_quote = [&](std::size_t at) { return reading.text[at] == U'"' && !reading.bare_quote[at]; };
    for (MaskedSpan& span : spans) {
        if (span.end - span.begin > 2 && escaped_quote(span.begin) && escaped_quote(span.end - 1)) {
            ++span.begin;
            --span.end;
        }
    }
}

// What each level of the line's escaping masks, as spans of the line in order, overlaps joined.
std::vector<MaskedSpan> masked_through_levels(std::u32string_view line, const UnescapedRedaction& redact) {
    std::vector<EscapedReading> readings;
    readings.reserve(kMaxEscapeLevels);
    std::vector<MaskedSpan> all;
    for (std::u32string_view text = line; readings.size() < kMaxEscapeLevels;) {
        EscapedReading reading = read_unescaped(text);
        if (!reading.holds_escaped_quote) break;
        readings.push_back(std::move(reading));
        const std::u32string& read = readings.back().text;
        std::vector<MaskedSpan> spans = masked_spans(read, redact(read));
        keep_escaped_quotes(spans, readings.back());
        for (auto level = readings.rbegin(); level != readings.rend() && !spans.empty(); ++level) {
            spans = spans_in_source(spans, *level);
        }
        all.insert(all.end(), spans.begin(), spans.end());
        text = read;
    }
    std::ranges::sort(all, {}, &MaskedSpan::begin);
    std::vector<MaskedSpan> joined;
    for (const MaskedSpan& span : all) {
        if (joined.empty() || span.begin >= joined.back().end) {
            joined.push_back(span);
            continue;
        }
        MaskedSpan& last = joined.back();
        last.end = std::max(last.end, span.end);
        if (last.with != span.with) last.with = kMarkWhole;
    }
    return joined;
}

}  // namespace

void mask_escaped_readings(std::u32string& chars, const UnescapedRedaction& redact) {
    constexpr std::u32string_view kEscapedQuote = U"\\\"";
    if (chars.find(kEscapedQuote) == std::u32string::npos) return;
    std::u32string out;
    out.reserve(chars.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = line_end(chars, start);
        const std::u32string_view line = std::u32string_view(chars).substr(start, end - start);
        std::size_t copied = 0;
        if (line.find(kEscapedQuote) != std::u32string_view::npos) {
            for (const MaskedSpan& span : masked_through_levels(line, redact)) {
                out.append(line.substr(copied, span.begin - copied));
                out.append(span.with);
                copied = span.end;
            }
        }
        out.append(line.substr(copied));
        if (end == chars.size()) break;
        out.push_back(chars[end]);
        start = end + 1;
    }
    chars = std::move(out);
}

}  // namespace tembrix::reports::detail
