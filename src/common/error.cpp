/*
 * Keeps an error as a chain of messages, outermost first, and renders it on one line or as a
 * report with its causes below. Construction puts in the first message and context only adds in
 * front, so the innermost cause stays last.
 */
#include "common/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tembrix {

Error::Error(std::string message) : chain_{std::move(message)} {}

// Extends a temporary or moved error in place, while the const overload below copies first and
// leaves its original unchanged.
Error Error::context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
}

Error Error::context(std::string outer) const & {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
}

std::vector<std::string> Error::causes() const {
    // An error without added context gives an empty list.
    return {chain_.begin() + 1, chain_.end()};
}

std::string Error::to_string() const {
    std::string out;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i > 0) out += ": ";
        out += chain_[i];
    }
    return out;
}

namespace {

// Indents every line after the first of a multi-line cause under its first line.
std::string indent_following_lines(const std::string& text, std::string_view indent) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

}  // namespace

std::string Error::report() const {
    std::string out = chain_.front();
    if (chain_.size() == 1) return out;
    out += "\n\nCaused by:";
    // A lone cause is printed without a number; two or more are numbered from 0.
    if (chain_.size() == 2) {
        out += "\n    " + indent_following_lines(chain_[1], "    ");
        return out;
    }
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        // The number padded to five columns plus ": " takes seven, which the seven-space indent
        // matches to line up a cause's further lines.
        out += fmt::format("\n{:>5}: {}", i - 1, indent_following_lines(chain_[i], "       "));
    }
    return out;
}

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, code);
}

Error os_error(int code) { return Error(os_error_text(code)); }

// Call it straight after the failure, as later calls may overwrite errno.
Error last_os_error() { return os_error(errno); }

}  // namespace tembrix
