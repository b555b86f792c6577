// The words of a shell's command line, as the passes over passwords given to programs read them.
// Internal to the redaction module.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

// A part of the text to replace: [start, end).
struct Span {
    std::size_t start;
    std::size_t end;
};

// Where a program's name may stand: quotes and brackets part it from a shell's words around it
// ("bash -c 'mysql …'", "$(curl …)").
inline bool is_word_break(char32_t c) { return is_space(c) || c == U'\'' || c == U'"' || c == U'(' || c == U';'; }

inline bool is_quote(char32_t c) { return c == U'\'' || c == U'"'; }

// A quote as a line writes it at the depth of escaping it stands in: bare ("), escaped once inside
// a JSON string (\"), twice (\\\") and so on, or as JSON's \u0022 and \u0027. Two quotes pair
// only when written at the same depth: a \" inside "…" is the inner line's, and the \\ before a
// quote in \"pw\\\" is the value's backslash, its quote the \" after it.
struct QuoteMark {
    std::size_t start = 0;
    std::size_t end = 0;  // start == end: no quote
    char32_t quote = 0;
    std::size_t depth = 0;  // the backslashes that escape the quote, or kQuoteAsUnicode
};

inline constexpr std::size_t kQuoteAsUnicode = static_cast<std::size_t>(-1);

// How many of `run` backslashes before a quote escape it: each depth of escaping doubles the
// backslashes of the one below and adds one, so "\\\"" is a backslash and a quote one deep,
// "\\\"" a quote two deep.
inline std::size_t quote_depth(std::size_t run) { return (run ^ (run + 1)) >> 1; }

// The quote mark at `k`, where `run` backslashes stand right before it: a quote (the mark takes
// the backslashes that escape it), or \u0022 / \u0027 after no escaping backslash.
inline QuoteMark quote_mark(std::u32string_view in, std::size_t k, std::size_t end, std::size_t run) {
    if (is_quote(in[k])) {
        const std::size_t depth = quote_depth(run);
        return {k - depth, k + 1, in[k], depth};
    }
    if (in[k] == U'\\' && run % 2 == 0 && end - k >= 6 && in.substr(k + 1, 3) == U"u00") {
        if (in.substr(k + 4, 2) == U"22") return {k, k + 6, U'"', kQuoteAsUnicode};
        if (in.substr(k + 4, 2) == U"27") return {k, k + 6, U'\'', kQuoteAsUnicode};
    }
    return {};
}

// The quote that opens the text at `k`: written whole there, none of its backslashes the text's own.
inline QuoteMark opening_quote(std::u32string_view in, std::size_t k, std::size_t end) {
    std::size_t q = k;
    while (q < end && in[q] == U'\\') ++q;
    if (q == end) return {};
    const QuoteMark mark = quote_mark(in, q, end, q - k);
    if (mark.start == k && mark.end > mark.start) return mark;
    return q == k + 1 ? quote_mark(in, k, end, 0) : QuoteMark{};
}

// The next quote in [from, end) written as `open` is, or none.
inline QuoteMark closing_quote(std::u32string_view in, const QuoteMark& open, std::size_t from, std::size_t end) {
    std::size_t run = 0;
    for (std::size_t k = from; k < end; ++k) {
        if (in[k] == open.quote || (open.depth == kQuoteAsUnicode && in[k] == U'\\')) {
            const QuoteMark mark = quote_mark(in, k, end, run);
            if (mark.end > mark.start && mark.quote == open.quote && mark.depth == open.depth) return mark;
        }
        run = in[k] == U'\\' ? run + 1 : 0;
    }
    return {};
}

// The end of a password, or of any argument, that starts at `k`: a quoted one runs to its closing
// quote, spaces and all, then on to the next white space. A quote escaped as the line writes it
// (\"pw\" in a JSON string) is read as a quote; one that never closes ends at white space.
inline std::size_t argument_end(std::u32string_view in, std::size_t k, std::size_t end) {
    if (k < end && is_quote(in[k])) {
        const std::size_t close = in.substr(k + 1, end - k - 1).find(in[k]);
        k = close == std::u32string_view::npos ? end : k + 1 + close + 1;
    } else if (k < end && in[k] == U'\\') {
        const QuoteMark open = opening_quote(in, k, end);
        const QuoteMark close = open.end > open.start ? closing_quote(in, open, open.end, end) : QuoteMark{};
        if (close.end > close.start) {
            // A quote less deep than its own ends the string the argument stands in.
            std::size_t run = 0;
            for (k = close.end; k < end && !is_space(in[k]); ++k) {
                if (is_quote(in[k]) && open.depth != kQuoteAsUnicode && quote_depth(run) < open.depth) {
                    return k - quote_depth(run);
                }
                run = in[k] == U'\\' ? run + 1 : 0;
            }
            return k;
        }
    }
    while (k < end && !is_space(in[k])) ++k;
    return k;
}

inline std::size_t skip_spaces(std::u32string_view in, std::size_t k, std::size_t end) {
    while (k < end && is_space(in[k])) ++k;
    return k;
}

// The next word of a command at or after `k` by is_word_break: [start, end), start == end at the
// command's end.
inline Span next_word(std::u32string_view in, std::size_t k, std::size_t end) {
    while (k < end && is_word_break(in[k])) ++k;
    std::size_t word_end = k;
    while (word_end < end && !is_word_break(in[word_end])) ++word_end;
    return {k, word_end};
}

// A word's program name: without its folder, nor the setting it is the value of (cmd=mysql).
inline std::u32string_view program_name(std::u32string_view word) {
    if (const std::size_t slash = word.find_last_of(U"/="); slash != std::u32string_view::npos) {
        word.remove_prefix(slash + 1);
    }
    return word;
}

// Whether the command-line word [start, end) equals `text`.
inline bool word_is(std::u32string_view in, Span word, std::u32string_view text) {
    return in.substr(word.start, word.end - word.start) == text;
}

// The next argument at or after `k`, quotes and all.
inline Span next_argument(std::u32string_view in, std::size_t k, std::size_t end, std::size_t line_end) {
    const std::size_t start = skip_spaces(in, k, end);
    return {start, start < end ? argument_end(in, start, line_end) : start};
}

// The argument [start, end) without the quotes it carries: an opening quote and the last one
// that closes it ('pw' as pw; \"pw\" as pw, its escapes kept; what follows the closing quote, as
// the ")" of "(echo 'pw')", left out), or a closing quote alone, with the backslashes that escape it.
inline Span unquoted(std::u32string_view in, Span arg) {
    if (const QuoteMark open = opening_quote(in, arg.start, arg.end); open.end > open.start) {
        std::size_t last = arg.end;
        for (QuoteMark close = closing_quote(in, open, open.end, arg.end); close.end > close.start;
             close = closing_quote(in, open, close.end, arg.end)) {
            last = close.start;
        }
        return {open.end, std::max(open.end, last)};
    }
    if (arg.end > arg.start && is_quote(in[arg.end - 1])) {
        std::size_t run = 0;
        while (arg.end - 1 - run > arg.start && in[arg.end - 2 - run] == U'\\') ++run;
        arg.end -= quote_depth(run) + 1;
    }
    return arg;
}

// Where the commands of the line [begin, end) start, and `end` last (see redaction_flags.cpp).
std::vector<std::size_t> command_starts(std::u32string_view in, std::size_t begin, std::size_t end);

// What is given to a program that reads passwords on its standard input, in the command `c` of the
// commands `starts` of a line that ends at `line_end`. A program inside one of the line's quoted
// `strings` (sorted) reads what is piped into the command it stands in; all else it reads is left
// to the line those quotes hold.
void piped_passwords(std::u32string_view in, const std::vector<std::size_t>& starts, std::size_t c,
                     std::size_t line_end, const std::vector<Span>& strings, std::vector<Span>& spans);
// The passwords in a file of credentials written on the fly for a flag that names one.
void credential_files(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                      std::vector<Span>& spans);
// The arguments that a printf in the command [begin, end) places where a credential's value stands.
void printf_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::vector<Span>& spans);

}  // namespace tembrix::reports::detail
