/*
 * Pins the wording of the settings pane and of the trust and access pane. The settings tests
 * change fields of a configuration, build the snapshot again and compare its sentences. The trust
 * tests pass a data directory, a config path and app groups; the files reported as read are
 * derived from the groups' executable paths and project roots, sorted and without repeats. That
 * list is kept between calls, so the last test runs a series in which each call follows on the one
 * before.
 */
#include "ui/snapshot/settings_trust_texts.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/format_bytes.hpp"
#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::make_group;

// Within a hundredth of a whole number the decimals are dropped: 2.995 is 0.005 from 3 and gives
// 3s, while 2.94 is 0.06 away and gives 2.9s. Negative values and NaN give 0s. NaN needs care
// because it compares false with every number, so a check for "below zero" does not catch it.
TEST(FormatSecondsLabel, WholeWithinOneHundredthElseOneDecimal) {
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {1.0, "1s"},     {0.5, "0.5s"}, {2.995, "3s"},   {2.94, "2.9s"}, {2.004, "2s"}, {2.5, "2.5s"},
        {-3.0, "0s"},    {0.0, "0s"},   {90.0, "90s"},   {std::numeric_limits<double>::quiet_NaN(), "0s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_seconds_label(c.seconds), c.expected) << c.seconds;
}

TEST(SettingsSnapshot, EveryTextAtEachStorageMode) {
    const struct {
        StorageMode mode;
        SettingsStorageMode expected_mode;
        const char* label;
    } modes[] = {
        {StorageMode::Low, SettingsStorageMode::Low, "Low storage"},
        {StorageMode::Balanced, SettingsStorageMode::Balanced, "Balanced storage"},
        {StorageMode::DeepInvestigation, SettingsStorageMode::DeepInvestigation, "Deep investigation storage"},
    };
    for (const auto& m : modes) {
        TembrixConfig config;
        config.storage_mode = m.mode;
        // The budget is a field apart from the mode, and assigning the mode does not fill it.
        // Without this line the three passes would all check the default budget.
        config.storage = storage_budget_for_mode(m.mode);
        const StorageBudget& s = config.storage;
        const SettingsSnapshot settings = build_settings_snapshot(config);
        // Puts the mode's label into each failure message of this pass.
        SCOPED_TRACE(m.label);
        EXPECT_EQ(settings.storage_mode, m.expected_mode);
        EXPECT_EQ(settings.storage_mode_label, m.label);
        // These are the default intervals written out. The mode affects storage and not sampling,
        // so the line is the same on every pass.
        EXPECT_EQ(settings.sampling_line,
                  "Enumerates every 1s; active suspects every 2s; background targets every 10s.");
        // Budgets are held in units of 1,048,576 bytes. The expected text repeats that conversion,
        // so it holds for whatever sizes a mode has, as long as the product fits 64 bits.
        EXPECT_EQ(settings.storage_budget_line,
                  format_bytes(s.total_storage_budget_mb * 1'048'576) + " total · " +
                      format_bytes(s.artifact_storage_budget_mb * 1'048'576) + " artifacts · " +
                      format_bytes(s.exports_storage_budget_mb * 1'048'576) + " exports");
        // Exactly 1 is singular; 0 takes the plural, as in "0 days".
        const auto days = [](std::uint32_t n) {
            return n == 1 ? std::string("1 day") : std::to_string(n) + " days";
        };
        // Stops the test before the four lines are indexed.
        ASSERT_EQ(settings.retention_lines.size(), 4u);
        EXPECT_EQ(settings.retention_lines[0],
                  "Artifacts: " + days(s.artifact_retention_days) + " unless the local budget prunes earlier");
        EXPECT_EQ(settings.retention_lines[1],
                  "History: " + days(s.history_retention_days) + " for recurring incident memory");
        EXPECT_EQ(settings.retention_lines[2], "Logs: " + days(s.logs_retention_days) + " for local troubleshooting");
        // The prefix is enough here, since the schedule behind it has its own test.
        EXPECT_TRUE(settings.retention_lines[3].starts_with("Prune: "));
        EXPECT_EQ(settings.evidence_capture_enabled, config.auto_capture_wrapped);
        // The text for automatic capture switched on, which is the default left untouched here.
        // The two limits come from the mode's budget.
        EXPECT_EQ(settings.evidence_capture_line,
                  "Wrapped dev sessions and pre-Force-Quit pressure assist may auto-capture local evidence, capped "
                  "at " +
                      std::to_string(s.max_auto_captures_per_session) + " per session and " +
                      std::to_string(s.max_auto_captures_per_process_per_day) + " per process/day.");
        // Auto-manage is off by default; the text for the other setting is checked in
        // SwitchedTextsAndWorkspaceRoots.
        EXPECT_EQ(settings.safety_line, "Auto-manage is off; restart, recover, and force quit stay user-triggered.");
        EXPECT_EQ(settings.workspace_scope_line,
                  "Workspace attribution uses process paths, parent trees, and command-line hints.");
    }
}

TEST(SettingsSnapshot, BudgetAndRetentionNumbers) {
    TembrixConfig config;
    // 2048 × 1,048,576 bytes is 2 GiB and prints as "2.0 GB", so the unit counts in powers of two.
    config.storage.total_storage_budget_mb = 2048;
    config.storage.artifact_retention_days = 1;
    config.storage.history_retention_days = 0;
    EXPECT_TRUE(build_settings_snapshot(config).storage_budget_line.starts_with("2.0 GB total · "));
    const auto lines = build_settings_snapshot(config).retention_lines;
    EXPECT_EQ(lines[0], "Artifacts: 1 day unless the local budget prunes earlier");
    EXPECT_EQ(lines[1], "History: 0 days for recurring incident memory");

    // A budget whose bytes do not fit 64 bits prints as the largest size, never a wrapped one.
    config.storage.total_storage_budget_mb = 17'592'186'044'416;
    config.storage.artifact_storage_budget_mb = std::numeric_limits<std::uint64_t>::max();
    // The largest budget that still fits: 2^44 − 1 units of 2^20 bytes make 2^64 − 1,048,576. The
    // total above is one unit more and comes to exactly 2^64, which would wrap to 0. This is also
    // why the expected exports size can be a plain multiplication.
    config.storage.exports_storage_budget_mb = 17'592'186'044'415;
    const std::string max = format_bytes(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(build_settings_snapshot(config).storage_budget_line,
              max + " total · " + max + " artifacts · " + format_bytes(17'592'186'044'415ULL * 1'048'576) +
                  " exports");
}

// Whole hours print as hours, so 360 minutes give 6h, and anything else stays in minutes: 90 gives
// 90m, not 1.5h. Zero divides evenly by 60 and so prints as 0h.
TEST(SettingsSnapshot, PruneSchedule) {
    const struct {
        std::uint64_t minutes;
        const char* expected;
    } cases[] = {
        {1, "Prune: on launch and every 1m"},   {90, "Prune: on launch and every 90m"},
        {60, "Prune: on launch and every 1h"},  {360, "Prune: on launch and every 6h"},
        {0, "Prune: on launch and every 0h"},   {59, "Prune: on launch and every 59m"},
    };
    TembrixConfig config;
    for (const auto& c : cases) {
        config.storage.auto_prune_interval_minutes = c.minutes;
        EXPECT_EQ(build_settings_snapshot(config).retention_lines[3], c.expected) << c.minutes;
    }
    // The interval is still 59 from the last row, but with pruning on start switched off the line
    // names no interval.
    config.storage.auto_prune_on_start = false;
    EXPECT_EQ(build_settings_snapshot(config).retention_lines[3], "Prune: manual/configured outside Settings");
}

TEST(SettingsSnapshot, SwitchedTextsAndWorkspaceRoots) {
    TembrixConfig config;
    // Each value differs from the default the mode test relies on, so this covers the other branch
    // of the capture and safety texts.
    config.auto_capture_wrapped = false;
    config.auto_manage_enabled = true;
    config.critical_hold_secs = 45;
    config.enumerate_interval_secs = 2.5;
    config.workspace_roots = {"/a", "/b", "/c"};
    SettingsSnapshot settings = build_settings_snapshot(config);
    EXPECT_FALSE(settings.evidence_capture_enabled);
    EXPECT_EQ(settings.evidence_capture_line,
              "Automatic evidence capture is off; capture starts only when you choose a proof or export action.");
    // The 45s is critical_hold_secs from above.
    EXPECT_EQ(settings.safety_line,
              "Config-file auto-manage is enabled after 45s critical hold; UI destructive actions still require "
              "confirmation.");
    EXPECT_TRUE(settings.sampling_line.starts_with("Enumerates every 2.5s;"));
    EXPECT_EQ(settings.workspace_scope_line, "Workspace roots: /a, /b, /c.");

    // Three roots are the most that are listed by name. A fourth is only counted: 4 − 3 gives "+1
    // more".
    config.workspace_roots.push_back("/d");
    EXPECT_EQ(build_settings_snapshot(config).workspace_scope_line, "Workspace roots: /a, /b, /c, +1 more.");
}

TEST(TrustAccessSnapshot, FixedTextsAndPaths) {
    const TrustAccessSnapshot trust = build_trust_access_snapshot("/home/u/.local/share/tembrix", "/home/u/.config/tembrix/config.json", {});
    EXPECT_EQ(trust.process_scope,
              "Same-user running processes only; no root, kernel module, or privileged helper. Tembrix reads a "
              "program's environment and start folder to start it again as it was; a relaunched program's output "
              "goes to a log in the data directory.");
    EXPECT_EQ(trust.does_not_do, (std::vector<std::string>{"No telemetry.", "No analytics.", "No cloud sync.",
                                                           "No background uploads of process data.",
                                                           "No source-file reading for scoring."}));
    EXPECT_EQ(trust.data_dir, "/home/u/.local/share/tembrix");
    EXPECT_EQ(trust.config_path, "/home/u/.config/tembrix/config.json");
    // The artifacts and logs folders are not passed in; they are formed from the data directory.
    EXPECT_EQ(trust.artifacts_dir, "/home/u/.local/share/tembrix/artifacts");
    EXPECT_EQ(trust.logs_dir, "/home/u/.local/share/tembrix/logs");
    // With no groups the list holds one explaining sentence, whereas the list of network calls
    // below stays empty.
    EXPECT_EQ(trust.files_read_last_pass, std::vector<std::string>{"No process file paths in the latest snapshot."});
    EXPECT_TRUE(trust.recent_network_calls.empty());

    // A home directory whose name is not UTF-8 still gives text the app can decode.
    const TrustAccessSnapshot odd =
        build_trust_access_snapshot(std::string("/home/\xff/T"), std::string("/home/\xff/C/config.json"), {});
    // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, written EF BF BD. The result
    // is text for display and no longer names the real folder. In the literals the slash ends the
    // hex escape; a hex digit in its place would be read as part of it.
    EXPECT_EQ(odd.data_dir, "/home/\xEF\xBF\xBD/T");
    EXPECT_EQ(odd.config_path, "/home/\xEF\xBF\xBD/C/config.json");
    EXPECT_EQ(odd.logs_dir, "/home/\xEF\xBF\xBD/T/logs");
}

TEST(TrustAccessSnapshot, FilesReadAreSortedAndMerged) {
    // The first two groups share path and root, so each line must come out once. The third has an
    // empty path, which adds no line.
    AppGroup first = make_group("a");
    first.executable_path = "/usr/bin/node";
    first.workspace.project_root = "/src/p";
    AppGroup second = make_group("b");
    second.executable_path = "/usr/bin/node";
    second.workspace.project_root = "/src/p";
    AppGroup without_path = make_group("c");
    without_path.executable_path = "";
    const std::vector<AppGroup> groups{first, second, without_path};

    // Plain byte order: "executable" sorts before "workspace", and among the markers the dot comes
    // before capitals and capitals before small letters.
    const std::vector<std::string> expected{
        "executable path observed: /usr/bin/node",         "workspace marker checked: /src/p/.git",
        "workspace marker checked: /src/p/Cargo.toml",     "workspace marker checked: /src/p/Makefile",
        "workspace marker checked: /src/p/go.mod",         "workspace marker checked: /src/p/justfile",
        "workspace marker checked: /src/p/package.json",   "workspace marker checked: /src/p/pom.xml",
        "workspace marker checked: /src/p/pyproject.toml",
    };
    EXPECT_EQ(build_trust_access_snapshot("/d", "/c/config.json", groups).files_read_last_pass, expected);

    // An empty root is still a root whose markers were checked.
    AppGroup empty_root = make_group("e");
    // Set to an empty string, which is not the same as leaving the optional unset.
    empty_root.workspace.project_root = "";
    const auto lines = build_trust_access_snapshot("/d", "/c/config.json", std::vector<AppGroup>{empty_root}).files_read_last_pass;
    // One line for each of the eight markers and no executable line. The root is joined with a
    // slash, so an empty one gives "/.git".
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.front(), "workspace marker checked: /.git");
}

// The list is kept from one call to the next while the groups' paths and roots stay the same; a
// change of either, of their number or of an absent root into an empty one must show at once.
TEST(TrustAccessSnapshot, FilesReadFollowEachCallsGroups) {
    // Optional parameters let a row tell an absent path or root from an empty one.
    auto group = [](std::string key, std::optional<std::string> path, std::optional<std::string> root) {
        AppGroup g = make_group(std::move(key));
        g.executable_path = std::move(path);
        g.workspace.project_root = std::move(root);
        return g;
    };
    // The names must stay in sorted order, because the lines are compared with the builder's
    // sorted list one by one.
    auto markers = [](const std::string& root) {
        std::vector<std::string> lines;
        for (const char* m : {".git", "Cargo.toml", "Makefile", "go.mod", "justfile", "package.json", "pom.xml",
                              "pyproject.toml"}) {
            lines.push_back("workspace marker checked: " + root + "/" + m);
        }
        return lines;
    };
    const std::string fallback = "No process file paths in the latest snapshot.";
    // The order of the rows matters, as each is a change from the row before. The second repeats
    // the first, the third changes just the path, and the fourth and fifth go from an empty root
    // to none, which must bring back the fallback sentence. "/w" and "/v" differ in one letter and
    // not in length. The last rows change the number of groups, and the pair is given in reverse
    // to show the sorting.
    const std::vector<std::pair<std::vector<AppGroup>, std::vector<std::string>>> calls{
        {{group("x", "/bin/a", std::nullopt)}, {"executable path observed: /bin/a"}},
        {{group("x", "/bin/a", std::nullopt)}, {"executable path observed: /bin/a"}},
        {{group("x", "/bin/b", std::nullopt)}, {"executable path observed: /bin/b"}},
        {{group("x", std::nullopt, "")}, markers("")},
        {{group("x", std::nullopt, std::nullopt)}, {fallback}},
        {{group("x", std::nullopt, "/w")}, markers("/w")},
        {{group("x", std::nullopt, "/v")}, markers("/v")},
        {{}, {fallback}},
        {{group("x", "/bin/b", std::nullopt), group("y", "/bin/a", std::nullopt)},
         {"executable path observed: /bin/a", "executable path observed: /bin/b"}},
        {{group("x", "/bin/b", std::nullopt)}, {"executable path observed: /bin/b"}},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // The two paths are the same on every call, so a difference in the list can come only from
        // the groups.
        EXPECT_EQ(build_trust_access_snapshot("/d", "/c/config.json", calls[i].first).files_read_last_pass, calls[i].second);
    }
}

}  // namespace
}  // namespace tembrix::ui
