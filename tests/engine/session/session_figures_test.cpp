// What a wrapped session is filed under and what its figures rest on: the program's whole name
// (or the family the run found it in), and the readings of the session's own processes only.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifacts/metadata_json.hpp"
#include "common/clock.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "platform/fake_platform.hpp"
#include "scoring/departed_processes.hpp"
#include "scoring/grouping.hpp"
#include "scoring/scoring.hpp"
#include "session/session_evidence.hpp"
#include "session/session_processes.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::session {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::int64_t kT0 = 1'700'000'000'000;

struct ProgramCase {
    const char* name;
    std::vector<std::string> argv;
    std::string command_line;
    std::optional<std::string> group_key;  // the family the run found the program in
    std::string key;
};

class SessionKey : public ::testing::TestWithParam<ProgramCase> {};

// A capture is filed under the program's family once the run has seen it, else under the
// program's whole name: "odd name's [v2] ü" is one program, not "odd".
TEST_P(SessionKey, IsTheFamilyOrTheProgramsWholeName) {
    const ProgramCase& c = GetParam();
    const testing::ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs());
    SessionRecord session;
    session.id = Uuid::new_v4();
    session.launch_time_ms = kT0;
    session.command_line = c.command_line;
    session.command_argv = c.argv;
    session.artifact_dir = (data_dir() / "artifacts" / "sessions" / "s").string();
    const platform::FakePlatform fake;
    const auto captured = capture_session_evidence(
        fake, session, std::nullopt, SessionCapture{.origin = ArtifactOrigin::Manual, .group_key = c.group_key});
    ASSERT_TRUE(captured) << captured.error().to_string();
    const auto metadata = parse_artifact_metadata(testing::read_text(std::filesystem::path(session.artifact_dir) / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->app_group_key, c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionKey,
    ::testing::Values(
        ProgramCase{"blanks_and_unicode", {"./odd name's [v2] \u00fc", "--rate", "2"},
                    "./odd name's [v2] \u00fc --rate 2", std::nullopt, "./odd name's [v2] \u00fc"},
        ProgramCase{"path_with_blanks", {"/opt/My Tools/grow"}, "/opt/My Tools/grow", std::nullopt,
                    "/opt/My Tools/grow"},
        ProgramCase{"interpreter_not_seen", {"python3", "worker.py"}, "python3 worker.py", std::nullopt, "python3"},
        ProgramCase{"interpreter_seen_as_its_script", {"python3", "worker.py"}, "python3 worker.py",
                    "script:python3:/home/me/proj/worker.py", "script:python3:/home/me/proj/worker.py"},
        ProgramCase{"no_words_on_record", {}, "  node server.js", std::nullopt, "node"},
        ProgramCase{"blank_program", {" "}, " ", std::nullopt, "unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

// The run's sampler over a scripted machine, moved on one pass at a time as a run's cycle does.
class SessionReadings : public ::testing::Test {
protected:
    static constexpr platform::Pid kEngine = 50;
    static constexpr platform::Pid kRoot = 200;

    struct Machine {
        clock::ScopedTestClock& clock;
        std::shared_ptr<platform::FakePlatform> fake = std::make_shared<platform::FakePlatform>();
        process_meta::ProcessSampler sampler =
            process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0), fake);
        scoring::DepartedProcesses departed;

        void add(platform::Pid pid, platform::Pid parent, std::uint64_t footprint) {
            auto process = fake->make_process("grow", footprint);
            process.bsd->parent_pid = parent;
            fake->set_process(pid, std::move(process));
        }
        void set_footprint(platform::Pid pid, std::uint64_t footprint) {
            fake->update_process(pid, [&](platform::FakeProcess& p) { p.usage->phys_footprint = footprint; });
        }
        std::vector<platform::Pid> pass() {
            const std::int64_t started = clock.now();
            process_meta::sample_processes(sampler, kMiB);
            auto session = keep_session_processes(sampler, kRoot);
            departed.retire_unseen(sampler, started);
            return session;
        }
        AppGroup session_group() const {
            for (const AppGroup& group : scoring::build_app_groups(sampler)) {
                if (std::ranges::find(group.pids, kRoot) != group.pids.end()) return group;
            }
            ADD_FAILURE() << "no group holds the session's root";
            return {};
        }
        ScoreResult score(const AppGroup& group) const {
            return scoring::score_app_group(group, departed.histories_of(group, sampler.process_table), nullptr,
                                            /*probe=*/true, TembrixConfig{});
        }
    };

    // A minute of a relaunched program growing 2 MiB a second, with a steady process it started.
    // With `others`, the copy the relaunch ended (150 MiB, same program, same family) is still
    // exiting for the first seconds, and the user runs another copy beside it.
    void run_relaunch(Machine& machine, bool others) {
        clock_.set(kT0);
        if (others) {
            machine.add(100, 1, 150 * kMiB);
            machine.add(300, 1, 90 * kMiB);
        }
        machine.add(kEngine, 1, 2 * kMiB);  // the wrap itself
        machine.add(kRoot, kEngine, 20 * kMiB);
        machine.add(201, kRoot, 4 * kMiB);
        EXPECT_EQ(machine.pass(), (std::vector<platform::Pid>{kRoot, 201}));
        for (int second = 1; second <= 60; ++second) {
            clock_.advance(1000);
            if (second == 3) machine.fake->remove_process(100);
            machine.set_footprint(kRoot, (20 + 2 * static_cast<std::uint64_t>(second)) * kMiB);
            machine.pass();
        }
    }

    clock::ScopedTestClock clock_{kT0};
};

// The session's group and score are exactly those of its own processes' readings: the other
// copies add neither memory, nor processes, nor points to its trend.
TEST_F(SessionReadings, AreTheSessionsOwnProcessesOnly) {
    Machine busy{clock_};
    run_relaunch(busy, /*others=*/true);
    Machine alone{clock_};
    run_relaunch(alone, /*others=*/false);

    const AppGroup group = busy.session_group();
    std::vector<platform::Pid> pids = group.pids;
    std::ranges::sort(pids);
    EXPECT_EQ(pids, (std::vector<platform::Pid>{kRoot, 201}));
    EXPECT_EQ(group.footprint_bytes, (140 + 4) * kMiB);
    EXPECT_EQ(busy.departed.points_of(group.key), nullptr) << "the ended copy left no points behind";

    const ScoreResult busy_score = busy.score(group);
    const ScoreResult own_score = alone.score(alone.session_group());
    EXPECT_GT(busy_score.features.slope_1m, 0.0);
    EXPECT_EQ(busy_score.features.slope_1m, own_score.features.slope_1m);
    EXPECT_EQ(busy_score.features.slope_15m, own_score.features.slope_15m);
    EXPECT_EQ(busy_score.score, own_score.score);
}

// A process the program started and that has exited still counts as the session's, by the
// parent it had; an unrelated copy that exits leaves nothing.
TEST_F(SessionReadings, AnExitedChildStillCountsAnUnrelatedCopyDoesNot) {
    Machine machine{clock_};
    machine.add(kRoot, kEngine, 20 * kMiB);
    machine.add(201, kRoot, 40 * kMiB);
    machine.add(300, 1, 60 * kMiB);
    machine.pass();
    clock_.advance(1000);
    machine.fake->remove_process(201);
    machine.fake->remove_process(300);
    machine.pass();
    const AppGroup group = machine.session_group();
    EXPECT_EQ(group.pids, (std::vector<platform::Pid>{kRoot}));
    const scoring::FootprintHistory* kept = machine.departed.points_of(group.key);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->size(), 1u) << "the child's one reading, none of the other copy's";
    EXPECT_EQ(kept->front().footprint_bytes, 40 * kMiB);
}

}  // namespace
}  // namespace tembrix::session
