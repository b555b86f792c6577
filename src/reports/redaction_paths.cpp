// The free-text passes over local paths: the data directory's own, matched whole, and any path
// under a prefix where a user's files live.
#include <algorithm>
#include <array>
#include <span>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

// Compared case-sensitively. macOS keeps homes under /Users and temporary files under /private,
// /var and /tmp; Linux keeps homes under /home and /root and per-user runtime files (sockets,
// keyrings) under /run/user.
constexpr std::array<std::u32string_view, 8> kLocalPathPrefixes{
    U"/Users/", U"/private/", U"/var/", U"/tmp/", U"~/", U"/home/", U"/root/", U"/run/user/"};

// Folder names without a "/" that a path with spaces may pass through before the word that
// holds its next "/" ("/home/ann/My Big Project/x").
constexpr std::size_t kMaxSpacedFolderWords = 3;

bool starts_folder_word(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

// Where a path that ends at `end` ends when its folders may hold spaces: a space, then words that
// start with a capital or a digit ("Project", "2024"), then a word that holds a "/" and starts with
// neither "/" nor "-" ("B/worker.py"); again from there. Words of prose start in lower case, and
// a path closing a clause (":" or "." before the space) goes on no further.
std::size_t spaced_path_end(std::u32string_view in, std::size_t end) {
    while (end < in.size() && in[end] == U' ' && in[end - 1] != U':' && in[end - 1] != U'.') {
        std::size_t word = end + 1;
        std::size_t folder_words = 0;
        std::size_t reached = end;
        while (word < in.size() && !is_terminator(in[word]) && in[word] != U'/' && in[word] != U'-') {
            std::size_t word_end = word;
            bool slash = false;
            for (; word_end < in.size() && !is_terminator(in[word_end]); ++word_end) {
                slash = slash || in[word_end] == U'/';
            }
            if (slash) {
                reached = word_end;
                break;
            }
            if (!starts_folder_word(in[word]) || ++folder_words > kMaxSpacedFolderWords) break;
            if (word_end >= in.size() || in[word_end] != U' ') break;
            word = word_end + 1;
        }
        if (reached == end) break;
        end = reached;
    }
    return end;
}

}  // namespace

bool local_path_at(std::u32string_view chars, std::size_t pos) {
    const std::u32string_view rest = chars.substr(pos);
    for (const std::u32string_view prefix : kLocalPathPrefixes) {
        if (rest.starts_with(prefix)) return true;
    }
    return false;
}

// The data directory's path may hold spaces, which end an ordinary path: it is matched whole,
// and whatever follows it up to the next terminator (a file inside it) goes with it.
void redact_private_paths(std::u32string_view in, std::span<const std::u32string> paths, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto match = std::ranges::find_if(paths, [&](const std::u32string& p) {
            return !p.empty() && in.substr(i).starts_with(p);
        });
        if (match == paths.end()) {
            out.push_back(in[i++]);
            continue;
        }
        append(out, kRedactedLocalPath);
        i = next_terminator(in, i + match->size());
    }
}

// A local path goes up to the next terminator, which is kept. One that opens right after a quote
// goes on to the closing quote on its line, spaces and all ("File \"/home/ann/My Docs/a b.py\"");
// one without goes on while the words after a space lead to a further folder (spaced_path_end).
void redact_local_paths(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    NextOf double_quotes(in, U'"');
    NextOf single_quotes(in, U'\'');
    NextOf line_feeds(in, U'\n');
    for (std::size_t i = 0; i < in.size();) {
        if (!local_path_at(in, i)) {
            out.push_back(in[i++]);
            continue;
        }
        append(out, kRedactedLocalPath);
        std::size_t end = next_terminator(in, i);
        const char32_t quote = i > 0 ? in[i - 1] : 0;
        std::size_t close = in.size();
        if (end < in.size() && in[end] != quote && (quote == U'"' || quote == U'\'')) {
            close = (quote == U'"' ? double_quotes : single_quotes).at_or_after(end);
            if (close > line_feeds.at_or_after(end)) close = in.size();
        }
        i = close < in.size() ? close : spaced_path_end(in, end);
    }
}

}  // namespace tembrix::reports::detail
