/*
 * Checks how monitor state, actions, config, baselines and storage usage become a state report.
 * build_state_report turns them and a ready-made time stamp into a StateReport, and
 * serialize_report turns that into JSON text. One test compares the whole text with a golden
 * document, which depends on the shared fixture's values, so the two must be changed together. The
 * others vary one input at a time, often through a table of cases, and look at the struct's fields
 * or at pieces of the text.
 */
#include "reports/state_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report_fixture.hpp"

namespace tembrix::reports {
namespace {

using namespace testing;

// The stamp is handed in as text, so the document does not depend on the time of the run; the
// golden document repeats it in its first member.
constexpr std::string_view kStamp = "2024-03-05T07:08:09.120+00:00";

// Member order, nulls, empty lists, labels and number forms of the whole document.
constexpr std::string_view kGolden = R"({
  "timestamp": "2024-03-05T07:08:09.120+00:00",
  "app_groups": [
    {
      "key": "com.example.editor",
      "display_name": "Editor",
      "archetype": "Editor",
      "aggregate_footprint": "1.5 GB",
      "aggregate_footprint_bytes": 1610612736,
      "aggregate_peak_footprint": "2.0 GB",
      "aggregate_peak_footprint_bytes": 2147483648,
      "aggregate_cpu_percent": 12.5,
      "frontmost_process_count": 1,
      "background_process_count": 2,
      "child_count": 3,
      "process_tree": {
        "root_pids": [
          101
        ],
        "external_parent_pid": 1,
        "external_parent_name": "launchd",
        "max_depth": 2,
        "leaf_count": 2
      },
      "process_tree_label": "3-process tree, depth 2 from launchd",
      "score": 72,
      "verdict": "probable leak",
      "confidence": "high",
      "reasons": [
        "grew 40.0 MB/min over 15 minutes",
        "memory \"never\" released"
      ],
      "tags": [
        "probable leak",
        "GPU-heavy"
      ]
    },
    {
      "key": "path:/usr/bin/worker",
      "display_name": "worker",
      "archetype": "BackgroundDaemon",
      "aggregate_footprint": "300.0 MB",
      "aggregate_footprint_bytes": 314572800,
      "aggregate_peak_footprint": "300.0 MB",
      "aggregate_peak_footprint_bytes": 314572800,
      "aggregate_cpu_percent": null,
      "frontmost_process_count": 0,
      "background_process_count": 0,
      "child_count": 1,
      "process_tree": {
        "root_pids": [
          201
        ],
        "external_parent_pid": null,
        "external_parent_name": null,
        "max_depth": 0,
        "leaf_count": 1
      },
      "process_tree_label": "single process",
      "score": 12,
      "verdict": "normal",
      "confidence": "low",
      "reasons": [],
      "tags": []
    }
  ],
  "top_suspects": [
    {
      "key": "com.example.editor",
      "display_name": "Editor",
      "score": 72,
      "verdict": "probable leak",
      "aggregate_footprint": "1.5 GB",
      "reasons": [
        "grew 40.0 MB/min over 15 minutes",
        "memory \"never\" released"
      ]
    }
  ],
  "active_sessions": [
    {
      "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "command_line": "npm run dev",
      "status": "Completed",
      "score": 72
    },
    {
      "id": "00000000-0000-4000-8000-000000000001",
      "command_line": "cargo test",
      "status": "Failed",
      "score": null
    }
  ],
  "recent_actions": [
    {
      "timestamp_ms": 1709622489000,
      "app_group_key": "com.example.editor",
      "action": "Try recovery",
      "reason": "user requested",
      "success": true,
      "pre_footprint": "1.0 GB",
      "pre_footprint_bytes": 1073741824,
      "post_footprint": "512.0 MB",
      "post_footprint_bytes": 536870912,
      "pre_pressure_level": "elevated",
      "post_pressure_level": "normal",
      "outcome_summary": "Freed 512.0 MB."
    },
    {
      "timestamp_ms": 1709622000000,
      "app_group_key": "path:/usr/bin/worker",
      "action": "Ignore for 24h",
      "reason": "",
      "success": false,
      "pre_footprint": null,
      "pre_footprint_bytes": null,
      "post_footprint": null,
      "post_footprint_bytes": null,
      "pre_pressure_level": null,
      "post_pressure_level": null,
      "outcome_summary": null
    }
  ],
  "config_snapshot": {
    "enumerate_interval_secs": 2.5,
    "startup_grace_secs": 120,
    "footprint_floor_mb": 20,
    "suspect_threshold": 50,
    "critical_threshold": 85,
    "auto_manage_enabled": false,
    "critical_hold_secs": 90
  },
  "baselines_summary": [
    {
      "app_group_key": "com.example.editor",
      "uptime_bucket_secs": 1800,
      "median_footprint": "800.0 MB",
      "p90_footprint": "2 KB",
      "healthy_run_count": 4
    }
  ],
  "summary": {
    "total_ram": "16.0 GB",
    "available_ram": "6.0 GB",
    "suspect_count": 1,
    "critical_count": 0,
    "watched_groups": 1
  },
  "storage": {
    "mode": "deep investigation",
    "total_budget_mb": 2048,
    "current_usage": {
      "total_bytes": 5242880,
      "total_human": "5.0 MB",
      "artifacts_bytes": 3145728,
      "database_bytes": 1048576,
      "logs_bytes": 512,
      "exports_bytes": 1048064,
      "artifact_count": 2
    },
    "retention": {
      "artifact_retention_days": 30,
      "logs_retention_days": 14,
      "history_retention_days": 90
    },
    "notes": [
      "automatic pruning freed 3.0 MB on last run",
      "artifact soft cap is enabled; some outputs may have been truncated"
    ]
  },
  "evidence_note": "all findings are based on passive observation only"
})";

// It returns a value, so it can't use ASSERT_TRUE, which needs a void function. A failed
// serialization is recorded and yields an empty string, which then fails the caller's comparison
// as well instead of dereferencing an error.
std::string serialized(const StateReport& report) {
    auto text = serialize_report(report);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

TEST(StateReport, GoldenDocument) {
    // The fixture's scores of 72 and 12 lie on either side of both limits: the default suspect
    // threshold of 50 and the watched limit of 30. That is why the document has two groups but one
    // suspect and one watched group.
    const StateReport report = build_state_report(fixture_state(), fixture_actions(), fixture_config(),
                                                  fixture_baselines(), fixture_usage(), std::string(kStamp));
    // The comparison is byte for byte, so member order, indentation and the missing newline at the
    // end count too.
    EXPECT_EQ(serialized(report), kGolden);
}

TEST(StateReport, EmptyStateWritesEmptyListsAndNulls) {
    TembrixConfig config;
    // A whole number shows that the interval keeps its fraction point: it must be written as 1.0,
    // not 1.
    config.enumerate_interval_secs = 1.0;
    const StateReport report = build_state_report({}, {}, config, {}, std::nullopt, std::string(kStamp));
    const std::string text = serialized(report);
    // Each piece starts with the quoted member name, so a value is tied to its member and can't
    // match by chance elsewhere. An empty collection must appear as [] and a missing measurement
    // as null; neither member may be left out.
    for (const std::string_view member :
         {"\"app_groups\": []", "\"top_suspects\": []", "\"active_sessions\": []", "\"recent_actions\": []",
          "\"baselines_summary\": []", "\"watched_groups\": 0", "\"current_usage\": null", "\"notes\": []",
          "\"enumerate_interval_secs\": 1.0", "\"mode\": \"balanced\"", "\"total_ram\": \"0 B\""}) {
        EXPECT_NE(text.find(member), std::string::npos) << member;
    }
    // The text ends at the closing brace.
    EXPECT_FALSE(text.ends_with("\n"));
}

TEST(StateReport, TopSuspectsTakeTheTenHighestAtOrAboveTheThreshold) {
    // Monitor order is footprint order; equal scores must keep it.
    const std::vector<std::pair<std::string, std::uint32_t>> groups{
        {"a", 50}, {"b", 90}, {"c", 60}, {"d", 90}, {"e", 49}, {"f", 70}, {"g", 55},
        {"h", 80}, {"i", 65}, {"j", 75}, {"k", 50}, {"l", 95}, {"m", 85}, {"n", 0}};
    app::MonitorState state;
    // The groups go in as listed and scored_group gives them the same footprint, so their place in
    // the list is what must separate equal scores: "b" comes before "d", both at 90.
    for (const auto& [key, score] : groups) state.groups.push_back(scored_group(key, score));
    TembrixConfig config;
    config.suspect_threshold = 50;

    const StateReport report = build_state_report(state, {}, config, {}, std::nullopt, "t");
    std::vector<std::string> keys;
    for (const ReportSuspect& suspect : report.top_suspects) keys.push_back(suspect.key);
    // 12 groups qualify; the two at exactly 50 are the lowest and fall off the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"l", "b", "d", "m", "h", "j", "f", "i", "c", "g"}));

    struct Case {
        std::uint32_t threshold;
        std::vector<std::string> expected;
    };
    // The threshold is inclusive: 95 still takes "l" and 90 takes both groups at 90, while 96
    // takes none. At 0 all 14 groups qualify, even "n" with score 0, and the limit of ten gives
    // the same list as at 50.
    const std::vector<Case> cases{
        {96, {}},
        {95, {"l"}},
        {90, {"l", "b", "d"}},
        {0, {"l", "b", "d", "m", "h", "j", "f", "i", "c", "g"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        config.suspect_threshold = c.threshold;
        // The vector is shared by the rounds, so the keys of the round before must go first.
        keys.clear();
        // The loop names a data member of the temporary report directly, which keeps the whole
        // report alive until the loop ends. Reaching the list through a function call on the
        // temporary would not do so before C++23.
        for (const ReportSuspect& s : build_state_report(state, {}, config, {}, std::nullopt, "t").top_suspects) {
            keys.push_back(s.key);
        }
        EXPECT_EQ(keys, c.expected);
    }
}

TEST(StateReport, WatchedGroupsCountScoresFromThirtyWhateverTheThresholds) {
    struct Case {
        std::vector<std::uint32_t> scores;
        std::uint64_t watched;
    };
    // The limit of 30 is inclusive: of 29, 30, 31 and 100, three count. An empty state gives zero.
    const std::vector<Case> cases{
        {{}, 0}, {{29}, 0}, {{30}, 1}, {{29, 30, 31, 100}, 3}, {{0, 0}, 0},
    };
    TembrixConfig config;
    config.suspect_threshold = 90;  // not what the watched count goes by
    for (const auto& c : cases) {
        app::MonitorState state;
        // The groups share one key on purpose or not, the count goes by groups and not by distinct
        // keys.
        for (const std::uint32_t score : c.scores) state.groups.push_back(scored_group("g", score));
        // The leading colons in the message are needed: inside this namespace, plain "testing"
        // finds the fixture's namespace before GoogleTest's.
        EXPECT_EQ(build_state_report(state, {}, config, {}, std::nullopt, "t").summary.watched_groups, c.watched)
            << ::testing::PrintToString(c.scores);
    }
}

// Tembrix's own processes (the engine, the app, a tracer it runs) are no finding: the report
// leaves their groups out wherever the popover does, suspect or not, and with them whatever
// baselines were learned of them, also under the path of its executable (here this test's) when
// none runs now. A program of the user's merely named like the engine keeps its baseline.
TEST(StateReport, LeavesOutTembrixsOwnGroups) {
    app::MonitorState state;
    // Three of the four scores reach the threshold of 30 set below, two of them Tembrix's own. If
    // the own groups were not left out, the suspects would be the engine, the leak and the tracer.
    state.groups = {scored_group("own.engine", 90), scored_group("user.leak", 80), scored_group("own.tracer", 40),
                    scored_group("user.quiet", 10)};
    // Own groups are known by these keys. The "own." prefix has no meaning to the report; it lets
    // the last check search the text for them.
    state.own_keys = {"own.engine", "own.tracer"};
    TembrixConfig config;
    config.suspect_threshold = 30;
    // Two rows must go: the tracer's, by its key, and the one under the running test's path, which
    // Linux gives through /proc/self/exe and which no group here carries. Two must stay: the quiet
    // user group's and the one whose path merely ends in the engine's name.
    const std::vector<BaselineRecord> baselines{
        {"own.tracer", 0, 1, 1, 3},
        {"user.quiet", 0, 1, 1, 3},
        {std::filesystem::read_symlink("/proc/self/exe").string(), 0, 1, 1, 3},
        {"/usr/local/bin/tembrix", 60, 1, 1, 3},
    };

    const StateReport report = build_state_report(state, {}, config, baselines, std::nullopt, "t");
    std::vector<std::string> rows;
    for (const ReportAppGroup& group : report.app_groups) rows.push_back(group.key);
    std::vector<std::string> suspects;
    for (const ReportSuspect& suspect : report.top_suspects) suspects.push_back(suspect.key);
    EXPECT_EQ(rows, (std::vector<std::string>{"user.leak", "user.quiet"}));
    EXPECT_EQ(suspects, std::vector<std::string>{"user.leak"});
    // The engine's 90 and the tracer's 40 would count as well if they were not left out, giving 3.
    EXPECT_EQ(report.summary.watched_groups, 1u);
    std::vector<std::string> learned;
    for (const auto& baseline : report.baselines_summary) learned.push_back(baseline.app_group_key);
    // The kept baselines stay in the order in which they were passed in.
    EXPECT_EQ(learned, (std::vector<std::string>{"user.quiet", "/usr/local/bin/tembrix"}));
    const auto text = serialize_report(report);
    ASSERT_TRUE(text);
    // Searching the whole text covers every section at once, including ones not checked by field
    // above.
    EXPECT_EQ(text->find("own."), std::string::npos);
}

TEST(StateReport, StorageNotesFollowTheMeasuredUsage) {
    struct Case {
        std::string name;
        std::optional<StorageUsage> usage;
        bool truncate;
        std::vector<std::string> notes;
    };
    // The freed amount is optional because "no prune yet" and "a prune that freed 0 bytes" are
    // different inputs, though neither may produce a note.
    const auto usage = [](std::optional<std::uint64_t> freed, std::uint32_t artifacts) {
        StorageUsage u;
        u.last_prune_freed_bytes = freed;
        u.artifact_count = artifacts;
        return std::optional<StorageUsage>(u);
    };
    const std::string soft_cap(kSoftCapNote);
    // A note about pruning needs at least one freed byte. The soft cap note needs a measurement,
    // at least one artifact and the flag switched on; dropping any of the three drops the note.
    // With both, the pruning note comes first, and its 1536 bytes, 1.5 KB, read as "2 KB".
    const std::vector<Case> cases{
        {"no measurement", std::nullopt, true, {}},
        {"nothing freed, no artifacts", usage(0, 0), true, {}},
        {"no prune yet", usage(std::nullopt, 0), true, {}},
        {"one byte freed", usage(1, 0), true, {"automatic pruning freed 1 B on last run"}},
        {"artifacts under the cap", usage(std::nullopt, 1), true, {soft_cap}},
        {"cap off", usage(std::nullopt, 1), false, {}},
        {"both", usage(1536, 4), true, {"automatic pruning freed 2 KB on last run", soft_cap}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TembrixConfig config;
        config.storage.truncate_large_artifacts = c.truncate;
        const StateReport report = build_state_report({}, {}, config, {}, c.usage, "t");
        EXPECT_EQ(report.storage.notes, c.notes);
        // A measurement is reported even when it leads to no note, as with nothing freed and no
        // artifacts.
        EXPECT_EQ(report.storage.current_usage.has_value(), c.usage.has_value());
    }
}

TEST(StateReport, EvidenceNoteOnlyWithoutARunningSession) {
    struct Case {
        std::vector<SessionStatus> sessions;
        bool note;
    };
    // One running session is enough to drop the note, wherever it stands in the list: the last
    // case has it second, after a failed one. Completed, captured and failed sessions leave the
    // note in place, and so does having none.
    const std::vector<Case> cases{
        {{}, true},
        {{SessionStatus::Running}, false},
        {{SessionStatus::Completed}, true},
        {{SessionStatus::Captured, SessionStatus::Failed}, true},
        {{SessionStatus::Failed, SessionStatus::Running}, false},
    };
    for (const auto& c : cases) {
        app::MonitorState state;
        for (const SessionStatus status : c.sessions) {
            SessionRecord record;
            record.status = status;
            state.active_sessions.push_back({record, std::nullopt});
        }
        const StateReport report = build_state_report(state, {}, TembrixConfig{}, {}, std::nullopt, "t");
        if (c.note) {
            EXPECT_EQ(report.evidence_note, std::string(kPassiveObservationNote));
        } else {
            // The field must be unset, not an empty text.
            EXPECT_EQ(report.evidence_note, std::nullopt);
        }
    }
}

TEST(StateReport, InvalidUtf8IsRepairedNotAFailure) {
    app::MonitorState state;
    // The three texts break UTF-8 in different ways: 0xff can't occur in it at all, 0xc3 opens a
    // two-byte character that never ends, and 0xe2 0x82 are the first two bytes of a three-byte
    // one. The score of 60 is above the default threshold, so the group also appears among the
    // suspects.
    AppGroup group = scored_group("key\xff", 60);
    group.display_name = "name\xc3";
    group.score.reasons = {"\xe2\x82"};
    state.groups = {group};
    const auto text = serialize_report(build_state_report(state, {}, TembrixConfig{}, {}, std::nullopt, "t"));
    ASSERT_TRUE(text.has_value());
    // Parsing the text again shows that it is valid JSON, not just that serializing reported
    // success.
    const auto parsed = json::parse_strict(*text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ((*parsed)["app_groups"][0]["key"], "key\ufffd");
    EXPECT_EQ((*parsed)["app_groups"][0]["display_name"], "name\ufffd");
    // The two bytes of the cut-off character become a single U+FFFD, not one for each byte.
    EXPECT_EQ((*parsed)["top_suspects"][0]["reasons"][0], "\ufffd");
}

}  // namespace
}  // namespace tembrix::reports
