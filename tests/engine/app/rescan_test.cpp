/*
 * Checks two functions against a scripted machine: rescan_monitor_state, which turns one fresh
 * sampling pass plus the store's records into a MonitorState, and inject_smoke_targets, which
 * returns a copy of the held state with groups named by environment variables put in front. The
 * rescan tests freeze the clock, build a context from a temporary service home and a fake
 * platform, then change processes between calls and compare the results. A rescan does not write
 * its result back, so a test that needs earlier findings assigns context.monitor->state itself or
 * sends a state on update_rx. The smoke target tests need no store and work on a bare
 * SharedMonitorState.
 */
#include "app/rescan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "platform/fake_platform.hpp"
#include "scoring/pressure.hpp"
#include "service_state_fixture.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"

namespace tembrix::app {
namespace {

using testing::ScopedEnv;
using testing::ServiceHome;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// The frozen time in milliseconds. Because the clock stands still, timestamps in a result can be
// compared for equality instead of within a tolerance.
constexpr std::int64_t kNow = 1'700'000'000'000;

// The footprints differ, so sorting by size has a single right answer: alpha, beta, gamma. With 12
// of 16 GiB available, pressure reads Normal unless a test changes it. The shared pointer lets a
// test go on altering the machine after a context has been given it.
std::shared_ptr<platform::FakePlatform> fake_machine() {
    auto fake = std::make_shared<platform::FakePlatform>();
    fake->set_ram(16 * kGiB, 12 * kGiB);
    fake->set_process(101, fake->make_process("alpha", 300 * kMiB));
    fake->set_process(202, fake->make_process("beta", 200 * kMiB));
    fake->set_process(303, fake->make_process("gamma", 100 * kMiB));
    return fake;
}

// Finds a group by a pid the test scripted, since the keys are worked out by the code under test.
// The result points into state.groups, so the state must be a named object that outlives it; with
// a temporary the reference would dangle. A missing pid throws, which fails the test at once.
const AppGroup& group_of(const MonitorState& state, std::int32_t pid) {
    const auto it = std::ranges::find_if(state.groups, [&](const AppGroup& g) {
        return std::ranges::find(g.pids, pid) != g.pids.end();
    });
    if (it == state.groups.end()) throw std::runtime_error("no group holds the pid");
    return *it;
}

TEST(RescanMonitorState, ScoresOnePassAndAppliesIgnoreRulesSessionsAndOutcomes) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    auto fake = fake_machine();
    TembrixConfig config;
    // Every group scores at least 0, so every group lands at the top verdict: the counts then
    // show which groups the ignore rules hide.
    config.suspect_threshold = 0;
    config.probable_threshold = 0;
    config.critical_threshold = 0;
    config.auto_manage_enabled = true;
    const BackendContext context = home.context(config, fake);

    // This first rescan is needed to learn the group keys, because ignore rules and action records
    // are stored by key and not by pid.
    const MonitorState first = rescan_monitor_state(context);
    ASSERT_EQ(first.groups.size(), 3u);
    const std::string alpha = group_of(first, 101).key;
    const std::string beta = group_of(first, 202).key;
    const std::string gamma = group_of(first, 303).key;

    const Uuid live_session = Uuid::new_v4();
    const Uuid dead_session = Uuid::new_v4();
    {
        // The guard is confined to this block so that the store is unlocked again before the next
        // rescan, which has to read the same records.
        const auto guard = home.store().lock();
        // A rule without an end time stays in force, so alpha must be hidden from the counts.
        // Beta's rule ended one millisecond before the frozen time and must have no effect.
        save_ignore_rule(guard.store(), {alpha, std::nullopt});
        save_ignore_rule(guard.store(), {beta, kNow - 1});  // expired
        // Launched when its root process, like every scripted one, started: at time 0.
        save_session(guard.store(), SessionRecord{.id = live_session, .root_pid = 303, .launch_time_ms = 0,
                                                  .command_line = "/opt/gamma --serve",
                                                  .command_argv = {"/opt/gamma", "--serve"},
                                                  .env_flags = {"TEMBRIX_SESSION_ID=x"}, .artifact_dir = "",
                                                  .status = SessionStatus::Running});
        // No process 999 was scripted, so this session is marked Running in the store while its
        // root process does not exist. The rescan has to notice that and close it.
        save_session(guard.store(), SessionRecord{.id = dead_session, .root_pid = 999, .launch_time_ms = kNow - 5000,
                                                  .command_line = "/opt/gone", .command_argv = {"/opt/gone"},
                                                  .env_flags = {}, .artifact_dir = "",
                                                  .status = SessionStatus::Running});
        // A successful action that has no measured outcome yet. The rescan is expected to fill in
        // the footprint and pressure level seen after it.
        ActionRecord pending;
        pending.timestamp_ms = kNow - 1000;
        pending.app_group_key = alpha;
        pending.pid = 101;  // still running: the program the recovery was aimed at
        pending.action = ActionKind::TryRecovery;
        pending.success = true;
        pending.reason = "attempt graceful recovery";
        log_action(guard.store(), pending);
    }

    const MonitorState state = rescan_monitor_state(context);
    EXPECT_EQ(fake->pass_count(), 2u) << "each rescan samples once with a sampler of its own";

    ASSERT_EQ(state.group_count, 3u);
    // Alpha is ignored and still comes first: an ignore rule takes a group out of the counts, not
    // out of the list.
    EXPECT_EQ(state.groups[0].key, alpha) << "largest footprint first";
    for (const AppGroup& group : state.groups) {
        EXPECT_EQ(group.score.verdict, Verdict::CriticalRunaway) << group.key;
        EXPECT_EQ(group.slope_1m, 0.0) << "one reading per process carries no growth";
    }
    EXPECT_EQ(state.ignored_keys, std::vector<std::string>{alpha});
    // All three groups are at the critical verdict and alpha is ignored, which leaves beta and
    // gamma: 3 - 1 = 2. A critical group counts as a suspect too, so both counts are 2.
    EXPECT_EQ(state.suspect_count, 2u);
    EXPECT_EQ(state.critical_count, 2u);
    EXPECT_TRUE(state.auto_manage_enabled);
    EXPECT_FALSE(state.bootstrap_scan || state.history_refining);
    EXPECT_EQ(state.updated_at_ms, kNow);
    EXPECT_TRUE(state.storage_usage.has_value());

    ASSERT_EQ(state.active_sessions.size(), 1u);
    EXPECT_EQ(state.active_sessions[0].session.id, live_session);
    // Process 303 is the root of the live session, so gamma's group can be launched again with
    // that session's recorded arguments, the program path included as the first one.
    ASSERT_TRUE(group_of(state, 303).launch_command);
    EXPECT_EQ(group_of(state, 303).launch_command->args, (std::vector<std::string>{"/opt/gamma", "--serve"}));
    {
        // Reads the store again to show that the dead session was closed there as well, and not
        // merely left out of the returned state.
        const auto guard = home.store().lock();
        const auto running = load_running_sessions(guard.store());
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0].id, live_session);
    }

    ASSERT_EQ(state.latest_actions.size(), 1u);
    // The outcome is what this rescan measured for the action's group: alpha's 300 MiB, under the
    // Normal pressure of a machine with 12 of 16 GiB available.
    EXPECT_EQ(state.latest_actions[0].post_footprint_bytes, 300 * kMiB);
    EXPECT_EQ(state.latest_actions[0].post_pressure_level, PressureLevel::Normal);

    EXPECT_EQ(copy_monitor_state(*context.monitor).updated_at_ms, 0) << "the rescan leaves the held state alone";
}

// Each case gives a new fake machine one memory reading and checks the whole pressure record made
// from it. The level must equal the raw level straight away, without waiting for a run of equal
// readings.
TEST(RescanMonitorState, PressureIsOneUnlatchedReading) {
    struct Case {
        std::string name;
        std::uint64_t total;
        std::uint64_t available;
        PressureLevel level;
        std::uint64_t used;
        // Expected value of pressure.available_bytes, kept apart from the raw reading that
        // available_ram_bytes must repeat. The two are equal in both cases here.
        std::uint64_t available_clamped;
    };
    // In the second case 1536 MiB of 16384 MiB is available, about 9.4 percent, which is High. The
    // used bytes are the rest: 16384 - 1536 = 14848 MiB.
    const std::vector<Case> cases{
        {"plenty free", 16 * kGiB, 12 * kGiB, PressureLevel::Normal, 4 * kGiB, 12 * kGiB},
        {"little free", 16 * kGiB, 1536 * kMiB, PressureLevel::High, 16 * kGiB - 1536 * kMiB, 1536 * kMiB},
    };
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = fake_machine();
        fake->set_ram(c.total, c.available);
        const MonitorState state = rescan_monitor_state(home.context({}, fake));
        const bool calm = c.level == PressureLevel::Normal;
        EXPECT_EQ(state.pressure.level, c.level);
        EXPECT_EQ(state.pressure.raw_level, c.level);
        // One High reading opens an episode at once, stamped with the frozen time. A Normal
        // reading opens none, so its opening time stays 0.
        EXPECT_EQ(state.pressure.episode_active, !calm);
        EXPECT_EQ(state.pressure.episode_opened_ms, calm ? 0 : kNow);
        // A single reading can bring a streak to 1 at most, and it feeds just one of the two: the
        // raw streak when pressure is High, the normal streak when it is calm.
        EXPECT_EQ(state.pressure.raw_streak, calm ? 0u : 1u);
        EXPECT_EQ(state.pressure.normal_streak, calm ? 1u : 0u);
        EXPECT_EQ(state.pressure.used_bytes, c.used);
        EXPECT_EQ(state.pressure.available_bytes, c.available_clamped);
        EXPECT_EQ(state.pressure.sampled_at_ms, kNow);
        EXPECT_EQ(state.total_ram_bytes, c.total);
        EXPECT_EQ(state.available_ram_bytes, c.available);
    }
}

// A memory reading that fails measures nothing: the held pressure and totals stay, and with none
// held the state shows no reading, never an emergency.
TEST(RescanMonitorState, AFailedMemoryReadingKeepsTheHeldPressure) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    for (const bool held_reading : {true, false}) {
        SCOPED_TRACE(held_reading ? "a reading held" : "nothing read yet");
        auto fake = fake_machine();
        const BackendContext context = home.context({}, fake);
        // Left at its defaults in the second round, which stands for a service that has not read
        // memory yet.
        MonitorState held;
        if (held_reading) {
            // The held reading is High and dated five seconds before the frozen time, while the
            // scripted machine starts with 12 GiB available. A rescan that replaced or restamped
            // it would therefore show up in the equality checks below.
            held.pressure = scoring::latch_pressure_reading({}, 16 * kGiB, 1536 * kMiB, kNow - 5000);
            held.total_ram_bytes = 16 * kGiB;
            held.available_ram_bytes = 1536 * kMiB;
        }
        context.monitor->state = held;
        for (const char* cause : {"reading /proc/meminfo: Too many open files (os error 24)",
                                  "the machine's memory could not be read"}) {
            // The text chooses how the reading fails: the first cause makes the platform return an
            // error, the second makes it succeed with a total of zero bytes.
            if (std::string_view(cause).starts_with("reading")) {
                fake->set_ram_failure(Error(cause));
            } else {
                // The error scripted in the round before is cleared first; otherwise the platform
                // would go on failing and the zero total would not be tested.
                fake->set_ram_failure(std::nullopt);
                fake->set_ram(0, 8 * kGiB);  // no machine has no memory: a failed reading too
            }
            const MonitorState state = rescan_monitor_state(context);
            EXPECT_EQ(state.pressure, held.pressure) << cause;
            EXPECT_EQ(state.total_ram_bytes, held.total_ram_bytes) << cause;
            EXPECT_EQ(state.available_ram_bytes, held.available_ram_bytes) << cause;
            // Guards against the wrong default on each side: a held High must not relax to Normal,
            // and a total of zero with nothing held must not be taken for a machine that has run
            // out of memory.
            EXPECT_NE(state.pressure.level, held_reading ? PressureLevel::Normal : PressureLevel::Emergency) << cause;
        }
    }
}

// After an action the rescan reads every process once, which shows no trend. The families that
// still run keep the collector's findings (the newest state waiting on the channel included);
// the rescan gives members and footprints, drops what ended, and scores a family whose
// processes are all new (a restarted program) from its one reading.
TEST(RescanMonitorState, FamiliesStillRunningKeepTheCollectorsFindings) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    auto fake = fake_machine();
    const BackendContext context = home.context({}, fake);
    // The collector's state starts as a real rescan, so its keys and pids match the scripted
    // processes. The findings written into it below are ones a single pass could not produce, such
    // as slopes other than 0.
    MonitorState collector = rescan_monitor_state(context);
    ASSERT_EQ(collector.groups.size(), 3u);
    const std::string alpha = group_of(collector, 101).key;
    const std::string beta = group_of(collector, 202).key;
    const std::string gamma = group_of(collector, 303).key;
    for (AppGroup& group : collector.groups) {
        // Gamma keeps its plain score because its process is about to end, so there is no finding
        // to carry over.
        if (group.key == gamma) continue;
        group.score.score = 80;
        group.score.verdict = Verdict::ProbableLeak;
        group.score.reasons = {"grew steadily"};
        group.slope_1m = 40.0;
        group.slope_5m = 35.0;
        group.trend_span_ms = 300'000;
        group.age_secs = 600.0;
    }
    collector.suspect_count = 2;
    // Programs the collector saw end on their own: one long gone, and beta's, which runs again.
    collector.ended_keys = {"/usr/bin/ended-earlier", beta};
    context.monitor->state = collector;
    // A newer tick waits on the channel: its finding for alpha is the one kept.
    MonitorState newer = collector;
    for (AppGroup& group : newer.groups) {
        if (group.key == alpha) group.score.score = 88;
    }
    // The copy still has the held state's sampling time, so it gets one of its own to count as a
    // separate tick.
    newer.sampled_at = clock::Monotonic::now();
    // Nothing in the test receives this state. Alpha's 88 further down can only come from the
    // rescan looking at what waits on the channel.
    ASSERT_EQ(context.update_rx->try_send(std::move(newer)), SendResult::Sent);

    // The action: beta's program was restarted (a new process of the same family), gamma's ended
    // and alpha grew on.
    fake->remove_process(202);
    // The same name under a new pid gives the same group key, but none of the processes that the
    // held findings were based on.
    fake->set_process(404, fake->make_process("beta", 20 * kMiB));
    fake->remove_process(303);
    fake->set_footprint(101, 420 * kMiB);

    const MonitorState after = rescan_monitor_state(context);
    ASSERT_EQ(after.groups.size(), 2u);
    const AppGroup& kept = group_of(after, 101);
    EXPECT_EQ(kept.key, alpha);
    // The score is 88 from the waiting state, not 80 from the held one. Verdict, reasons, slopes,
    // trend span and age come along with it.
    EXPECT_EQ(kept.score.score, 88u);
    EXPECT_EQ(kept.score.verdict, Verdict::ProbableLeak);
    EXPECT_EQ(kept.score.reasons, std::vector<std::string>{"grew steadily"});
    EXPECT_DOUBLE_EQ(kept.slope_1m, 40.0);
    EXPECT_DOUBLE_EQ(kept.slope_5m, 35.0);
    EXPECT_EQ(kept.trend_span_ms, 300'000);
    EXPECT_DOUBLE_EQ(kept.age_secs, 600.0);
    // Only the trend findings are carried over. The footprint is the fresh reading of 420 MiB, not
    // the 300 MiB the collector had.
    EXPECT_EQ(kept.footprint_bytes, 420 * kMiB);

    const AppGroup& restarted = group_of(after, 404);
    EXPECT_EQ(restarted.key, beta);
    EXPECT_EQ(restarted.pids, std::vector<std::int32_t>{404});
    EXPECT_EQ(restarted.footprint_bytes, 20 * kMiB);
    // The ProbableLeak verdict was earned by process 202, which is gone. Carrying it over would
    // blame the restarted program for its predecessor's growth.
    EXPECT_NE(restarted.score.verdict, Verdict::ProbableLeak);
    EXPECT_FALSE(std::ranges::any_of(after.groups, [&](const AppGroup& g) { return g.key == gamma; }));
    // Counted afresh and not copied from the held 2: alpha is still a suspect, beta was scored
    // anew and gamma is gone.
    EXPECT_EQ(after.suspect_count, 1u);
    // The rescan has no pass before it to tell an ending by: gamma, gone with its process, has
    // ended; the held ending stays; beta runs again and is no longer ended.
    std::vector<std::string> ended{"/usr/bin/ended-earlier", gamma};
    // The result is compared in sorted order. Sorting here saves the test from assuming where
    // gamma's key falls.
    std::ranges::sort(ended);
    EXPECT_EQ(after.ended_keys, ended);
}

// The reply to an action names a program ended only once no process of it runs. Beta runs two
// copies: one ends, then the other shrinks below the footprint floor, where a fresh reading
// passes it over, and only its end ends beta. Alpha and gamma are restarted with new processes
// far below the floor: alpha's named by the action not yet recorded, gamma's by a recorded one.
TEST(RescanMonitorState, AProgramIsListedEndedOnlyOnceNoProcessOfItRuns) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    auto fake = fake_machine();
    // A second copy of beta with a footprint large enough to be sampled. It joins the group of
    // process 202, which the assertion on its key confirms.
    fake->set_process(203, fake->make_process("beta", 150 * kMiB));
    const BackendContext context = home.context({}, fake);
    const MonitorState first = rescan_monitor_state(context);
    const std::string alpha = group_of(first, 101).key;
    const std::string beta = group_of(first, 202).key;
    const std::string gamma = group_of(first, 303).key;
    ASSERT_EQ(group_of(first, 203).key, beta);
    // The rescan can only tell that a program ended by comparing with what was held, so the first
    // result is put in place before the processes change.
    context.monitor->state = first;
    const auto is_ended = [](const MonitorState& state, const std::string& key) {
        return std::ranges::find(state.ended_keys, key) != state.ended_keys.end();
    };

    fake->remove_process(202);
    fake->remove_process(101);
    fake->set_process(505, fake->make_process("alpha", kMiB));
    fake->remove_process(303);
    fake->set_process(606, fake->make_process("gamma", kMiB));
    {
        const auto guard = home.store().lock();
        // Gamma's new process is too small for an ordinary reading to pick up, so the rescan has
        // to learn of it from this record. It is named by pid and start time together; scripted
        // processes start at 0.
        ASSERT_TRUE(log_action(guard.store(), ActionRecord{.timestamp_ms = kNow - 1000,
                                                           .app_group_key = gamma,
                                                           .action = ActionKind::RestartApp,
                                                           .reason = "user",
                                                           .success = true,
                                                           .started = {{.pid = 606, .start_time_us = 0}}}));
    }
    // Alpha's restart is not in the log, so its new process is handed to the rescan directly.
    const std::vector<platform::ProcessIdentity> started{{.pid = 505, .start_time_us = 0}};
    const MonitorState after = rescan_monitor_state(context, started);
    // Beta is still held up by process 203 at 150 MiB. Alpha and gamma have groups at 1 MiB only
    // because an action named their new processes.
    EXPECT_EQ(group_of(after, 203).key, beta);
    EXPECT_EQ(group_of(after, 505).key, alpha);
    EXPECT_EQ(group_of(after, 606).key, gamma);
    EXPECT_TRUE(after.ended_keys.empty());

    // The collector still holds beta's other copy, which the rescan's fresh reading passes over.
    context.monitor->state = after;
    // At 5 MiB the copy falls below the floor, so beta has no group in the next result. It must
    // still not be listed as ended, because process 203 is running.
    fake->set_footprint(203, 5 * kMiB);
    const MonitorState shrunk = rescan_monitor_state(context, started);
    EXPECT_FALSE(std::ranges::any_of(shrunk.groups, [&](const AppGroup& g) { return g.key == beta; }));
    EXPECT_FALSE(is_ended(shrunk, beta));
    fake->remove_process(203);
    // The held state still lists beta with process 203. With that process gone too, no copy is
    // left and beta counts as ended.
    EXPECT_TRUE(is_ended(rescan_monitor_state(context, started), beta));
}

// Each row sets some variables, injects the targets into a state with one real group, and checks
// the groups placed ahead of it. Rows that name no usable process must leave the copy with the
// real group alone.
TEST(SmokeTargets, GroupsFromTheEnvironment) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::vector<std::string> keys;  // expected keys ahead of the real group, in order
        std::vector<std::string> names;
        // Stays empty in rows that expect no restart group, since only that group has a launch
        // command to compare.
        std::optional<std::vector<std::string>> restart_argv;
        std::vector<std::string> restart_env;
    };
    const std::string recovery(kRecoverySmokeKey);
    const std::string restart(kRestartSmokeKey);
    const std::vector<Case> cases{
        {"nothing set", {}, {}, {}, std::nullopt, {}},
        {"recovery target with its name",
         {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", "501"}, {"TEMBRIX_UI_RECOVERY_SMOKE_NAME", "Disposable"}},
         {recovery}, {"Disposable"}, std::nullopt, {}},
        {"a leading plus and an empty name",
         {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", "+501"}, {"TEMBRIX_UI_RECOVERY_SMOKE_NAME", ""}},
         {recovery}, {"Recovery Smoke Target"}, std::nullopt, {}},
        {"a pid that has exited", {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", "777"}}, {}, {}, std::nullopt, {}},
        {"a pid of another user", {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", "666"}}, {}, {}, std::nullopt, {}},
        // kill(0, 0) and kill(-1, 0) address process groups; they never name a target.
        {"pid zero", {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", "0"}}, {}, {}, std::nullopt, {}},
        {"pid minus one", {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", "-1"}}, {}, {}, std::nullopt, {}},
        {"restart target with pid and executable only",
         {{"TEMBRIX_UI_RESTART_SMOKE_PID", "502"}, {"TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", "/opt/smoke/run"}},
         {restart}, {"Restart Smoke Target"}, std::vector<std::string>{"/opt/smoke/run"}, {}},
        {"restart target with arguments and environment",
         {{"TEMBRIX_UI_RESTART_SMOKE_PID", "502"},
          {"TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", "/opt/smoke/run"},
          {"TEMBRIX_UI_RESTART_SMOKE_ARGV", R"(["/opt/smoke/run","--hold"])"},
          {"TEMBRIX_UI_RESTART_SMOKE_ENV_FLAGS", R"(["TEMBRIX_SMOKE=1"])"},
          {"TEMBRIX_UI_RESTART_SMOKE_NAME", "Relauncher"}},
         {restart}, {"Relauncher"}, std::vector<std::string>{"/opt/smoke/run", "--hold"}, {"TEMBRIX_SMOKE=1"}},
        {"malformed and empty lists fall back",
         {{"TEMBRIX_UI_RESTART_SMOKE_PID", "502"},
          {"TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", "/opt/smoke/run"},
          {"TEMBRIX_UI_RESTART_SMOKE_ARGV", "[]"},
          {"TEMBRIX_UI_RESTART_SMOKE_ENV_FLAGS", "[1,2]"}},
         {restart}, {"Restart Smoke Target"}, std::vector<std::string>{"/opt/smoke/run"}, {}},
        {"restart pid without an executable",
         {{"TEMBRIX_UI_RESTART_SMOKE_PID", "502"}}, {}, {}, std::nullopt, {}},
        {"both: restart first",
         {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", "501"},
          {"TEMBRIX_UI_RESTART_SMOKE_PID", "502"},
          {"TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", "/opt/smoke/run"}},
         {restart, recovery}, {"Restart Smoke Target", "Recovery Smoke Target"},
         std::vector<std::string>{"/opt/smoke/run"}, {}},
    };

    // Every variable the rows use is listed, so each row can start with all of them unset,
    // whatever the surrounding environment or the previous row had.
    const std::vector<std::string> all_vars{
        "TEMBRIX_UI_RECOVERY_SMOKE_PID",  "TEMBRIX_UI_RECOVERY_SMOKE_NAME",       "TEMBRIX_UI_RESTART_SMOKE_PID",
        "TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", "TEMBRIX_UI_RESTART_SMOKE_ARGV", "TEMBRIX_UI_RESTART_SMOKE_ENV_FLAGS",
        "TEMBRIX_UI_RESTART_SMOKE_NAME"};

    platform::FakePlatform fake;
    fake.set_process(501, fake.make_process("recovery-target", kMiB));
    fake.set_process(502, fake.make_process("restart-target", kMiB));
    auto foreign = fake.make_process("foreign", kMiB);
    // Process 666 exists but has a different user id, so its row shows that being alive is not
    // enough to become a target. Pid 777 is never scripted and stands for an exited process.
    foreign.bsd->uid = platform::FakePlatform::kDefaultUid + 1;
    fake.set_process(666, foreign);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const std::string& var : all_vars) env.push_back(std::make_unique<ScopedEnv>(var, std::nullopt));
        // The row's own values must come after the clearing loop, or they would be unset again.
        // The vector keeps all of them in force until the end of the iteration.
        for (const auto& [var, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(var, value));

        SharedMonitorState monitor;
        AppGroup real;
        real.key = "real.group";
        monitor.state.groups = {real};
        monitor.state.group_count = 1;
        // The counts deliberately do not match the single group. That way the checks at the end
        // show which count the injection raises and which it passes through unchanged.
        monitor.state.suspect_count = 4;
        monitor.state.critical_count = 2;

        const MonitorState copy = inject_smoke_targets(monitor, fake);
        // A caller that skips the copy when no target is named must never miss one that is added.
        if (!c.keys.empty()) {
            EXPECT_TRUE(smoke_targets_named());
        }
        // Rows that set variables but yield no target, such as pid 777, are held to neither
        // answer.
        if (c.env.empty()) {
            EXPECT_FALSE(smoke_targets_named());
        }
        ASSERT_EQ(copy.groups.size(), c.keys.size() + 1);
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const AppGroup& g = copy.groups[i];
            EXPECT_EQ(g.key, c.keys[i]);
            EXPECT_EQ(g.display_name, c.names[i]);
            // The finding is fixed and not measured: each target reports 256 MiB although its
            // scripted process has 1 MiB. That puts it 64 MiB above its made-up baseline of 192
            // MiB.
            EXPECT_EQ(g.score.score, 78u);
            EXPECT_EQ(g.score.verdict, Verdict::ProbableLeak);
            EXPECT_EQ(g.score.confidence, Confidence::High);
            EXPECT_EQ(g.footprint_bytes, 256 * kMiB);
            EXPECT_EQ(g.background_count, 1u);
            ASSERT_TRUE(g.baseline_hit);
            EXPECT_EQ(g.baseline_hit->p90_footprint_bytes, 192 * kMiB);
            EXPECT_TRUE(g.baseline_hit->enough_history);
            ASSERT_EQ(g.score.reasons.size(), 1u);
            if (g.key == restart) {
                EXPECT_EQ(g.score.reasons[0], "Controlled smoke target for installed restart verification.");
                EXPECT_EQ(g.lead_pid, 502);
                EXPECT_EQ(g.executable_path, "/opt/smoke/run");
                ASSERT_TRUE(g.launch_command);
                EXPECT_EQ(g.launch_command->executable, "/opt/smoke/run");
                // Without an argument list, or with an empty one, the arguments are just the
                // executable. Environment flags that are not strings, as in [1,2], give an empty
                // list.
                EXPECT_EQ(g.launch_command->args, c.restart_argv);
                EXPECT_EQ(g.launch_command->env_flags, c.restart_env);
            } else {
                EXPECT_EQ(g.score.reasons[0], "Controlled smoke target for installed recovery verification.");
                EXPECT_EQ(g.lead_pid, 501);
                // A recovery target needs only a live process, so it has neither a path nor a
                // command to start it again.
                EXPECT_FALSE(g.executable_path || g.launch_command);
            }
        }
        EXPECT_EQ(copy.groups.back().key, "real.group");
        // Only the suspect count grows. In the row with both targets it becomes 4 + 2 = 6, while
        // group_count stays at 1 although the copy holds three groups.
        EXPECT_EQ(copy.suspect_count, 4 + c.keys.size());
        EXPECT_EQ(copy.group_count, 1u);
        EXPECT_EQ(copy.critical_count, 2u);
        EXPECT_EQ(monitor.state.groups.size(), 1u) << "the held state never holds smoke groups";
    }
}

// The variable stays set throughout while the process comes and goes, which shows that each call
// checks the process anew and remembers nothing from the call before.
TEST(SmokeTargets, FollowTheProcessAndAreNeverDoubled) {
    const ScopedEnv pid("TEMBRIX_UI_RECOVERY_SMOKE_PID", "501");
    platform::FakePlatform fake;
    SharedMonitorState monitor;

    EXPECT_TRUE(inject_smoke_targets(monitor, fake).groups.empty()) << "not running yet";
    fake.set_process(501, fake.make_process("target", kMiB));
    EXPECT_EQ(inject_smoke_targets(monitor, fake).groups.size(), 1u);
    fake.remove_process(501);
    EXPECT_TRUE(inject_smoke_targets(monitor, fake).groups.empty());
    fake.set_process(501, fake.make_process("target", kMiB));
    EXPECT_EQ(inject_smoke_targets(monitor, fake).groups.size(), 1u) << "the same pid alive again";

    AppGroup present;
    present.key = std::string(kRecoverySmokeKey);
    // Process 501 is alive at this point, so only the key already in the list can stop a second
    // group from being added. The suspect count must then stay at 0 as well.
    monitor.state.groups = {present};
    const MonitorState copy = inject_smoke_targets(monitor, fake);
    EXPECT_EQ(copy.groups.size(), 1u);
    EXPECT_EQ(copy.suspect_count, 0u);
}

}  // namespace
}  // namespace tembrix::app
