/*
 * Feeds fixed text in the layout of /proc files to the parsers and compares the fields they
 * return, so no live process is involved. Most tests are tables of cases walked by one loop, with
 * the input or a label attached to each failure. A value that is absent or malformed must come
 * back as unavailable, not as zero or a guess. The later tests cover helpers that work on values
 * already read: start times, NUL-separated blocks and shortened names.
 */
#include "platform/proc_parse.hpp"

#include <gtest/gtest.h>

namespace tembrix::platform::proc {
namespace {

using namespace std::string_literals;

// Fields 3..22 after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime
std::string stat_line(std::string_view comm) {
    // Only the name varies; the rest is what the tests check. Counted from the state as field 3,
    // 77 is field 4, the terminal 0 and foreground group -1 are fields 7 and 8, 250 and 75 are
    // fields 14 and 15, and 123456 is field 22.
    return "4242 (" + std::string(comm) + ") S 77 4242 4242 0 -1 4194304 100 0 0 0 250 75 0 0 20 0 1 0 123456 "
           "1000000 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

struct StatCase {
    const char* label;
    std::string text;
    bool parses;
    // Left empty in the cases that must be rejected, where it is not compared.
    std::string comm = {};
};

TEST(ProcStat, NameWithSpacesAndParenthesesDoesNotShiftFields) {
    // The name has to end at the last closing parenthesis. In "a) S 1 (b", stopping at the first
    // one would still find a state S but give parent 1 instead of 77.
    const StatCase cases[] = {
        {"plain", stat_line("sleep"), true, "sleep"},
        {"spaces", stat_line("Web Content"), true, "Web Content"},
        {"closing parenthesis inside", stat_line("a) S 1 (b"), true, "a) S 1 (b"},
        {"empty name", stat_line(""), true, ""},
        {"no parenthesis", "4242 sleep S 77", false},
        {"cut short", "4242 (sleep) S 77 4242 4242 0", false},
        {"ppid not a number", "4242 (x) S abc 4242 4242 0 -1 4194304 100 0 0 0 250 75 0 0 20 0 1 0 123456\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto parsed = parse_stat(c.text);
        ASSERT_EQ(parsed.has_value(), c.parses);
        // The assertion above has already matched the outcome to the case, so only inputs meant to
        // be rejected leave here.
        if (!parsed) continue;
        EXPECT_EQ(parsed->comm, c.comm);
        EXPECT_EQ(parsed->state, 'S');
        EXPECT_EQ(parsed->parent_pid, 77);
        EXPECT_EQ(parsed->utime_ticks, 250u);
        EXPECT_EQ(parsed->stime_ticks, 75u);
        EXPECT_EQ(parsed->start_ticks, 123456u);
    }
}

// A shell's job control shows in its group and its terminal's foreground group: its own while it
// waits at its prompt, a job's while that runs; no terminal, no foreground group.
TEST(ProcStat, ReadsTheProcessGroupAndItsTerminalsForegroundGroup) {
    const auto detached = parse_stat(stat_line("sleep"));
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->process_group, 4242);
    EXPECT_EQ(detached->terminal, 0);
    EXPECT_EQ(detached->terminal_foreground_group, -1);

    // The shell's own group is 4300 while its terminal's foreground group is 4310, the picture
    // while a job runs in front of it.
    const auto shell = parse_stat("4300 (bash) S 4290 4300 4300 34816 4310 4194560 900 0 0 0 5 2 0 0 20 0 1 0 99 "
                                  "8000000 900 18446744073709551615 1 1 0 0 0 0 65536 3686404 1266761467 0 0 0 17\n");
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->process_group, 4300);
    EXPECT_EQ(shell->terminal, 34816);
    EXPECT_EQ(shell->terminal_foreground_group, 4310);
}

TEST(ProcStatus, ContextSwitchesAddUpBothKindsOrAreUnavailable) {
    // 12 voluntary and 3 nonvoluntary switches give 15. With either count missing or not a number
    // there is no result, rather than a partial sum.
    EXPECT_EQ(parse_context_switches("Name:\tbash\nvoluntary_ctxt_switches:\t12\nnonvoluntary_ctxt_switches:\t3\n"), 15u);
    EXPECT_FALSE(parse_context_switches("Name:\tbash\nvoluntary_ctxt_switches:\t12\n").has_value());
    EXPECT_FALSE(parse_context_switches("voluntary_ctxt_switches:\tmany\nnonvoluntary_ctxt_switches:\t3\n").has_value());
}

// The four Uid columns all differ, and so do the memory figures, so reading a wrong column or line
// shows up as a wrong value.
constexpr std::string_view kStatus =
    "Name:\tgrow\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4242\nPid:\t4242\nPPid:\t77\n"
    "Uid:\t1000\t1001\t1002\t1003\nGid:\t1000\t1000\t1000\t1000\n"
    "VmRSS:\t  70000 kB\nRssAnon:\t   65536 kB\nRssFile:\t    4000 kB\nVmSwap:\t     512 kB\n";

TEST(ProcStatus, ReadsEffectiveUidParentStateAndMemoryInBytes) {
    const auto s = parse_status(kStatus);
    EXPECT_EQ(s.state, 'S');
    EXPECT_EQ(s.effective_uid, 1001u);  // the second column, not the real uid
    EXPECT_EQ(s.parent_pid, 77);
    // The kernel's kB means 1024 bytes: 65536 kB is 67108864 bytes.
    EXPECT_EQ(s.rss_anon_bytes, 65536ull * 1024);
    EXPECT_EQ(s.vm_swap_bytes, 512ull * 1024);
}

TEST(ProcStatus, MissingOrMalformedLinesStayUnavailable) {
    // A zombie has no memory lines at all.
    const auto zombie = parse_status("Name:\tgrow\nState:\tZ (zombie)\nPPid:\t77\nUid:\t0\t0\t0\t0\n");
    EXPECT_EQ(zombie.state, 'Z');
    EXPECT_FALSE(zombie.rss_anon_bytes.has_value());
    EXPECT_FALSE(zombie.vm_swap_bytes.has_value());

    // Each field fails by itself: a Uid line with one column has no effective uid, a unit other
    // than kB is rejected instead of being scaled wrongly, and "lots" is no number.
    const auto odd = parse_status("Uid:\t1000\nRssAnon:\t12 MB\nVmSwap:\tlots kB\n");
    EXPECT_FALSE(odd.effective_uid.has_value());
    EXPECT_FALSE(odd.rss_anon_bytes.has_value());
    EXPECT_FALSE(odd.vm_swap_bytes.has_value());
}

TEST(ProcMeminfo, TotalAndAvailableInBytes) {
    const auto m = parse_meminfo("MemTotal:       32768000 kB\nMemFree:         1000 kB\nMemAvailable:   16384000 kB\n");
    EXPECT_EQ(m.total_bytes, 32768000ull * 1024);
    EXPECT_EQ(m.available_bytes, 16384000ull * 1024);

    // Without a MemAvailable line the value stays unavailable; MemFree is not put in its place,
    // and the total is still read.
    const auto old_kernel = parse_meminfo("MemTotal:       1024 kB\nMemFree:         512 kB\n");
    EXPECT_EQ(old_kernel.total_bytes, 1024ull * 1024);
    EXPECT_FALSE(old_kernel.available_bytes.has_value());
}

TEST(ProcBootTime, FoundAmongTheCpuLines) {
    // The line is found by its label, wherever it stands among the others.
    EXPECT_EQ(parse_boot_time("cpu  1 2 3\ncpu0 1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000u);
    EXPECT_FALSE(parse_boot_time("cpu  1 2 3\n").has_value());
}

TEST(ProcStartTime, TicksSplitIntoSecondsAndMicroseconds) {
    struct Case {
        std::uint64_t boot, ticks, hz, secs, micros;
    };
    // 12345 ticks at 100 per second are 123 whole seconds and 45 ticks over; 45 ticks of 10000
    // microseconds make 450000, and the boot time 1000 brings the seconds to 1123.
    const Case cases[] = {
        {1000, 0, 100, 1000, 0},
        {1000, 12345, 100, 1123, 450000},
        {1000, 999, 1000, 1000, 999000},
        {1000, 7, 0, 1000, 0},  // no tick rate: the boot time alone
    };
    for (const auto& c : cases) {
        const auto t = start_time(c.boot, c.ticks, c.hz);
        EXPECT_EQ(t.secs, c.secs) << c.ticks << "@" << c.hz;
        EXPECT_EQ(t.micros, c.micros) << c.ticks << "@" << c.hz;
    }
}

TEST(ProcSplit, NulSeparatedBlocks) {
    struct Case {
        std::string block;
        std::vector<std::string> parts;
    };
    // A NUL ends a part rather than separating two, so "a\0b\0" has two parts and a lone NUL has
    // one empty part. The `s` suffix keeps the embedded NULs, at which a plain literal converted
    // to a string would stop.
    const Case cases[] = {
        {""s, {}},
        {"a\0b\0"s, {"a", "b"}},
        {"a\0\0b\0"s, {"a", "", "b"}},  // an empty argument is a real argument
        {"node server.js --port 3000"s, {"node server.js --port 3000"}},  // rewritten title, no final NUL
        {"\0"s, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_nul(c.block), c.parts) << c.block;
}

TEST(ProcComm, WidenedOnlyWhenItIsTheKernelsCutOfTheExecutableName) {
    struct Case {
        const char* comm;
        const char* exe;
        const char* name;
    };
    // The kernel keeps at most 15 bytes of the name. "tembrix_test_gr" has exactly 15 and begins
    // the base name "tembrix_test_grow", so the longer name is taken; a name that fails either
    // condition, or has no executable path to compare, stays as it is.
    const Case cases[] = {
        {"tembrix_test_gr", "/build/tests/tembrix_test_grow", "tembrix_test_grow"},
        {"tembrix_test_gr", "tembrix_test_grow", "tembrix_test_grow"},
        {"short", "/usr/bin/shortened-name", "short"},                 // under 15 bytes: not a cut
        {"Web Content 123", "/usr/lib/firefox/firefox-bin", "Web Content 123"},  // renamed by the process
        {"exactly15bytes!", "/bin/exactly15bytes!", "exactly15bytes!"},
        {"tembrix_test_gr", "", "tembrix_test_gr"},
        {"tembrix_test_gr", "/a/tembrix_test_grow/other", "tembrix_test_gr"},  // only the base name counts
    };
    for (const auto& c : cases) EXPECT_EQ(widen_comm(c.comm, c.exe), c.name) << c.comm << " / " << c.exe;
}

}  // namespace
}  // namespace tembrix::platform::proc
