#include "service/shown_command.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "actions/next_commands.hpp"
#include "reports/redaction.hpp"

namespace tembrix::service {

namespace {

// Whether the redaction took a secret out of `text` (a local path alone does not count).
bool holds_secret(std::string_view redacted) { return redacted.find(reports::kRedacted) != std::string_view::npos; }

// The word as shown: masked where it carries a secret itself ("--password=x", "Authorization:
// Bearer x", a token), or where it is the value a secret option before it takes ("--password x").
std::optional<std::string> shown_word(std::span<const actions::ShellWord> words, std::size_t i) {
    constexpr std::size_t kContextWords = 3;
    if (std::string alone = reports::redact_text(words[i].value, {}); holds_secret(alone)) return alone;
    if (i == 0) return std::nullopt;
    std::string context;
    for (std::size_t k = i > kContextWords ? i - kContextWords : 0; k < i; ++k) {
        context += words[k].value;
        context += ' ';
    }
    const std::string before = reports::redact_text(context, {});
    const std::string with = reports::redact_text(context + words[i].value, {});
    if (with.ends_with(reports::kRedacted) && with.size() - reports::kRedacted.size() <= before.size() &&
        std::string_view(with).substr(0, with.size() - reports::kRedacted.size()) == before) {
        return std::string(reports::kRedacted);
    }
    // A rule that masks part of the word after its option (openssl's "pass:<password>", the
    // password after smbclient's "user%") leaves the rest of the word as it is.
    if (with.starts_with(before) && holds_secret(std::string_view(with).substr(before.size()))) {
        return with.substr(before.size());
    }
    return std::nullopt;
}

}  // namespace

std::string shown_command_line(std::string_view line) {
    const auto words = actions::split_shell_words(line);
    if (!words) return reports::redact_text(line, {});
    std::string out;
    for (std::size_t i = 0; i < words->size(); ++i) {
        if (i > 0) out += ' ';
        if (auto masked = shown_word(*words, i)) out += actions::shell_quote(*masked);
        else out += (*words)[i].text;
    }
    return out;
}

}  // namespace tembrix::service
