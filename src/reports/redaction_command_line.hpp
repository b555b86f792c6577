// The words of a shell's command line, as the passes over passwords given to programs read them.
// Internal to the redaction module.
#pragma once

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

// The end of a password, or of any argument, that starts at `k`: a quoted one runs to its closing
// quote, spaces and all, then on to the next white space.
inline std::size_t argument_end(std::u32string_view in, std::size_t k, std::size_t end) {
    if (k < end && (in[k] == U'\'' || in[k] == U'"')) {
        const std::size_t close = in.substr(k + 1, end - k - 1).find(in[k]);
        k = close == std::u32string_view::npos ? end : k + 1 + close + 1;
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

inline bool is_quote(char32_t c) { return c == U'\'' || c == U'"'; }

// Whether the command-line word [start, end) equals `text`.
inline bool word_is(std::u32string_view in, Span word, std::u32string_view text) {
    return in.substr(word.start, word.end - word.start) == text;
}

// The next argument at or after `k`, quotes and all.
inline Span next_argument(std::u32string_view in, std::size_t k, std::size_t end, std::size_t line_end) {
    const std::size_t start = skip_spaces(in, k, end);
    return {start, start < end ? argument_end(in, start, line_end) : start};
}

// The argument [start, end) without the quotes it carries.
inline Span unquoted(std::u32string_view in, Span arg) {
    if (arg.start < arg.end && is_quote(in[arg.start])) ++arg.start;
    if (arg.end > arg.start && is_quote(in[arg.end - 1])) --arg.end;
    return arg;
}

// Where the commands of the line [begin, end) start, and `end` last (see redaction_flags.cpp).
std::vector<std::size_t> command_starts(std::u32string_view in, std::size_t begin, std::size_t end);

// What is given to a program that reads passwords on its standard input, in the command `c` of the
// commands `starts` of a line that ends at `line_end`.
void piped_passwords(std::u32string_view in, const std::vector<std::size_t>& starts, std::size_t c,
                     std::size_t line_end, std::vector<Span>& spans);
// The passwords in a file of credentials written on the fly for a flag that names one.
void credential_files(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                      std::vector<Span>& spans);
// The arguments that a printf in the command [begin, end) places where a credential's value stands.
void printf_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::vector<Span>& spans);

}  // namespace tembrix::reports::detail
