/*
 * Turns the text of /proc files, already read into memory, into typed values; it does no I/O and
 * keeps no state between calls. Small helpers take words off the front of a view, and the keyed
 * walk hands lines to a visitor that decides when to stop. A value that is missing or malformed
 * comes back empty, not as zero. `parse_stat` gives up on the whole text when one needed field is
 * bad, while `parse_status` and `parse_meminfo` leave just that field unset.
 */
#include "platform/proc_parse.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace tembrix::platform::proc {

namespace {

template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // `from_chars` stops quietly at the first character it can't use, so the check on `ptr` is
    // what turns "12x" into nothing instead of 12.
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// Moves `s` past the word it returns, so repeated calls walk the columns. Newlines aren't blanks
// here and stay in the word; at the end of the text the word is empty.
std::string_view next_word(std::string_view& s) {
    s = skip_blanks(s);
    std::size_t n = 0;
    while (n < s.size() && !is_blank(s[n])) ++n;
    const std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

// Calls `visit(key, value)` for every "Key:<blanks>value" line, until it returns false.
template <typename Visit>
void for_each_keyed_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        // A last line without a newline needs its own case: `npos + 1` wraps to 0, nothing would
        // be removed and the loop would never end.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!visit(line.substr(0, colon), skip_blanks(line.substr(colon + 1)))) return;
    }
}

// "1234 kB" in bytes; the kernel writes every size of these files in kB.
std::optional<std::uint64_t> parse_kb(std::string_view value) {
    const auto number = parse_number<std::uint64_t>(next_word(value));
    if (!number) return std::nullopt;
    const std::string_view unit = next_word(value);
    if (unit != "kB") return std::nullopt;
    // Checked before multiplying, as unsigned overflow would wrap to a small, plausible size.
    if (*number > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *number * 1024;
}

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
    const std::size_t open = text.find('(');
    // The name may itself hold blanks and parentheses, so it ends at the last ')'. In "7 (a) b) S
    // 1" the name is "a) b" and the fields start at "S".
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Fields from the third on; index 0 is the state. Read every pass for every process, so no
    // allocation here.
    constexpr std::size_t kFieldsUsed = 20;
    std::array<std::string_view, kFieldsUsed> fields;
    std::size_t count = 0;
    while (count < kFieldsUsed) {
        std::string_view word = next_word(rest);
        while (!word.empty() && word.back() == '\n') word.remove_suffix(1);
        if (word.empty()) break;
        fields[count++] = word;
    }
    // Index i is field i + 3 of the line, so the start time, field 22, sits at index 19 and twenty
    // words must be there.
    if (count < kFieldsUsed || fields[0].size() != 1) return std::nullopt;
    const auto ppid = parse_number<Pid>(fields[1]);
    const auto utime = parse_number<std::uint64_t>(fields[11]);
    const auto stime = parse_number<std::uint64_t>(fields[12]);
    const auto start = parse_number<std::uint64_t>(fields[19]);
    const auto children_faults = parse_number<std::uint64_t>(fields[8]);
    const auto session = parse_number<Pid>(fields[3]);
    const auto group = parse_number<Pid>(fields[2]);
    const auto terminal = parse_number<int>(fields[4]);
    const auto foreground = parse_number<Pid>(fields[5]);
    if (!ppid || !utime || !stime || !start || !children_faults || !session || !group || !terminal || !foreground) {
        return std::nullopt;
    }
    // Filled by position: the order must match the members of `StatFields`, and a swap of two
    // neighbours of the same type could go unnoticed. The name is copied out of `text`.
    return StatFields{std::string(text.substr(open + 1, close - open - 1)), fields[0][0], *ppid, *utime, *stime, *start,
                      *children_faults, *session, *group, *terminal, *foreground};
}

// Kernel threads have no RssAnon or VmSwap line, so their text is walked to the end and those
// fields stay unset.
StatusFields parse_status(std::string_view text) {
    StatusFields out;
    for_each_keyed_line(text, [&](std::string_view key, std::string_view value) {
        if (key == "State") {
            if (!value.empty()) out.state = value.front();
        } else if (key == "Uid") {
            // Called only to move `value` on to the second column.
            next_word(value);  // real uid
            out.effective_uid = parse_number<Uid>(next_word(value));
        } else if (key == "PPid") {
            out.parent_pid = parse_number<Pid>(next_word(value));
        } else if (key == "RssAnon") {
            out.rss_anon_bytes = parse_kb(value);
        } else if (key == "VmSwap") {
            out.vm_swap_bytes = parse_kb(value);
        }
        // The file is read every pass for every process: stop once everything has been seen.
        return !(out.state && out.effective_uid && out.parent_pid && out.rss_anon_bytes && out.vm_swap_bytes);
    });
    return out;
}

// Both counts are needed: half a sum would look like a drop next to an earlier full one.
std::optional<std::uint64_t> parse_context_switches(std::string_view text) {
    std::optional<std::uint64_t> voluntary;
    std::optional<std::uint64_t> forced;
    for_each_keyed_line(text, [&](std::string_view key, std::string_view value) {
        if (key == "voluntary_ctxt_switches") voluntary = parse_number<std::uint64_t>(next_word(value));
        else if (key == "nonvoluntary_ctxt_switches") forced = parse_number<std::uint64_t>(next_word(value));
        return !(voluntary && forced);
    });
    if (!voluntary || !forced) return std::nullopt;
    return *voluntary + *forced;
}

HoldFields parse_hold(std::string_view text) {
    HoldFields out;
    std::optional<std::uint64_t> thread;
    std::optional<std::uint64_t> group;
    // The masks are hexadecimal without a prefix, which the decimal `parse_number` would misread
    // or refuse.
    const auto mask = [](std::string_view value) -> std::optional<std::uint64_t> {
        const std::string_view word = next_word(value);
        std::uint64_t bits = 0;
        const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), bits, 16);
        if (word.empty() || ec != std::errc{} || ptr != word.data() + word.size()) return std::nullopt;
        return bits;
    };
    for_each_keyed_line(text, [&](std::string_view key, std::string_view value) {
        if (key == "TracerPid") out.tracer_pid = parse_number<Pid>(next_word(value));
        else if (key == "SigPnd") thread = mask(value);
        else if (key == "ShdPnd") group = mask(value);
        return !(out.tracer_pid && thread && group);
    });
    // Signal n is bit n - 1: 0x100 (9) pending for the thread and 0x4000 (15) for the group give
    // 0x4100. Zero means none pending, unset means unknown.
    if (thread && group) out.pending_signals = *thread | *group;
    return out;
}

MemInfo parse_meminfo(std::string_view text) {
    MemInfo out;
    for_each_keyed_line(text, [&](std::string_view key, std::string_view value) {
        if (key == "MemTotal") out.total_bytes = parse_kb(value);
        else if (key == "MemAvailable") out.available_bytes = parse_kb(value);
        return true;
    });
    return out;
}

// These lines have no colon after the key, so the keyed walk would skip them.
std::optional<std::uint64_t> parse_boot_time(std::string_view text) {
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (next_word(line) == "btime") return parse_number<std::uint64_t>(next_word(line));
    }
    return std::nullopt;
}

StartTime start_time(std::uint64_t boot_secs, std::uint64_t start_ticks, std::uint64_t ticks_per_sec) {
    if (ticks_per_sec == 0) return {boot_secs, 0};
    // The remainder is scaled before dividing to keep the fraction: boot at 1000 s and 250 ticks
    // at 100 per second give 1002 s and 500,000 µs.
    return {boot_secs + start_ticks / ticks_per_sec, (start_ticks % ticks_per_sec) * 1'000'000 / ticks_per_sec};
}

// NUL ends an item, so "a\0\0b\0" gives "a", "" and "b" with no empty item after the last; an
// unterminated tail is kept.
std::vector<std::string> split_nul(std::string_view block) {
    std::vector<std::string> out;
    while (!block.empty()) {
        const std::size_t nul = block.find('\0');
        out.emplace_back(block.substr(0, nul));
        if (nul == std::string_view::npos) break;
        block.remove_prefix(nul + 1);
    }
    return out;
}

std::string widen_comm(std::string_view comm, std::string_view exe_path) {
    constexpr std::size_t kCommLimit = 15;
    const std::size_t slash = exe_path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
    // The kernel cuts names to 15 bytes, so only a name of exactly that length can have lost its
    // end: "background-work" widens to "background-worker". The prefix test keeps the name of a
    // process that renamed itself.
    if (comm.size() == kCommLimit && base.size() > kCommLimit && base.starts_with(comm)) return std::string(base);
    return std::string(comm);
}

}  // namespace tembrix::platform::proc
