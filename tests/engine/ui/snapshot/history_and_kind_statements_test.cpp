// What the history rows and a family's kind say, each built from a fixture and read against the
// numbers and facts shown beside it. Where a rule is kept as it is, the case says what its
// number is, so that the text and its number are seen to agree.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/popover_snapshot.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui {
namespace {

using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;

// A fixed present makes every age in the expected texts exact: a finding at kNow - 2 * kHour reads
// as 2h ago on any day the test runs.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

// The verdict is the same for every finding, so differences between the history rows come from the
// score, the number of findings, their times and the live groups.
FindingRecord finding(const std::string& key, std::int64_t at, std::uint32_t score) {
    return {.timestamp_ms = at, .app_group_key = key, .score = score, .verdict = Verdict::LeakSuspect};
}

// One history row: risk, incidents, last seen.
std::string history_row(std::span<const AppGroup> live, const std::vector<FindingRecord>& findings) {
    const auto history = build_advanced_history(kNow, live, findings, {}, {}, {}, {}, std::nullopt);
    // An empty history gives a readable marker instead of calling front() on an empty vector,
    // which would be undefined, and the failed comparison then shows what happened.
    if (history.offenders.empty()) return "(none)";
    const auto& o = history.offenders.front();
    return o.risk_label + " | " + std::to_string(o.incident_count_30d) + " | " + o.last_seen_text;
}

// A Python script family, as the sampler builds it: the interpreter's archetype and the
// script's owner.
AppGroup script_family(std::string key, std::vector<std::string> args) {
    // The caller must pass at least one argument, since the first one also becomes the executable
    // of the launch command.
    AppGroup group = make_group(std::move(key), Verdict::LeakSuspect, 700 * kMiB);
    group.display_name = "leaker.py \u2014 Python";
    group.archetype = Archetype::BuildTool;
    group.executable_path = "/usr/bin/python3.11";
    group.role.owner = "leaker.py \u2014 Python";
    group.role.attribution_code = 0;
    group.role.evidence_code = 2;
    // The members of a braced initializer are evaluated from left to right, so args.front() is
    // copied before args is moved away. With the two in the other order, front() would read a
    // vector that had already been emptied.
    group.launch_command = LaunchCommand{.executable = args.front(), .args = std::move(args),
                                         .working_directory = std::string("/home/u/jobs")};
    return group;
}

PopoverSnapshot snapshot_of(const AppGroup& group) {
    return build_popover_snapshot(make_monitor_state({group}), {}, TembrixConfig{}, {}, {}, std::nullopt);
}

std::string first_fact(const AppGroup& group) {
    app::UiSessionState ui;
    // The view model is asked for the detail of this group by its key. Without a selection there
    // need be no detail, and the fallback text below would be returned.
    ui.selected_detail_key = group.key;
    const auto model = build_triage_view_model(make_monitor_state({group}), ui, TembrixConfig{}, {});
    return model.detail ? model.detail->facts.front() : "(no detail)";
}

// The statement is a function and not a finished string, so it runs inside the loop, where a
// failure or an exception is reported under the name of its case.
struct Case {
    std::string what;
    std::function<std::string()> statement;
    std::string expected;
};

TEST(HistoryAndKindStatements, EachFromAFixture) {
    const testing::ScopedHome home;
    // The history builder is handed kNow as an argument, but the snapshot and view model builders
    // receive no time, so the clock itself is held at the same instant for them.
    const clock::ScopedTestClock clock(kNow);
    const AppGroup leaker = script_family("script:python:/home/u/jobs/leaker.py", {"python3", "leaker.py"});
    // Here the interpreter is an absolute path and the script a relative one, the reverse of the
    // first family, so recognising a script may not depend on how either is written.
    AppGroup in_workspace =
        script_family("workspace:/home/u/proj::python:tools/leaker.py", {"/usr/bin/python3", "tools/leaker.py"});
    // The project name in the expected text, proj, is the last part of project_root.
    in_workspace.workspace.kind = WorkspaceMatch::kKindFound;
    in_workspace.workspace.project_root = "/home/u/proj";
    AppGroup test_runner = script_family("workspace:/home/u/proj::pytest", {"python3", "-m", "pytest", "tests"});
    test_runner.display_name = "pytest";
    test_runner.role.owner = "pytest";
    // The workspace, archetype and interpreter path are the same as in the script family above.
    // What differs is the key, the names and the command, which runs a module with -m and names no
    // script file, and this family keeps its build tool kind.
    test_runner.workspace = in_workspace.workspace;

    // In the history cases a single finding with score 75 reads as a suspect and one with score 60
    // as watch, while two findings of 60 become recurring. The last seen text follows the newest
    // finding, 2h and not 5h, until a live group with the same key replaces it. A live group
    // changes that text but leaves the risk label and the count as the findings made them.
    const std::vector<Case> cases{
        {"one incident with a high peak is not called recurring",
         [] { return history_row({}, {finding("app.a", kNow - 2 * kHour, 75)}); },
         "Historical suspect | 1 | 2h ago"},
        {"two incidents are",
         [] { return history_row({}, {finding("app.a", kNow - 5 * kHour, 60), finding("app.a", kNow - 2 * kHour, 60)}); },
         "Recurring issue | 2 | 2h ago"},
        {"a family still running was seen now, whatever its verdict",
         [] {
             // The history row reads this vector through a span, so it is a named local that lives
             // until the call has returned its own string.
             const std::vector<AppGroup> live{make_group("app.a", Verdict::Watch)};
             return history_row(live, {finding("app.a", kNow - 2 * kHour, 60)});
         },
         "Historical watch | 1 | 0s ago"},
        {"a running suspect is live now",
         [] {
             const std::vector<AppGroup> live{make_group("app.a", Verdict::LeakSuspect)};
             return history_row(live, {finding("app.a", kNow - 2 * kHour, 60)});
         },
         "Historical watch | 1 | Live now"},
        {"a script is named a script, not its interpreter's kind",
         [&] { return snapshot_of(leaker).incident.attribution_line; }, "leaker.py \u2014 Python \u00b7 script"},
        {"also in the cause line",
         [&] {
             // "Cause: <owner>; <kind> · <tree>; <trend>"
             const std::string line = snapshot_of(leaker).incident.cause_line.value_or("");
             // The kind and tree are the text between the first two separators. The length is the
             // second position less the first and less 2 for the separator itself, which works as
             // long as the owner holds no "; ".
             const auto first = line.find("; ");
             return line.substr(first + 2, line.find("; ", first + 2) - first - 2);
         },
         "script \u00b7 single process"},
        {"and in the detail's facts",
         [&] { return first_fact(leaker); }, "script"},
        {"a script inside a workspace, known by its command line",
         [&] { return snapshot_of(in_workspace).incident.attribution_line; },
         "leaker.py \u2014 Python \u00b7 script in proj"},
        {"a test runner run through python3 stays a build tool",
         [&] { return snapshot_of(test_runner).incident.attribution_line; }, "pytest \u00b7 build tool in proj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.statement(), c.expected);
    }
}

}  // namespace
}  // namespace tembrix::ui
