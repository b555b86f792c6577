/*
 * Tests the two things a high-memory tick may do by itself: save a snapshot of a large process
 * group, and end a group whose score stays critical. A shared fixture opens a store in a temporary
 * home and fills the config and pressure, which tick() bundles with a given time. Tests pass that
 * bundle, one or more groups and the fixture's state_ to the code under test, then look at sent
 * signals, stored records, log text and files on disk. state_ carries waits and pending kills from
 * tick to tick, so table-driven tests that act on it clear it before each case.
 */
#include "app/pressure_evidence.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "artifacts/metadata_json.hpp"
#include "common/log.hpp"
#include "engine/artifacts/evidence_fixture.hpp"
#include "platform/fake_platform.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::app {
namespace {

using artifacts::testing::GrowChild;
using artifacts::testing::read_text;
using artifacts::testing::scripted_tools;
using artifacts::testing::TempHome;
using artifacts::testing::write_script;
using artifacts::testing::write_text;
using platform::FakePlatform;
using platform::Pid;
using platform::SentSignal;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// Base time for the ticks, in milliseconds. Tests add offsets to it instead of sleeping, so holds
// and waits can be checked to the millisecond.
constexpr std::int64_t kT0 = 1700000000000;
// Both pids lie far above the small ones used for ordinary groups, so a group holds the engine or
// its app only where a case puts it there.
constexpr Pid kEnginePid = 900000;
constexpr Pid kAppPid = 900001;

// The default score of 95 is above the critical threshold, which the tests below show to be 85, so
// a group is critical unless a test says otherwise. The lead pid, identities, archetype and own
// flag are left as AppGroup sets them; tests that depend on them fill them in afterwards.
AppGroup group_of(std::string key, std::vector<Pid> pids, std::uint64_t footprint, std::uint32_t score = 95,
                  double slope_15m = 0.0) {
    AppGroup group;
    group.key = std::move(key);
    group.pids = std::move(pids);
    group.footprint_bytes = footprint;
    group.score.score = score;
    group.slope_15m = slope_15m;
    return group;
}

// The tray app's group, as the grouping pass marks a group of Tembrix's own processes.
AppGroup own_group_of(std::string key, std::vector<Pid> pids, std::uint64_t footprint, std::uint32_t score = 95) {
    AppGroup group = group_of(std::move(key), std::move(pids), footprint, score);
    group.own = true;
    return group;
}

// The error_code overload yields an empty range when the directory can't be opened, so a home
// without snapshots counts as zero instead of throwing. Directory order is unspecified, hence
// tests read dirs[0] only after checking that there is exactly one entry.
std::vector<fs::path> snapshot_dirs() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(artifacts::snapshots_dir(), ec)) dirs.push_back(entry.path());
    return dirs;
}

// Fixture for both features. GoogleTest builds a new object for each test, so nothing in it leaks
// from one test to the next, but the cases looped over inside one test do share the store, the
// fake platform and the files on disk.
class AutomaticActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_data_dirs());
        auto opened = open_store();
        // A fatal failure in SetUp keeps the test body from running, so store_ holds a value
        // wherever tick() and the helpers dereference it.
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_.emplace(std::move(*opened));
        const fs::path scripts = home_.path() / "tools";
        fs::create_directories(scripts);
        tools_ = scripted_tools(write_script(scripts, "vmmap", "printf 'vmmap %s' \"$1\""),
                                write_script(scripts, "leaks", "printf 'leaks %s' \"$1\""));
        config_.auto_manage_enabled = true;
        // With both delays at zero, the first critical tick sends SIGTERM and the next one may
        // already send SIGKILL. Tests that check the timing set their own values.
        config_.critical_hold_secs = 0;
        config_.termination_grace_secs = 0;
        // High with a streak of two is the weakest reading that still permits a capture, so tests
        // that don't touch the pressure are past that gate.
        pressure_.level = PressureLevel::High;
        pressure_.raw_level = PressureLevel::High;
        pressure_.raw_streak = 2;
        // An arbitrary but recognisable number, which the capture's log line must repeat.
        pressure_.available_bytes = 123456789;
    }

    // Builds a new bundle on each call, so change config_ or pressure_ first and call this
    // afterwards. Only the engine's pid is given as its own; a group with the app's pid is
    // therefore recognised by its own flag, not by the pid.
    [[nodiscard]] AutomaticActionTick tick(std::int64_t now_ms, std::uint64_t total_ram = 16 * kGiB) {
        return AutomaticActionTick{.config = config_,
                                   .pressure = pressure_,
                                   .now_ms = now_ms,
                                   .total_ram_bytes = total_ram,
                                   .store = *store_,
                                   .platform = fake_,
                                   .own = {.engine_pid = kEnginePid},
                                   .tools = tools_};
    }

    // A process of the engine's user that survives SIGTERM, so that escalation can follow.
    void add_stubborn(Pid pid) {
        auto process = fake_.make_process("worker", 512 * kMiB);
        process.ignores_term = true;
        fake_.set_process(pid, process);
    }

    // Returns the newest action first, so a test that compares with the order of events has to
    // reverse the list. The guard has to stay alive while its store is read.
    [[nodiscard]] std::vector<ActionRecord> logged_actions() {
        const auto guard = store_->lock();
        return recent_actions(guard.store(), 1000);
    }

    [[nodiscard]] std::vector<ArtifactMetadata> stored_artifacts() {
        const auto guard = store_->lock();
        return load_artifact_metadata(guard.store());
    }

    // Members are destroyed in reverse order, so the store goes before the temporary home that
    // holds its files. Keep home_ first.
    TempHome home_;
    std::optional<SharedStore> store_;
    FakePlatform fake_;
    TembrixConfig config_;
    scoring::PressureState pressure_;
    artifacts::SnapshotTools tools_;
    AutomaticActionState state_;
};

// ---- pressure evidence --------------------------------------------------------------------

TEST_F(AutomaticActionTest, PressureCaptureNeedsASustainedHighOrEmergencyLevel) {
    struct Case {
        const char* label;
        bool capture_enabled;
        PressureLevel level;
        std::uint32_t raw_streak;
        bool with_groups;
        bool captured;
    };
    // The cases vary the switch, level, streak and presence of groups. Elevated with a streak of
    // nine shows that a long streak doesn't make up for a low level, and High with a streak of one
    // shows that the level alone isn't enough either.
    const Case cases[] = {
        {"first high reading", true, PressureLevel::High, 1, true, false},
        {"second high reading", true, PressureLevel::High, 2, true, true},
        {"emergency held for three", true, PressureLevel::Emergency, 3, true, true},
        {"elevated is not enough", true, PressureLevel::Elevated, 9, true, false},
        {"normal", true, PressureLevel::Normal, 0, true, false},
        {"captures switched off", false, PressureLevel::Emergency, 9, true, false},
        {"no groups this tick", true, PressureLevel::High, 2, false, false},
    };
    // The process exists in all cases, so a missing snapshot is due to the gate being tested and
    // not to a missing target.
    fake_.set_process(10, fake_.make_process("big", kGiB));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases run at kT0 with the same key. Without this reset, the capture in the second
        // case would start the five-minute wait and block the emergency case after it.
        state_ = {};
        config_.auto_capture_wrapped = c.capture_enabled;
        pressure_.level = c.level;
        pressure_.raw_streak = c.raw_streak;
        std::vector<AppGroup> groups;
        if (c.with_groups) groups.push_back(group_of("big", {10}, kGiB));
        // Snapshots of earlier cases stay on disk, so only the growth in their number tells what
        // this case did.
        const auto before = snapshot_dirs().size();
        capture_pressure_evidence(tick(kT0), groups, state_);
        EXPECT_EQ(state_.pressure_captures.contains("big"), c.captured);
        EXPECT_EQ(snapshot_dirs().size(), before + (c.captured ? 1 : 0));
    }
}

TEST_F(AutomaticActionTest, PressureCaptureChoosesTheLargestEligibleGroup) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        std::vector<AppGroup> groups;
        std::uint64_t total_ram;
        // Index into groups, or nullopt when no group qualifies.
        std::optional<std::size_t> chosen;
    };
    // A group qualifies at 768 MiB or at a large enough share of RAM: 700 MiB is about 4.3% of 16
    // GiB and fails, but about 8.5% of 8 GiB and passes. Ranking then goes by footprint, slope,
    // score and later position. In the signed-zero and NaN cases the second group has the higher
    // score, so it would win if the slopes were treated as equal. In the cases with a protected or
    // empty group, that group is the largest, so only its exclusion lets "a" win.
    const Case cases[] = {
        {"700 MiB on 16 GiB is too small", {group_of("a", {1}, 700 * kMiB)}, 16 * kGiB, std::nullopt},
        {"700 MiB on 8 GiB is a large share", {group_of("a", {1}, 700 * kMiB)}, 8 * kGiB, 0},
        {"768 MiB always counts", {group_of("a", {1}, 768 * kMiB)}, 64 * kGiB, 0},
        {"a byte under 768 MiB on a large machine", {group_of("a", {1}, 768 * kMiB - 1)}, 64 * kGiB, std::nullopt},
        {"unreadable RAM counts as one byte", {group_of("a", {1}, 1)}, 0, 0},
        {"larger footprint beats larger slope",
         {group_of("a", {1}, 2 * kGiB, 10, 1.0), group_of("b", {2}, kGiB, 99, 50.0)}, 16 * kGiB, 0},
        {"equal footprint: larger slope",
         {group_of("a", {1}, kGiB, 10, 2.0), group_of("b", {2}, kGiB, 99, 1.0)}, 16 * kGiB, 0},
        {"equal slope: higher score",
         {group_of("a", {1}, kGiB, 60, 1.0), group_of("b", {2}, kGiB, 50, 1.0)}, 16 * kGiB, 0},
        {"all equal: the later group", {group_of("a", {1}, kGiB), group_of("b", {2}, kGiB)}, 16 * kGiB, 1},
        {"0.0 ranks above -0.0", {group_of("a", {1}, kGiB, 1, 0.0), group_of("b", {2}, kGiB, 99, -0.0)}, 16 * kGiB,
         0},
        {"NaN ranks above infinity", {group_of("a", {1}, kGiB, 1, nan), group_of("b", {2}, kGiB, 99, inf)},
         16 * kGiB, 0},
        {"the engine's own key in any case",
         {group_of("a", {1}, kGiB), group_of("TemBrix", {2}, 4 * kGiB), group_of("tembrix", {3}, 4 * kGiB)},
         16 * kGiB, 0},
        {"a key that only starts like the engine's", {group_of("tembrix-helper", {2}, kGiB)}, 16 * kGiB, 0},
        {"a group holding the engine", {group_of("a", {1}, kGiB), group_of("b", {2, kEnginePid}, 4 * kGiB)},
         16 * kGiB, 0},
        {"a group holding the engine's app", {group_of("a", {1}, kGiB), own_group_of("b", {kAppPid}, 4 * kGiB)},
         16 * kGiB, 0},
        {"a group without processes", {group_of("a", {1}, kGiB), group_of("b", {}, 4 * kGiB)}, 16 * kGiB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Choosing a candidate doesn't start its wait: "a" is picked in several cases at the same
        // time with the same state_. The wait is recorded by capture_pressure_evidence.
        EXPECT_EQ(pressure_capture_candidate(tick(kT0, c.total_ram), c.groups, state_), c.chosen);
    }

    SCOPED_TRACE("five minutes between attempts per key");
    const std::vector<AppGroup> groups{group_of("a", {1}, 2 * kGiB), group_of("b", {2}, kGiB)};
    // One millisecond short of five minutes, "a" still waits and the smaller "b" is chosen. At
    // exactly 300000 ms the wait is over and "a" wins again by footprint.
    state_.pressure_captures["a"] = kT0 - 299999;
    EXPECT_EQ(pressure_capture_candidate(tick(kT0), groups, state_), 1u);
    state_.pressure_captures["a"] = kT0 - 300000;
    EXPECT_EQ(pressure_capture_candidate(tick(kT0), groups, state_), 0u);
}

// The wait is counted from the attempt, not from a success. Otherwise the largest group, once
// refused by the daily limit, would be chosen again on each tick and keep smaller groups from ever
// being captured.
TEST_F(AutomaticActionTest, ARefusedCaptureStillStartsTheKeysWait) {
    fake_.set_process(1, fake_.make_process("a", 2 * kGiB));
    fake_.set_process(2, fake_.make_process("b", kGiB));
    const std::vector<AppGroup> groups{group_of("a", {1}, 2 * kGiB), group_of("b", {2}, kGiB)};
    // A limit of zero refuses even the first capture of the day, which gives a refusal without
    // having to make captures beforehand.
    config_.storage.max_auto_captures_per_process_per_day = 0;
    {
        const log::Capture logs("info");
        capture_pressure_evidence(tick(kT0), groups, state_);
        EXPECT_NE(logs.text().find("rate limit: a already has 0 auto-captures today (max 0)"), std::string::npos)
            << logs.text();
    }
    // Comparing the whole map also shows that "b" wasn't tried in the same tick: a refusal doesn't
    // pass the turn on to the next group.
    EXPECT_EQ(state_.pressure_captures, (std::unordered_map<std::string, std::int64_t>{{"a", kT0}}));
    EXPECT_TRUE(snapshot_dirs().empty());

    config_.storage.max_auto_captures_per_process_per_day = 2;
    // One second later "a" is still waiting, so "b" gets its turn, and the raised limit now lets
    // the capture through.
    capture_pressure_evidence(tick(kT0 + 1000), groups, state_);
    ASSERT_EQ(snapshot_dirs().size(), 1u);
    EXPECT_EQ(state_.pressure_captures.at("a"), kT0) << "a waits its five minutes";
    EXPECT_EQ(state_.pressure_captures.at("b"), kT0 + 1000);
    const auto stored = stored_artifacts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].app_group_key, "b");
}

TEST_F(AutomaticActionTest, AFailedCaptureIsLoggedAndNotStored) {
    fake_.set_process(1, fake_.make_process("a", 2 * kGiB));
    // A regular file takes the place of the artifacts directory, so creating the snapshots
    // directory below it fails with ENOTDIR, which is error 20 on Linux. The directory has to be
    // removed first, since a file can't be written over it.
    fs::remove_all(data_dir() / "artifacts");
    write_text(data_dir() / "artifacts", "in the way");
    pressure_.level = PressureLevel::Emergency;
    const log::Capture logs("debug");
    capture_pressure_evidence(tick(kT0), std::vector<AppGroup>{group_of("a", {1}, 2 * kGiB)}, state_);
    EXPECT_NE(logs.text().find("WARN tembrix::app: failed to auto-capture pre-Force-Quit pressure evidence group=\"a\" "
                               "pressure_level=emergency error=\"creating " +
                               (data_dir() / "artifacts/snapshots").string() + ": Not a directory (os error 20)\""),
              std::string::npos)
        << logs.text();
    // A failed attempt starts the wait as well, so a lasting disk error is not retried and logged
    // on each tick.
    EXPECT_EQ(state_.pressure_captures.at("a"), kT0);
    EXPECT_TRUE(stored_artifacts().empty());
}

// The end-to-end check: a live child process, the Linux platform and default-constructed tools
// replace the fakes, while the store and config stay those of the fixture.
TEST_F(AutomaticActionTest, CapturesARealProcessAndStoresItsRecord) {
    const GrowChild child;
    const auto linux_platform = platform::make_linux_platform();
    // The 2 GiB is only what the group claims, not the child's measured size. It makes the group
    // eligible whatever the child uses, and comes back in the log as 2147483648.
    const std::vector<AppGroup> groups{group_of("grow", {child.pid()}, 2 * kGiB, 91)};
    AutomaticActionTick real = tick(kT0);
    // Takes over the fixture's values except for the platform, the own processes and the tools.
    // The engine is now the test process itself, so the child's group isn't taken for the
    // engine's.
    AutomaticActionTick with_system_tools{.config = real.config,
                                          .pressure = real.pressure,
                                          .now_ms = real.now_ms,
                                          .total_ram_bytes = real.total_ram_bytes,
                                          .store = real.store,
                                          .platform = *linux_platform,
                                          .own = OwnProcesses::current(),
                                          .tools = {}};
    const log::Capture logs("debug");
    capture_pressure_evidence(with_system_tools, groups, state_);

    const auto dirs = snapshot_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string pid = std::to_string(child.pid());
    // The fixture's scripts would have begun these files with "vmmap " and "leaks ", so the
    // beginnings also show that the scripts weren't used.
    EXPECT_TRUE(read_text(dirs[0] / ("vmmap_" + pid + ".txt")).starts_with(pid + ":"));
    EXPECT_TRUE(read_text(dirs[0] / ("leaks_" + pid + ".txt")).starts_with("Rss:"));
    const auto metadata = read_artifact_metadata(dirs[0]);
    ASSERT_TRUE(metadata) << metadata.error().to_string();
    EXPECT_EQ(metadata->origin, ArtifactOrigin::Automatic);
    EXPECT_EQ(metadata->score_at_capture, 91u);
    // The stored record must equal the one written beside the snapshot, since either may be read
    // later.
    EXPECT_EQ(stored_artifacts(), std::vector<ArtifactMetadata>{*metadata});
    EXPECT_NE(logs.text().find("WARN tembrix::app: auto-captured pre-Force-Quit pressure evidence group=\"grow\" "
                               "pressure_level=high available_bytes=123456789 footprint_bytes=2147483648 path=\"" +
                               dirs[0].string() + "\""),
              std::string::npos)
        << logs.text();
}

// ---- auto-manage --------------------------------------------------------------------------

TEST_F(AutomaticActionTest, AutoManageHoldsThenTerminatesThenEscalates) {
    // One tick of a scenario. A step that gives only a time is critical, enabled and without a
    // denylist, and expects that no signal is sent.
    struct Step {
        std::int64_t at_ms;  // after kT0
        std::uint32_t score = 95;
        bool enabled = true;
        std::vector<std::string> denylist = {};
        std::optional<int> signal = std::nullopt;  // sent to the lead pid in this tick
    };
    struct Scenario {
        const char* label;
        std::uint64_t hold_secs;
        std::uint64_t grace_secs;
        std::vector<Step> steps;
    };
    // Both delays include their last millisecond. In the first scenario the hold begins at 0, so
    // 89999 is too early and 90000 sends SIGTERM; the grace runs from there, so SIGKILL comes at
    // 100000 and not at 99999. After the dip at 95000, the tick at 100000 sends no SIGKILL but
    // begins a new hold, which ends at 190000. Where management is interrupted by the switch or
    // the denylist, the tick at 30000 starts over with SIGTERM although the old grace has long
    // passed.
    const Scenario scenarios[] = {
        {"hold, then grace", 90, 10,
         {{0}, {89999}, {90000, 95, true, {}, SIGTERM}, {99999}, {100000, 95, true, {}, SIGKILL}}},
        {"no hold and no grace: one tick each", 0, 0, {{0, 95, true, {}, SIGTERM}, {1, 95, true, {}, SIGKILL}}},
        {"a dip below the threshold forgets the hold and the pending kill", 90, 10,
         {{0}, {90000, 95, true, {}, SIGTERM}, {95000, 84}, {100000}, {189999}, {190000, 95, true, {}, SIGTERM}}},
        {"turning auto-manage off drops the pending kill", 0, 10,
         {{0, 95, true, {}, SIGTERM}, {5000, 95, false}, {20000, 95, false}, {30000, 95, true, {}, SIGTERM}}},
        {"denylisting the group drops the pending kill", 0, 10,
         {{0, 95, true, {}, SIGTERM}, {5000, 95, true, {"leaky"}}, {20000, 95, true, {"leaky"}},
          {30000, 95, true, {}, SIGTERM}}},
        {"an empty denylist entry holds every group back", 0, 0, {{0, 95, true, {""}}, {100000, 95, true, {""}}}},
        {"switched off", 0, 0, {{0, 95, false}, {100000, 95, false}}},
        {"exactly at the threshold is critical", 0, 0, {{0, 85, true, {}, SIGTERM}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.label);
        // Holds and pending kills are kept under the group's key, which all scenarios share, so
        // leftovers would shift the timing of the next one.
        state_ = {};
        fake_.clear_sent_signals();
        add_stubborn(11);
        config_.critical_hold_secs = scenario.hold_secs;
        config_.termination_grace_secs = scenario.grace_secs;
        for (const auto& step : scenario.steps) {
            SCOPED_TRACE("at " + std::to_string(step.at_ms) + " ms");
            config_.auto_manage_enabled = step.enabled;
            config_.denylist_patterns = step.denylist;
            AppGroup group = group_of("com.example.leaky", {10, 11}, 512 * kMiB, step.score);
            group.lead_pid = 11;
            std::vector<ActionRecord> tick_actions;
            // Cleared before each tick so that the comparison below sees the signals of this step
            // alone.
            fake_.clear_sent_signals();
            auto_manage_group(tick(kT0 + step.at_ms), group, state_, tick_actions);
            if (step.signal) {
                EXPECT_EQ(fake_.sent_signals(), (std::vector<SentSignal>{{11, *step.signal}}));
                ASSERT_EQ(tick_actions.size(), 1u);
                // The SIGTERM counts as a success even though the process ignores it and keeps
                // running; whether it ended is a matter for the later escalation.
                EXPECT_TRUE(tick_actions[0].success);
            } else {
                EXPECT_TRUE(fake_.sent_signals().empty());
                EXPECT_TRUE(tick_actions.empty());
            }
            add_stubborn(11);  // SIGKILL took it out of the table: the next step starts alike
        }
    }
}

TEST_F(AutomaticActionTest, AutoManageRecordsAndLogsEveryAttempt) {
    add_stubborn(11);
    AppGroup group = group_of("com.example.leaky", {10, 11}, 512 * kMiB, 97);
    group.lead_pid = 11;
    std::vector<ActionRecord> tick_actions;
    const log::Capture logs("debug");

    auto_manage_group(tick(kT0), group, state_, tick_actions);
    // The grace is counted from this time, the tick that sent SIGTERM.
    EXPECT_EQ(state_.termination_requested.at("com.example.leaky").requested_ms, kT0);
    // The kernel refuses the forced kill: the attempt fails, is recorded, and stays pending.
    fake_.update_process(11, [](platform::FakeProcess& p) { p.signal_error = EPERM; });
    auto_manage_group(tick(kT0 + 1000), group, state_, tick_actions);
    EXPECT_TRUE(state_.termination_requested.contains("com.example.leaky"));
    // The second try comes without a new SIGTERM or a new hold, because the entry stayed pending
    // after the refused kill.
    auto_manage_group(tick(kT0 + 2000), group, state_, tick_actions);

    ASSERT_EQ(tick_actions.size(), 3u);
    EXPECT_EQ(tick_actions[0].action, ActionKind::TerminateGently);
    EXPECT_EQ(tick_actions[0].reason, "auto-manage: critical threshold exceeded");
    EXPECT_TRUE(tick_actions[0].success);
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(tick_actions[i].action, ActionKind::ForceTerminate);
        EXPECT_EQ(tick_actions[i].reason, "auto-manage: termination grace elapsed");
        EXPECT_EQ(tick_actions[i].pid, 11);
        EXPECT_FALSE(tick_actions[i].success);
    }
    // The store must hold the same three attempts as the list filled during the ticks, failures
    // included.
    auto logged = logged_actions();
    std::ranges::reverse(logged);  // oldest first
    ASSERT_EQ(logged.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(logged[i].action, tick_actions[i].action);
        EXPECT_EQ(logged[i].success, tick_actions[i].success);
        EXPECT_EQ(logged[i].app_group_key, "com.example.leaky");
    }
    const std::string text = logs.text();
    EXPECT_NE(text.find("WARN tembrix::app: auto-manage terminated process group=\"com.example.leaky\" score=97"),
              std::string::npos)
        << text;
    std::size_t force_lines = 0;
    // Searching from one past the last match finds the next entry instead of the same one again,
    // so the count is the number of separate log entries.
    for (auto at = text.find("auto-manage force terminated process group=\"com.example.leaky\" score=97");
         at != std::string::npos; at = text.find("auto-manage force terminated process", at + 1)) {
        ++force_lines;
    }
    EXPECT_EQ(force_lines, 2u) << "logged also when the kill failed";
}

// The SIGKILL goes to the process that the SIGTERM reached, and to no other; where it no longer
// runs there is nothing to escalate and nothing to record.
TEST_F(AutomaticActionTest, AutoManageEscalatesOnlyToTheProcessItTerminated) {
    constexpr std::uint64_t kStartSecs = 1'699'999'000;
    struct Case {
        const char* label;
        // Runs between the SIGTERM tick and the escalation tick, and changes either the group or
        // the process table.
        std::function<void(AppGroup&)> after_sigterm;
        std::vector<SentSignal> escalation;  // what reaches a process at the escalation
        bool recorded;
    };
    // With the lead moved to pid 10, the SIGKILL still goes to pid 11, which got the SIGTERM. A
    // successor under pid 11 with a start time 30 seconds later is a different process, and is
    // treated just like one that exited: no signal and no record.
    const Case cases[] = {
        {"the group's lead changed meanwhile", [](AppGroup& g) { g.lead_pid = 10; }, {{11, SIGKILL}}, true},
        {"its pid went to a process that started later",
         [&](AppGroup&) {
             auto successor = fake_.make_process("worker", 512 * kMiB);
             successor.bsd->start_secs = kStartSecs + 30;
             fake_.set_process(11, successor);
         },
         {}, false},
        {"it exited", [&](AppGroup&) { fake_.remove_process(11); }, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        state_ = {};
        for (const Pid pid : {10, 11}) {
            add_stubborn(pid);
            // The start time has to match the identities given to the group below, in seconds here
            // and in microseconds there. With a mismatch the first tick would treat the pid as
            // taken over and send nothing.
            fake_.update_process(pid, [](platform::FakeProcess& p) { p.bsd->start_secs = kStartSecs; });
        }
        // Another program of the group: the SIGTERM leaves it alone.
        fake_.update_process(10, [](platform::FakeProcess& p) { p.args_env->args.push_back("--serve"); });
        AppGroup group = group_of("com.example.leaky", {10, 11}, 512 * kMiB, 97);
        group.identities = {{10, kStartSecs * 1'000'000}, {11, kStartSecs * 1'000'000}};
        group.lead_pid = 11;
        std::vector<ActionRecord> tick_actions;
        fake_.clear_sent_signals();
        auto_manage_group(tick(kT0), group, state_, tick_actions);
        ASSERT_EQ(fake_.sent_signals(), (std::vector<SentSignal>{{11, SIGTERM}}));
        ASSERT_EQ(tick_actions.size(), 1u);
        EXPECT_EQ(tick_actions[0].reason,
                  "auto-manage: critical threshold exceeded; scope: asked to end worker (pid 11); worker "
                  "(pid 10) keeps running");

        c.after_sigterm(group);
        fake_.clear_sent_signals();
        const log::Capture logs("debug");
        auto_manage_group(tick(kT0 + 1000), group, state_, tick_actions);

        EXPECT_EQ(fake_.sent_signals(), c.escalation);
        // The pending entry goes away in all three cases, whether the kill was sent or there was
        // nothing left to kill. Only a failed kill keeps it.
        EXPECT_FALSE(state_.termination_requested.contains("com.example.leaky"));
        if (c.recorded) {
            ASSERT_EQ(tick_actions.size(), 2u);
            EXPECT_EQ(tick_actions[1].action, ActionKind::ForceTerminate);
            EXPECT_EQ(tick_actions[1].pid, 11);
            EXPECT_TRUE(tick_actions[1].success);
            // The record names the process by pid and start time together, so it stays clear which
            // one was ended even if the pid is used again.
            EXPECT_EQ(tick_actions[1].acted_on, (std::vector<platform::ProcessIdentity>{{11, kStartSecs * 1'000'000}}));
            EXPECT_NE(logs.text().find("auto-manage force terminated process"), std::string::npos);
        } else {
            EXPECT_EQ(tick_actions.size(), 1u) << "a program the SIGTERM ended needs no SIGKILL";
            EXPECT_NE(logs.text().find("auto-manage found the program ended after SIGTERM"), std::string::npos)
                << logs.text();
        }
        EXPECT_TRUE(fake_.has_process(10)) << "the other program was left alone";
    }
}

TEST_F(AutomaticActionTest, AutoManageSendsNothingToAPidThatAnotherProcessTookOver) {
    add_stubborn(11);
    // The process now under pid 11 started at second 2000, while the group was sampled from one
    // that started at second 1000. The pid alone would match.
    fake_.update_process(11, [](platform::FakeProcess& p) { p.bsd->start_secs = 2'000; });
    AppGroup group = group_of("com.example.leaky", {11}, 512 * kMiB, 97);
    group.identities = {{11, 1'000 * 1'000'000}};  // sampled from an earlier process
    std::vector<ActionRecord> tick_actions;
    auto_manage_group(tick(kT0), group, state_, tick_actions);
    EXPECT_TRUE(fake_.sent_signals().empty());
    // Unlike an escalation that finds its process gone, a first termination that can't reach its
    // target is recorded, as a failure. It leaves no pending entry, so no SIGKILL can follow.
    ASSERT_EQ(tick_actions.size(), 1u);
    EXPECT_FALSE(tick_actions[0].success);
    EXPECT_FALSE(state_.termination_requested.contains("com.example.leaky")) << "nothing to escalate";
}

TEST_F(AutomaticActionTest, AutoManageNeverTouchesProtectedGroups) {
    struct Case {
        const char* label;
        std::string key;
        std::vector<Pid> pids;
        Archetype archetype;
        std::uint64_t footprint;
        bool own = false;  // as the grouping pass marks Tembrix's own groups
    };
    // Each case has a score of 99 and no hold, so only the protection keeps the signals away. The
    // last one is a single byte under the floor of 20 MiB.
    const Case cases[] = {
        {"the engine's own key", "tembrix", {10}, Archetype::GenericApp, 512 * kMiB},
        {"a group holding the engine", "helpers", {10, kEnginePid}, Archetype::GenericApp, 512 * kMiB},
        {"a group holding the engine's app", "TembrixUIApp", {kAppPid}, Archetype::GenericApp, 512 * kMiB, true},
        {"a database", "postgres", {10}, Archetype::Database, 512 * kMiB},
        {"a virtual machine", "qemu", {10}, Archetype::VM, 512 * kMiB},
        {"a container runtime", "dockerd", {10}, Archetype::ContainerRuntime, 512 * kMiB},
        {"below the footprint floor", "small", {10}, Archetype::GenericApp, 20 * kMiB - 1},
    };
    add_stubborn(10);
    // The engine and its app exist in the fake process table, so a signal sent to them by mistake
    // would reach a process and show up.
    fake_.set_process(kEnginePid, fake_.make_process("tembrix", 64 * kMiB));
    fake_.set_process(kAppPid, fake_.make_process("TembrixUIApp", 64 * kMiB));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        state_ = {};
        AppGroup group = group_of(c.key, c.pids, c.footprint, 99);
        group.archetype = c.archetype;
        group.own = c.own;
        std::vector<ActionRecord> tick_actions;
        // The first tick would send SIGTERM and the second SIGKILL if the group weren't protected;
        // the third, 1000 seconds in, shows that the protection doesn't wear off.
        for (const std::int64_t at : {0, 1000, 1000000}) auto_manage_group(tick(kT0 + at), group, state_, tick_actions);
        EXPECT_TRUE(fake_.sent_signals().empty());
        EXPECT_TRUE(tick_actions.empty());
    }
    EXPECT_TRUE(logged_actions().empty());

    SCOPED_TRACE("only the exact lower-case key is the engine's own to auto-manage");
    std::vector<ActionRecord> tick_actions;
    // Differs from the choice of a capture candidate, which skips the engine's key in any case:
    // here "TEMBRIX" is an ordinary group and gets its SIGTERM.
    auto_manage_group(tick(kT0), group_of("TEMBRIX", {10}, 512 * kMiB, 99), state_, tick_actions);
    EXPECT_EQ(fake_.sent_signals(), (std::vector<SentSignal>{{10, SIGTERM}}));
}

// The lead's program is the one ended: a group can hold another program beside it.
TEST_F(AutomaticActionTest, AutoManageEndsTheLeadsProgramElseTheFirstProcesses) {
    struct Case {
        const char* label;
        std::vector<Pid> pids;
        std::optional<Pid> lead;
        std::optional<Pid> target;
        std::string reason;
    };
    // Without a lead, the first pid in the list decides. A group without processes still yields a
    // record, with no pid and marked as failed, so the attempt isn't lost.
    const Case cases[] = {
        {"the lead's program", {10, 11}, 11, 11,
         "auto-manage: critical threshold exceeded; scope: asked to end worker (pid 11); worker (pid 10) "
         "keeps running"},
        {"else the first process's", {10, 11}, std::nullopt, 10,
         "auto-manage: critical threshold exceeded; scope: asked to end worker (pid 10); worker (pid 11) "
         "keeps running"},
        {"else no process at all", {}, std::nullopt, std::nullopt,
         "auto-manage: critical threshold exceeded: its processes have ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        state_ = {};
        fake_.clear_sent_signals();
        add_stubborn(10);
        add_stubborn(11);
        // Both processes are named "worker", so the extra argument is what makes pid 10 another
        // program. It is then left running and named in the reason.
        fake_.update_process(10, [](platform::FakeProcess& p) { p.args_env->args.push_back("--serve"); });
        AppGroup group = group_of("g", c.pids, 512 * kMiB, 99);
        group.lead_pid = c.lead;
        std::vector<ActionRecord> tick_actions;
        auto_manage_group(tick(kT0), group, state_, tick_actions);
        ASSERT_EQ(tick_actions.size(), 1u);
        EXPECT_EQ(tick_actions[0].pid, c.target);
        EXPECT_EQ(tick_actions[0].success, c.target.has_value());
        EXPECT_EQ(tick_actions[0].reason, c.reason);
        // Stays empty when there is no target, so the comparison also checks that nothing was sent
        // in that case.
        std::vector<SentSignal> sent;
        if (c.target) sent.push_back({*c.target, SIGTERM});
        EXPECT_EQ(fake_.sent_signals(), sent);
        // A failed gentle termination is not remembered: it is tried again after another hold.
        EXPECT_EQ(state_.termination_requested.contains("g"), c.target.has_value());
    }
}

}  // namespace
}  // namespace tembrix::app
