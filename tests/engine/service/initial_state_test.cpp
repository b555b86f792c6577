/*
 * Checks how the first monitor state is put together from a memory reading, the stored history and
 * the configuration. system_memory turns a total and an available figure into clamped sizes, a
 * used fraction and a pressure level; initial_monitor_state carries that result into its state
 * beside the sessions, recent actions, ignore rules and auto-manage flag. Tests whose expected
 * values depend on time set a test clock before they fill the store or build the state. A failed
 * memory reading or an unreadable table is expected to leave default or empty parts while the rest
 * of the state is still built.
 */
#include "service/initial_state.hpp"

#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "platform/fake_platform.hpp"
#include "scoring/pressure.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"

namespace tembrix::service {
namespace {

using app::testing::ServiceHome;

constexpr std::uint64_t kGiB = 1073741824ULL;
constexpr std::uint64_t kMiB = 1048576ULL;
// A fixed instant in milliseconds. Stored times are written relative to it and the test clock is
// set to it, so timestamps and expiry limits can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;

// The handle is still private to this function when the flag is written, so the write needs no
// locking. The other settings keep their defaults.
app::ConfigHandle config_with(bool auto_manage) {
    auto handle = std::make_shared<app::SharedConfig>();
    handle->config.auto_manage_enabled = auto_manage;
    return handle;
}

// Returns the concrete fake, not the platform interface, so that a test can change its behaviour
// later, as the failed-reading test does with set_ram_failure.
std::shared_ptr<platform::FakePlatform> machine_with(std::uint64_t total, std::uint64_t available) {
    auto fake = std::make_shared<platform::FakePlatform>();
    fake->set_ram(total, available);
    return fake;
}

// The level depends on both the used fraction and the bytes left, so the cases sit on either side
// of each limit. For example, 14 GiB with 3 GiB free is only 0.786 used but Elevated because of
// the bytes; one byte more free makes it Normal.
TEST(SystemMemory, BandsAroundTheUsedFraction) {
    struct Case {
        const char* label;
        std::uint64_t total;
        std::uint64_t available;
        PressureLevel level;
    };
    // A high fraction alone does not decide either: 5 GiB free of 64 is 0.922 used yet Elevated,
    // while 2 GiB free of 16 is 0.875 used and High. With 3 GiB reported of a 2 GiB total, the
    // available figure is cut to 2 GiB, which is High although nothing counts as used.
    const Case cases[] = {
        {"16 GiB, 1.5 GiB free (0.906)", 16 * kGiB, 1536 * kMiB, PressureLevel::High},
        {"16 GiB, exactly 2 GiB free (0.875)", 16 * kGiB, 2 * kGiB, PressureLevel::High},
        {"64 GiB, 5 GiB free (0.922)", 64 * kGiB, 5 * kGiB, PressureLevel::Elevated},
        {"8 GiB, 4 GiB free (0.5)", 8 * kGiB, 4 * kGiB, PressureLevel::Normal},
        {"above 0.93 with exactly 2 GiB free", 30 * kGiB, 2 * kGiB, PressureLevel::Emergency},
        {"below 0.93 with exactly 1 GiB free", 8 * kGiB, 1 * kGiB, PressureLevel::Emergency},
        {"at 0.80 with exactly 6 GiB free", 30 * kGiB, 6 * kGiB, PressureLevel::Elevated},
        {"below 0.80 with exactly 3 GiB free", 14 * kGiB, 3 * kGiB, PressureLevel::Elevated},
        {"below 0.80 with just over 3 GiB free", 14 * kGiB, 3 * kGiB + 1, PressureLevel::Normal},
        {"available above a large total", 16 * kGiB, 20 * kGiB, PressureLevel::Normal},
        {"available above a small total", 2 * kGiB, 3 * kGiB, PressureLevel::High},
        {"both readings failed", 0, 0, PressureLevel::Emergency},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SystemMemory memory = system_memory(c.total, c.available);
        EXPECT_EQ(memory.raw_level, c.level);
        // The plain fields keep the figures as passed in, even impossible ones; the clamping shows
        // only in the effective fields.
        EXPECT_EQ(memory.total_bytes, c.total);
        EXPECT_EQ(memory.available_bytes, c.available);
        // These two together keep the unsigned subtraction behind used_bytes from wrapping:
        // available is never above the total, and used plus available gives exactly the total.
        EXPECT_LE(memory.effective_available_bytes, memory.effective_total_bytes);
        EXPECT_EQ(memory.used_bytes + memory.effective_available_bytes, memory.effective_total_bytes);
        EXPECT_GE(memory.used_fraction, 0.0);
        EXPECT_LE(memory.used_fraction, 1.0);
    }
    // A total of 0 is raised to 1 so that the fraction has a divisor. Used is then 1 - 0 = 1, and
    // 1 / 1 gives 1.0, which is why two zeros rank as Emergency.
    const SystemMemory failed = system_memory(0, 0);
    EXPECT_EQ(failed.effective_total_bytes, 1U);
    EXPECT_EQ(failed.used_fraction, 1.0);
    // The 20 GiB are cut to the 16 GiB total, so used is 16 - 16 = 0 and not a huge wrapped
    // number.
    const SystemMemory over = system_memory(16 * kGiB, 20 * kGiB);
    EXPECT_EQ(over.effective_available_bytes, 16 * kGiB);
    EXPECT_EQ(over.used_bytes, 0U);
    EXPECT_EQ(read_system_memory(*machine_with(8 * kGiB, 4 * kGiB)), system_memory(8 * kGiB, 4 * kGiB));
}

TEST(InitialMonitorState, MemoryReadingIsUnlatchedAndTotalsStayAsRead) {
    struct Case {
        const char* label;
        std::uint64_t total;
        std::uint64_t available;
    };
    const Case cases[] = {
        {"calm", 8 * kGiB, 4 * kGiB},
        {"under pressure", 16 * kGiB, 1536 * kMiB},
        {"available above total", 16 * kGiB, 20 * kGiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ServiceHome home;
        // Must be in place before the state is built, since the sampling, opening and update times
        // are all compared with kNow.
        const clock::ScopedTestClock clock(kNow);
        const app::MonitorState state =
            initial_monitor_state(config_with(false), home.store(), machine_with(c.total, c.available));
        const SystemMemory memory = system_memory(c.total, c.available);
        // The third case is calm as well: 20 GiB available of 16 is cut to 16, which leaves
        // nothing used.
        const bool calm = memory.raw_level == PressureLevel::Normal;

        // The first reading takes effect at once, without waiting for a streak. With 1.5 GiB free
        // of 16 the level is High, so an episode opens at kNow with a raw streak of 1; a calm
        // reading starts the normal streak at 1 and leaves the opening time at 0.
        EXPECT_EQ(state.pressure.episode_active, !calm);
        EXPECT_EQ(state.pressure.episode_opened_ms, calm ? 0 : kNow);
        EXPECT_EQ(state.pressure.raw_streak, calm ? 0U : 1U);
        EXPECT_EQ(state.pressure.normal_streak, calm ? 1U : 0U);
        EXPECT_EQ(state.pressure.level, memory.raw_level);
        EXPECT_EQ(state.pressure.raw_level, memory.raw_level);
        EXPECT_EQ(state.pressure.sampled_at_ms, kNow);
        EXPECT_EQ(state.pressure.used_bytes, memory.used_bytes);
        EXPECT_EQ(state.pressure.available_bytes, memory.effective_available_bytes);
        EXPECT_EQ(state.pressure.used_fraction, memory.used_fraction);
        // The state's own totals are the raw reading, unlike the pressure fields above: in the
        // third case available_ram_bytes stays 20 GiB while pressure.available_bytes is 16 GiB.
        EXPECT_EQ(state.total_ram_bytes, c.total);
        EXPECT_EQ(state.available_ram_bytes, c.available);

        EXPECT_EQ(state.updated_at_ms, kNow);
        // Nothing has been scanned yet, so storage usage is absent rather than zero, and groups
        // and their counts are empty.
        EXPECT_FALSE(state.storage_usage);
        EXPECT_TRUE(state.groups.empty());
        EXPECT_EQ(state.group_count, 0U);
        EXPECT_EQ(state.suspect_count, 0U);
        EXPECT_EQ(state.critical_count, 0U);
        EXPECT_FALSE(state.bootstrap_scan);
        EXPECT_FALSE(state.history_refining);
    }
}

// A reading that failed (no descriptor left for /proc/meminfo, or a total of 0) is no
// measurement: the state shows no reading, as before any, and the failure is logged with its cause.
TEST(InitialMonitorState, AFailedMemoryReadingGivesNoPressure) {
    const ServiceHome home;
    const clock::ScopedTestClock clock(kNow);
    auto failing = machine_with(8 * kGiB, 4 * kGiB);
    // A success first, so that the failure below starts a run of failures and is logged.
    (void)initial_monitor_state(config_with(false), home.store(), failing);
    failing->set_ram_failure(Error("Too many open files (os error 24)").context("reading /proc/meminfo"));
    const log::Capture capture("warn");
    // Three forms of failure: a reading that returns an error, both figures 0, and a total of 0
    // beside a plausible available figure.
    for (const auto& machine : {failing, machine_with(0, 0), machine_with(0, 8 * kGiB)}) {
        const app::MonitorState state = initial_monitor_state(config_with(false), home.store(), machine);
        // The zeros must not reach system_memory, which would rank them as Emergency and open an
        // episode on a machine nobody has measured.
        EXPECT_EQ(state.pressure, scoring::PressureState{});
        EXPECT_EQ(state.total_ram_bytes, 0U);
        EXPECT_EQ(state.available_ram_bytes, 0U);
        EXPECT_EQ(state.updated_at_ms, kNow);
    }
    EXPECT_NE(capture.text().find("WARN tembrix::app: memory reading failed, pressure keeps its last reading: "
                                  "reading /proc/meminfo: Too many open files (os error 24)"),
              std::string::npos)
        << capture.text();
}

TEST(InitialMonitorState, CarriesSessionsNewestActionsLiveIgnoreRulesAndAutoManage) {
    const ServiceHome home;
    const clock::ScopedTestClock clock(kNow);
    {
        // The guard lives in this block alone, so the store is unlocked again before
        // initial_monitor_state is handed it.
        const auto guard = home.store().lock();
        for (int i = 0; i < 40; ++i) {
            ActionRecord record;
            // Later entries are newer: app:0 is 40 s old and app:39 is 1 s old.
            record.timestamp_ms = kNow - 40'000 + i * 1000;
            record.app_group_key = "app:" + std::to_string(i);
            record.action = ActionKind::TryRecovery;
            record.reason = "recover";
            record.success = true;
            log_action(guard.store(), record);
        }
        const SessionStatus statuses[] = {SessionStatus::Running, SessionStatus::Completed, SessionStatus::Failed,
                                          SessionStatus::Captured};
        for (const SessionStatus status : statuses) {
            SessionRecord session;
            session.id = Uuid::new_v4();
            session.launch_time_ms = kNow - 60'000;
            session.command_line = "node server.js";
            session.command_argv = {"node", "server.js"};
            session.status = status;
            save_session(guard.store(), session);
        }
        // A rule without an end never expires. One with an end counts only while that end lies
        // after the current time, so the rule ending exactly at kNow is already over.
        save_ignore_rule(guard.store(), {"permanent", std::nullopt});
        save_ignore_rule(guard.store(), {"ended an hour ago", kNow - 3'600'000});
        save_ignore_rule(guard.store(), {"ends exactly now", kNow});
        save_ignore_rule(guard.store(), {"ends in a minute", kNow + 60'000});
    }

    const app::MonitorState state =
        initial_monitor_state(config_with(true), home.store(), machine_with(8 * kGiB, 4 * kGiB));

    // 40 actions were logged and the newest 25 are kept, newest first: app:39 down to app:15,
    // since 39 - 24 = 15.
    ASSERT_EQ(state.latest_actions.size(), 25U);
    EXPECT_EQ(state.latest_actions.front().app_group_key, "app:39");
    EXPECT_EQ(state.latest_actions.back().app_group_key, "app:15");
    EXPECT_EQ(state.active_sessions.size(), 4U) << "every session counts, whatever its status";
    for (const auto& active : state.active_sessions) EXPECT_FALSE(active.score);
    EXPECT_EQ(state.ignored_keys, (std::vector<std::string>{"permanent", "ends in a minute"}));
    EXPECT_TRUE(state.auto_manage_enabled);
}

// The steps are traced for debugging only: a normal start says nothing about them.
TEST(InitialMonitorState, TracesEachStepInOrderAtDebugOnly) {
    const ServiceHome home;
    {
        // The inner block ends this capture before the debug one starts, so the two levels are
        // checked apart.
        const log::Capture capture("info");
        (void)initial_monitor_state(config_with(false), home.store(), machine_with(8 * kGiB, 4 * kGiB));
        EXPECT_EQ(capture.text(), "");
    }
    const log::Capture capture("debug");
    (void)initial_monitor_state(config_with(false), home.store(), machine_with(8 * kGiB, 4 * kGiB));
    const std::string text = capture.text();
    // Each search starts where the previous line was found, so a line that was logged too early is
    // not found and fails the test, just as a missing one does.
    std::size_t at = 0;
    for (const char* line : {"calling total_ram_bytes...", "calling available_ram_bytes...", "loading sessions...",
                             "loading recent actions...", "loading ignore rules...", "getting auto_manage_enabled...",
                             "initial snapshot components built"}) {
        const auto found = text.find(std::string("DEBUG tembrix::app: ") + line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << text;
        at = found;
    }
}

// Each list is loaded on its own: losing two tables empties those two lists and leaves the
// actions, the memory figures and the flag intact.
TEST(InitialMonitorState, AStoreThatCannotBeReadGivesEmptyListsNotAFailure) {
    const ServiceHome home;
    {
        const auto guard = home.store().lock();
        ActionRecord record;
        record.timestamp_ms = kNow;
        record.app_group_key = "kept";
        log_action(guard.store(), record);
        // Goes straight to the connection, because the damage needed here is a dropped table and a
        // row with wrongly typed columns.
        guard.store().with_connection([](SQLite::Database& db) {
            db.exec("DROP TABLE sessions");
            db.exec("DROP TABLE ignore_rules");
            // A row whose columns hold the wrong types is skipped, the others stay.
            db.exec("INSERT INTO action_log (timestamp_ms, app_group_key, action, reason, success) "
                    "VALUES ('soon', 7, 'x', 'y', 'z')");
        });
    }
    const log::Capture capture("warn");
    const app::MonitorState state =
        initial_monitor_state(config_with(true), home.store(), machine_with(8 * kGiB, 4 * kGiB));
    EXPECT_TRUE(state.active_sessions.empty());
    EXPECT_TRUE(state.ignored_keys.empty());
    ASSERT_EQ(state.latest_actions.size(), 1U);
    EXPECT_EQ(state.latest_actions.front().app_group_key, "kept");
    EXPECT_TRUE(state.auto_manage_enabled);
    EXPECT_EQ(state.total_ram_bytes, 8 * kGiB);
    // An empty list alone would look like an empty history, so each failed load must also leave a
    // warning that names it.
    const std::string warnings = capture.text();
    EXPECT_NE(warnings.find("load_sessions"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("load_ignore_rules"), std::string::npos) << warnings;
}

}  // namespace
}  // namespace tembrix::service
