// A program chooses its own name, path and arguments: none of them may reach a drawn text with a
// control or bidirectional character in it, while the keys the app hands back stay byte for byte.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "ui/contract/advanced_history.hpp"
#include "ui/contract/snapshot_writer.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/popover_snapshot.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;

constexpr std::int64_t kShownAt = 1'700'000'000'000;

// ESC starting a screen clear, BEL, a line feed, a C1 CSI, and a right-to-left override that
// would turn "evil" and what follows around.
const std::string kHostile = "ev\x1b[2Jil\xE2\x80\xAE" "nam\xC2\x9B" "e\n\x07";
const std::string kHostileShown = "ev\\x1b[2Jil\\u{202e}nam\\u{9b}e\\n\\x07";

constexpr std::string_view kSessionId = "11111111-0000-4000-8000-000000000000";

// The members whose strings the app hands back to the engine or copies verbatim.
bool is_handed_back(std::string_view member) {
    return member == "key" || member == "targetKey" || member == "id" || member == "selectedDetailKey";
}

// The first character a terminal or a text layout would act on, or none.
std::optional<char32_t> first_raw_control(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = 0;
        pos += text::decode_utf8(s, pos, c);
        const bool layout = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                            (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || layout) return c;
    }
    return std::nullopt;
}

// Every string of the document outside the handed-back members, with where it stands.
void collect_shown(const json::Ordered& value, const std::string& where, std::vector<std::pair<std::string, std::string>>& out) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (member.is_string() && is_handed_back(name)) continue;
            collect_shown(member, where + "." + name, out);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) collect_shown(value[i], where + "[" + std::to_string(i) + "]", out);
    } else if (value.is_string()) {
        out.emplace_back(where, value.get<std::string>());
    }
}

std::vector<std::pair<std::string, std::string>> shown_strings(const std::string& document) {
    const auto parsed = json::parse_strict(document);
    EXPECT_TRUE(parsed) << document;
    std::vector<std::pair<std::string, std::string>> out;
    if (parsed) collect_shown(*parsed, "", out);
    return out;
}

// A leaking program under a hostile name, in a hostile workspace, started from a hostile shell,
// and a bigger family under the same kind of name, while pressure rises.
app::MonitorState hostile_state(const std::string& key) {
    AppGroup evil = make_group(key, Verdict::ProbableLeak, 2 * kGiB, 2);
    evil.display_name = kHostile;
    evil.archetype = Archetype::Browser;
    evil.executable_path = "/tmp/" + kHostile;
    evil.workspace.project_root = "/home/u/" + kHostile;
    evil.workspace.kind = WorkspaceMatch::kKindFound;
    evil.workspace.source = WorkspaceMatch::kSourceWorkingDirectory;
    evil.role.owner = kHostile;
    evil.role.detail_kind = "profile";
    evil.role.detail = kHostile;
    evil.role.attribution_code = 0;
    evil.role.evidence_code = 0;
    evil.process_tree.external_parent_name = kHostile;
    evil.launch_command = LaunchCommand{.executable = "/tmp/" + kHostile, .args = {"--name=" + kHostile}};
    evil.slope_15m = evil.slope_5m = evil.slope_1m = 6.0;
    evil.trend_change_mib = 80.0;
    evil.peak_footprint_bytes = 3 * kGiB;
    evil.score.features.monotonicity_15m = 0.9;
    evil.score.reasons = {"Sustained growth 6.0 MB/min over 15 minutes"};

    AppGroup big = make_group("exe:/opt/big", Verdict::Normal, 6 * kGiB);
    big.display_name = kHostile;
    big.executable_path = "/opt/" + kHostile;
    big.cpu_percent = 0.1;
    app::MonitorState state = make_monitor_state({evil, big}, PressureLevel::Elevated, 16 * kGiB, 1 * kGiB);
    // A wrapped run of the same program, started with the hostile name among its words.
    testing::add_session(state, testing::make_session(kSessionId, evil.pids.front(), "/tmp/" + kHostile + " --leak"));
    return state;
}

TEST(DisplayNames, SnapshotAndDetailShowHostileNamesEscaped) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kShownAt);
    const std::string key = "exe:/tmp/" + kHostile;
    const app::MonitorState state = hostile_state(key);

    app::UiSessionState ui_state;
    ui_state.selected_detail_key = key;
    ui_state.feedback = actions::ActionFeedback{"feedback-1", "Restart did not complete",
                                                "Tembrix could not fully restart " + kHostile + ".", kShownAt - 1000,
                                                actions::ActionFeedbackKind::Error, key};
    const std::vector<ArtifactMetadata> artifacts{
        {.artifact_id = "00000000-0000-4000-8000-000000000001", .captured_at_ms = kShownAt - 60'000, .app_group_key = key,
         .dir_path = "/data/artifacts/" + kHostile, .size_bytes = 4096}};
    // A finding of a program gone from the screen, under a key that ends in the hostile name.
    const std::vector<RecentFinding> findings{{kShownAt - 5'000, "script:/tmp/" + kHostile, 80, "\"ProbableLeak\""}};
    const std::vector<FindingRecord> stored{{.timestamp_ms = kShownAt - 3'600'000, .app_group_key = "script:/tmp/" + kHostile,
                                             .score = 80, .verdict = Verdict::ProbableLeak}};
    const auto history =
        build_advanced_history(kShownAt, state.groups, stored, {}, {}, artifacts, {}, key);

    const PopoverSnapshot snapshot =
        build_popover_snapshot(state, ui_state, TembrixConfig{}, artifacts, findings, history);

    // The name did reach the texts, escaped...
    ASSERT_FALSE(snapshot.rows.empty());
    EXPECT_EQ(snapshot.rows.front().title, kHostileShown);
    ASSERT_TRUE(snapshot.selected_detail);
    EXPECT_EQ(snapshot.selected_detail->title, kHostileShown);
    ASSERT_TRUE(snapshot.incident.decision_line);
    EXPECT_TRUE(text::contains(*snapshot.incident.decision_line, kHostileShown)) << *snapshot.incident.decision_line;
    ASSERT_FALSE(snapshot.recent_findings.empty());
    EXPECT_EQ(snapshot.recent_findings.front().title, kHostileShown);
    ASSERT_FALSE(history.offenders.empty());
    EXPECT_EQ(history.offenders.front().title, kHostileShown);
    const auto& files = snapshot.trust_access.files_read_last_pass;
    EXPECT_NE(std::find(files.begin(), files.end(), "executable path observed: /tmp/" + kHostileShown), files.end());
    // ...and the keys handed back are the program's own bytes.
    EXPECT_EQ(snapshot.rows.front().key, key);
    EXPECT_EQ(snapshot.selected_detail->key, key);
    EXPECT_EQ(snapshot.incident.key, key);
    EXPECT_EQ(snapshot.recent_findings.front().key, "script:/tmp/" + kHostile);

    // Nothing drawn holds a control raw: every text of the snapshot, its detail and the history.
    std::vector<std::pair<std::string, std::string>> shown = shown_strings(serialize_popover_snapshot_compact(snapshot));
    for (auto& entry : shown_strings(serialize_advanced_history_compact(history))) shown.push_back(std::move(entry));
    for (const auto& [where, value] : shown) {
        const auto raw = first_raw_control(value);
        EXPECT_FALSE(raw) << where << " holds U+" << std::hex << static_cast<std::uint32_t>(raw.value_or(0)) << ": "
                          << value;
    }

    // The detail of the wrapped run: its command line and workspace are facts of their own.
    ui_state.selected_detail_key = "session:" + std::string(kSessionId);
    const PopoverSnapshot session_snapshot =
        build_popover_snapshot(state, ui_state, TembrixConfig{}, artifacts, findings, std::nullopt);
    ASSERT_TRUE(session_snapshot.selected_detail);
    EXPECT_EQ(session_snapshot.selected_detail->key, ui_state.selected_detail_key);
    const auto& facts = session_snapshot.selected_detail->diagnostics_block.identity_lines;
    EXPECT_NE(std::find(facts.begin(), facts.end(), "/tmp/" + kHostileShown + " --leak"), facts.end());
    for (const auto& [where, value] : shown_strings(serialize_popover_snapshot_compact(session_snapshot))) {
        EXPECT_FALSE(first_raw_control(value)) << where << ": " << value;
    }

    // The card's Wrap & capture asks with no detail open: the question names the program from the
    // live state.
    ui_state.selected_detail_key.reset();
    ui_state.pending_wrap_capture_key = key;
    const PopoverSnapshot asking =
        build_popover_snapshot(state, ui_state, TembrixConfig{}, artifacts, findings, std::nullopt);
    ASSERT_TRUE(asking.destructive_confirmation);
    EXPECT_TRUE(text::contains(asking.destructive_confirmation->message, "ends " + kHostileShown + " and"))
        << asking.destructive_confirmation->message;
    EXPECT_EQ(asking.destructive_confirmation->confirm_action.target_key, key);
    for (const auto& [where, value] : shown_strings(serialize_popover_snapshot_compact(asking))) {
        EXPECT_FALSE(first_raw_control(value)) << where << ": " << value;
    }
}

}  // namespace
}  // namespace tembrix::ui
