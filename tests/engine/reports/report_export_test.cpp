/*
 * Checks how a state report gets to disk and how its times are written. The export tests open a
 * ScopedHome first, run an export into the reports folder under data_dir(), then read the file
 * back and compare it with a freshly built report or look up single members in the parsed JSON.
 * Time comes from a scripted clock where the file name matters, because one export reads it more
 * than once. The last test goes through the service's entry point instead, which gets its inputs
 * from a shared store, config and baseline index.
 */
#include "reports/report_export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "config/data_dir.hpp"
#include "report_fixture.hpp"
#include "reports/state_report.hpp"
#include "store/action_log.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::reports {
namespace {

using namespace std::chrono;
using namespace testing;
using tembrix::testing::read_text;
using tembrix::testing::ScopedHome;
using tembrix::testing::write_text;

// The parts are added up as durations, so a caller may pass the fraction as 120ms, 100us or 1ns:
// the coarser units convert to nanoseconds without loss.
ReportTime at(sys_days day, hours h, minutes m, seconds s, nanoseconds sub = nanoseconds(0)) {
    return ReportTime(day) + h + m + s + sub;
}

// Month and day have one digit, so the expected texts also show the zero padding, as in
// "2024-03-05" and "20240305".
constexpr sys_days kDay = sys_days(year(2024) / March / 5);

// A clock that reads the given times in turn and then stays at the last.
ReportClock clock_reading(std::vector<ReportTime> times) {
    // The readings and the position live behind a shared pointer, so copies of the returned lambda
    // go on with one sequence instead of starting again.
    auto state = std::make_shared<std::pair<std::vector<ReportTime>, std::size_t>>(std::move(times), 0);
    return [state] {
        auto& [readings, next] = *state;
        // With two readings, calls one, two and three use indices 0, 1 and 1. The list must hold
        // at least one time, since size() - 1 would wrap around on an empty one.
        const ReportTime now = readings[std::min(next, readings.size() - 1)];
        ++next;
        return now;
    };
}

// Directory iteration has no fixed order, so the names are sorted to make the result comparable
// with a literal list.
std::vector<std::string> directory_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

TEST(ReportTimeStamps, Rfc3339WithTheFewestFractionDigitsAndAnExplicitOffset) {
    struct Case {
        ReportTime time;
        std::string expected;
    };
    // The fraction grows in groups of three digits: none, then 3, 6 or 9, whichever is the
    // shortest that loses nothing. So 120ms gives ".120" rather than ".12", and 100us needs six
    // digits, ".000100".
    const std::vector<Case> cases{
        {at(kDay, 7h, 8min, 9s), "2024-03-05T07:08:09+00:00"},
        {at(kDay, 7h, 8min, 9s, 120ms), "2024-03-05T07:08:09.120+00:00"},
        {at(kDay, 7h, 8min, 9s, 1ms), "2024-03-05T07:08:09.001+00:00"},
        {at(kDay, 7h, 8min, 9s, 123456us), "2024-03-05T07:08:09.123456+00:00"},
        {at(kDay, 7h, 8min, 9s, 100us), "2024-03-05T07:08:09.000100+00:00"},
        {at(kDay, 7h, 8min, 9s, 123456789ns), "2024-03-05T07:08:09.123456789+00:00"},
        {at(kDay, 23h, 59min, 59s, 999999999ns), "2024-03-05T23:59:59.999999999+00:00"},
        {at(kDay, 0h, 0min, 0s, 1ns), "2024-03-05T00:00:00.000000001+00:00"},
        {ReportTime{}, "1970-01-01T00:00:00+00:00"},
        {ReportTime(sys_days(year(2000) / February / 29)), "2000-02-29T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_utc(c.time), c.expected);
    }
    // The file name drops the fraction without rounding: 09.999 stays in second 09.
    EXPECT_EQ(report_file_name(at(kDay, 7h, 8min, 9s, 999ms)), "report_20240305_070809.json");
    // The message goes in as a JSON string, so its own quotes come out escaped and the body stays
    // parseable.
    EXPECT_EQ(serialization_error_body(Error("bad \"text\"")), R"({"error": "bad \"text\""})");
}

TEST(ExportReport, WritesTheDocumentUnderReportsAndNamesItByTheSecondReading) {
    const ScopedHome home;
    // The document is stamped first; the file is named by a later reading, a second on here.
    const auto clock = clock_reading({at(kDay, 7h, 8min, 9s, 999ms), at(kDay, 7h, 8min, 10s, 2ms)});
    // The two readings fall into different seconds, so the name tells which one was used: the
    // first would give 070809, the second gives 070810.
    const auto path = export_report(fixture_state(), fixture_actions(), fixture_config(), fixture_baselines(),
                                    fixture_usage(), clock);
    ASSERT_TRUE(path.has_value()) << path.error().to_string();
    EXPECT_EQ(*path, data_dir() / "reports" / "report_20240305_070810.json");

    // Built from the same inputs with the first reading's stamp written out by hand, so the
    // comparison below covers the file byte for byte.
    const StateReport expected = build_state_report(fixture_state(), fixture_actions(), fixture_config(),
                                                    fixture_baselines(), fixture_usage(),
                                                    "2024-03-05T07:08:09.999+00:00");
    EXPECT_EQ(read_text(*path), serialize_report(expected).value());
    EXPECT_EQ(directory_names(path->parent_path()), std::vector<std::string>{"report_20240305_070810.json"})
        << "no temporary file is left behind";
}

TEST(ExportReport, CreatesMissingFoldersAndReplacesAReportOfTheSameSecond) {
    const ScopedHome home;  // no data directory yet
    const ReportTime second = at(kDay, 7h, 8min, 9s);
    app::MonitorState first_state;
    first_state.groups = {scored_group("first", 10)};
    // A clock with a single reading repeats it, so stamp and file name both come from this second.
    const auto first = export_report(first_state, {}, TembrixConfig{}, {}, std::nullopt, clock_reading({second}));
    ASSERT_TRUE(first.has_value()) << first.error().to_string();

    app::MonitorState second_state;
    second_state.groups = {scored_group("second", 10)};
    // Half a second later is still second 09, so the name is the same and the export meets the
    // file that the first one wrote.
    const auto again = export_report(second_state, {}, TembrixConfig{}, {}, std::nullopt,
                                     clock_reading({second + 500ms}));
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(*again, *first);

    const auto parsed = json::parse_strict(read_text(*again));
    ASSERT_TRUE(parsed.has_value());
    // The two states differ in their group's key, which shows that the later content won; the
    // single directory entry shows that nothing was put beside it.
    EXPECT_EQ((*parsed)["app_groups"][0]["key"], "second");
    EXPECT_EQ(directory_names(again->parent_path()).size(), 1u);
}

TEST(ExportReport, AReportsPathThatIsNoFolderIsAnOsError) {
    const ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs().has_value());
    // This removes the folder while it is still empty, so that a plain file can take its name.
    std::filesystem::remove(data_dir() / "reports");
    write_text(data_dir() / "reports", "not a folder");

    const auto path = export_report({}, {}, TembrixConfig{}, {}, std::nullopt);
    ASSERT_FALSE(path.has_value());
    // Just the marker is looked for, since the error's number and wording depend on the system.
    EXPECT_NE(path.error().to_string().find("(os error "), std::string::npos) << path.error().to_string();
    EXPECT_EQ(read_text(data_dir() / "reports"), "not a folder");
}

TEST(ExportReport, TheServiceExportCopiesItsInputsFromTheSharedHandles) {
    const ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs().has_value());
    auto opened = open_store();
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    const SharedStore store(std::move(*opened));
    {
        // The inner block ends the guard before the export below is handed the same store; a guard
        // still alive there would keep the store locked during the export.
        const auto guard = store.lock();
        for (const ActionRecord& record : fixture_actions()) log_action(guard.store(), record);
    }
    auto config = std::make_shared<app::SharedConfig>();
    // One below the lower of the fixture's scores, 72 and 12, so both groups become suspects. The
    // default of 50 would let through just the first, so a count of two proves that this config
    // was read.
    config->config.suspect_threshold = 11;
    scoring::SharedBaselineIndex baselines;
    baselines.index.records = index_baselines(fixture_baselines());

    app::MonitorState state = fixture_state();
    // This entry point has no parameter for the storage measurement; it travels inside the monitor
    // state.
    state.storage_usage = fixture_usage();
    const auto path = export_report_for_ui(state, store, config, baselines);
    ASSERT_TRUE(path.has_value()) << path.error().to_string();
    EXPECT_EQ(path->parent_path(), data_dir() / "reports");

    const auto parsed = json::parse_strict(read_text(*path));
    ASSERT_TRUE(parsed.has_value());
    const json::Ordered& report = *parsed;
    EXPECT_EQ(report["config_snapshot"]["suspect_threshold"], 11);
    EXPECT_EQ(report["top_suspects"].size(), 2u) << "both groups score at least 11";
    ASSERT_EQ(report["recent_actions"].size(), 2u);
    // The recovery has the later timestamp but was logged first, so neither the order of logging
    // nor its reverse by itself explains both this row and the phrase "newest first": the time
    // decides.
    EXPECT_EQ(report["recent_actions"][0]["action"], "Try recovery") << "newest first";
    ASSERT_EQ(report["baselines_summary"].size(), 1u);
    EXPECT_EQ(report["baselines_summary"][0]["healthy_run_count"], 4);
    EXPECT_EQ(report["storage"]["current_usage"]["artifact_count"], 2);
}

}  // namespace
}  // namespace tembrix::reports
