// Sampling passes over a scripted process table: admission, reads that fail mid-pass, CPU
// percent, peak, the bounded history, eviction and the group registry.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "platform/fake_platform.hpp"
#include "process_meta/sampler.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::process_meta {
namespace {

using platform::FakePlatform;
using platform::FakeProcess;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::int64_t kStart = 1'700'000'000'000;

class SamplerPass : public ::testing::Test {
protected:
    // A plain program outside every developer archetype; its key is its executable path.
    FakeProcess plain(const std::string& name, std::uint64_t footprint) const {
        FakeProcess p = fake->make_process(name, footprint);
        p.exe_path = "/opt/bin/" + name;
        p.cwd.reset();
        return p;
    }
    void add(std::int32_t pid, const std::string& name, std::uint64_t footprint) {
        fake->set_process(pid, plain(name, footprint));
    }
    void pass(std::uint64_t floor = 0) { sample_processes(sampler, floor); }
    const ProcessSample* tracked(std::int32_t pid) const {
        const auto it = sampler.process_table.find(pid);
        return it == sampler.process_table.end() ? nullptr : &it->second;
    }

    clock::ScopedTestClock clock{kStart};
    std::shared_ptr<FakePlatform> fake = std::make_shared<FakePlatform>();
    ProcessSampler sampler = new_process_sampler({}, make_frontmost_pid_cell(), fake);
};

TEST_F(SamplerPass, AdmitsByFloorAndKeepsWhatItTracks) {
    add(10, "small", 20 * kMiB);
    pass(50 * kMiB);
    EXPECT_EQ(tracked(10), nullptr);
    EXPECT_TRUE(sampler.group_registry.empty());

    fake->set_footprint(10, 60 * kMiB);
    clock.advance(1000);
    pass(50 * kMiB);
    ASSERT_NE(tracked(10), nullptr);
    EXPECT_EQ(tracked(10)->first_seen_ms, kStart + 1000);

    fake->set_footprint(10, 10 * kMiB);
    clock.advance(1000);
    pass(50 * kMiB);
    ASSERT_NE(tracked(10), nullptr);
    EXPECT_EQ(tracked(10)->footprint_bytes, 10 * kMiB);
    EXPECT_EQ(tracked(10)->history.size(), 2u);
    EXPECT_DOUBLE_EQ(tracked(10)->age_secs, 1.0);
}

// A process the engine started itself is sampled from its first pass however little it holds,
// when the identity names it: the same pid from the same start, or the pid alone.
TEST_F(SamplerPass, AStartedProcessIsAdmittedBelowTheFloor) {
    struct Case {
        const char* what;
        platform::ProcessIdentity listed;
        bool admitted;
    };
    FakeProcess started = plain("started", 5 * kMiB);
    started.bsd->start_secs = 1'700'000'000;
    const std::uint64_t start_us = started.bsd->start_time_us();
    const Case cases[] = {
        {"same pid and start", {20, start_us}, true},
        {"same pid, start unknown", {20, 0}, true},
        {"same pid, another start (a reused pid)", {20, start_us + 1}, false},
        {"another pid", {21, start_us}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessSampler fresh = new_process_sampler({}, make_frontmost_pid_cell(), fake);
        fake->set_process(20, started);
        sample_processes(fresh, 50 * kMiB, std::span(&c.listed, 1));
        EXPECT_EQ(fresh.process_table.contains(20), c.admitted);
        // Once tracked it stays so without the list, as any process does.
        clock.advance(1000);
        sample_processes(fresh, 50 * kMiB);
        EXPECT_EQ(fresh.process_table.contains(20), c.admitted);
    }
}

// Processes whose files cannot be opened for want of descriptors are not gone: a pass counts
// them in one warning, said again only when their number changes.
TEST_F(SamplerPass, ProcessesUnreadForWantOfDescriptorsAreCountedInOneLine) {
    const auto starved = [&](std::int32_t pid, bool out) {
        fake->update_process(pid, [out](FakeProcess& p) { p.out_of_descriptors = out; });
    };
    for (std::int32_t pid = 10; pid <= 14; ++pid) add(pid, "p" + std::to_string(pid), kMiB);
    const std::string line = "WARN tembrix::app: {} processes left out of this pass: their /proc files could not "
                             "be opened: Too many open files (os error 24)\n";
    const auto logged_for = [&](std::size_t count) {
        std::string text = line;
        text.replace(text.find("{}"), 2, std::to_string(count));
        return text;
    };
    struct Step {
        std::vector<std::int32_t> starved;
        std::optional<std::size_t> logged;  // the count said in this pass, if any
    };
    const std::vector<Step> steps{
        {{}, std::nullopt},
        {{11, 12, 13}, 3},
        {{11, 12, 13}, std::nullopt},  // the same shortage again: nothing new to say
        {{11}, 1},
        {{}, std::nullopt},
        {{12}, 1},  // a new shortage after it ended is said again
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (std::int32_t pid = 10; pid <= 14; ++pid) {
            starved(pid, std::ranges::find(steps[i].starved, pid) != steps[i].starved.end());
        }
        const log::Capture capture("warn");
        clock.advance(1000);
        pass();
        EXPECT_EQ(capture.text().empty() ? std::string() : capture.text().substr(capture.text().find("WARN")),
                  steps[i].logged ? logged_for(*steps[i].logged) : std::string())
            << "step " << i;
        for (std::int32_t pid = 10; pid <= 14; ++pid) {
            const bool read = std::ranges::find(steps[i].starved, pid) == steps[i].starved.end();
            if (read) EXPECT_NE(tracked(pid), nullptr) << "step " << i << " pid " << pid;
        }
    }
}

TEST_F(SamplerPass, OnlyTheEngineUsersProcessesAppear) {
    add(10, "mine", kMiB);
    FakeProcess other = plain("theirs", kMiB);
    other.bsd->uid = FakePlatform::kDefaultUid + 1;
    fake->set_process(11, other);
    fake->set_process(0, plain("kernel", kMiB));
    pass();
    EXPECT_NE(tracked(10), nullptr);
    EXPECT_EQ(tracked(11), nullptr);
    EXPECT_EQ(tracked(0), nullptr);
    EXPECT_EQ(sampler.process_table.size(), 1u);
}

// A process can exit or hide a fact between any two reads; the pass goes on.
TEST_F(SamplerPass, FailedReadsTakeTheirFallbacks) {
    add(10, "steady", kMiB);
    pass();
    const std::int64_t first_pass = kStart;

    // The usage read fails: the process is skipped, its record untouched.
    fake->update_process(10, [](FakeProcess& p) { p.usage.reset(); });
    add(20, "newcomer", kMiB);
    clock.advance(1000);
    pass();
    ASSERT_NE(tracked(10), nullptr);
    EXPECT_EQ(tracked(10)->last_seen_ms, first_pass);
    EXPECT_EQ(tracked(10)->history.size(), 1u);
    EXPECT_NE(tracked(20), nullptr) << "a skipped process must not end the pass";

    // Name, path, parent and arguments unreadable: empty texts, parent 0, the own uid.
    FakeProcess bare = plain("x", kMiB);
    bare.name.reset();
    bare.exe_path.reset();
    bare.args_env.reset();
    fake->set_process(30, bare);
    FakeProcess garbled = plain("y", kMiB);
    garbled.name = std::string("bad\xff name");
    garbled.exe_path = std::string("/opt/\xc3(");
    fake->set_process(31, garbled);
    clock.advance(1000);
    pass();
    for (const std::int32_t pid : {30, 31}) {
        ASSERT_NE(tracked(pid), nullptr) << pid;
        EXPECT_EQ(tracked(pid)->executable_path, "") << pid;
        EXPECT_EQ(tracked(pid)->bundle_id, std::nullopt) << pid;
    }
    EXPECT_EQ(tracked(30)->name, "");
    EXPECT_EQ(tracked(31)->name, "bad\xef\xbf\xbd name") << "a name that is not UTF-8 is repaired";
    EXPECT_TRUE(tracked(30)->args.empty());
    EXPECT_EQ(tracked(30)->app_group_key, "") << "without bundle, family or path the key is the (empty) name";
}

TEST_F(SamplerPass, ArgumentsAreReadUntilFoundThenKept) {
    FakeProcess p = plain("worker", kMiB);
    p.args_env.reset();
    fake->set_process(10, p);
    pass();
    EXPECT_TRUE(tracked(10)->args.empty());

    fake->update_process(10, [](FakeProcess& q) {
        q.args_env = platform::ArgsEnv{{"worker", "--serve"}, {"TEMBRIX_SESSION_ID=abc", "PATH=/bin"}};
    });
    clock.advance(1000);
    pass();
    EXPECT_EQ(tracked(10)->args, (std::vector<std::string>{"worker", "--serve"}));
    EXPECT_EQ(tracked(10)->env_flags, (std::vector<std::string>{"TEMBRIX_SESSION_ID=abc"}));

    // Once found, nothing is read again: a changed (or vanished) argument list does not show.
    fake->update_process(10, [](FakeProcess& q) { q.args_env = platform::ArgsEnv{{"other"}, {}}; });
    clock.advance(1000);
    pass();
    EXPECT_EQ(tracked(10)->args, (std::vector<std::string>{"worker", "--serve"}));
    EXPECT_EQ(tracked(10)->env_flags, (std::vector<std::string>{"TEMBRIX_SESSION_ID=abc"}));
}

TEST(SampledArguments, KeepsOnlyTembrixEntriesWhole) {
    const platform::ArgsEnv raw{
        {"prog", std::string("caf\xe9")},
        {"TEMBRIX_SESSION_ID=abc", "TEMBRIX_FLAG", "MY_TEMBRIX_X=1", "TEMBRIX_=", "tembrix_low=1",
         "TEMBRIX_EMPTY=", "HOME=/root"}};
    const ProcessArguments got = sampled_arguments(raw);
    EXPECT_EQ(got.args, (std::vector<std::string>{"prog", "caf\xef\xbf\xbd"}));
    EXPECT_EQ(got.env_flags, (std::vector<std::string>{"TEMBRIX_SESSION_ID=abc", "TEMBRIX_=", "TEMBRIX_EMPTY="}));

    // No arguments: no flags either, even with a TEMBRIX_ environment.
    EXPECT_TRUE(sampled_arguments({{}, {"TEMBRIX_SESSION_ID=abc"}}).env_flags.empty());
}

TEST(SampledArguments, TakesTheStartDirectoryFromAnAbsoluteValidPwd) {
    struct Case {
        std::vector<std::string> env;
        std::optional<std::string> expected;
    };
    for (const Case& c : {
             Case{{"HOME=/root", "PWD=/home/me/jobs"}, "/home/me/jobs"},
             Case{{"PWD=relative/dir"}, std::nullopt},
             Case{{"PWD="}, std::nullopt},
             Case{{std::string("PWD=/caf\xe9")}, std::nullopt},
             Case{{"OLDPWD=/tmp", "MYPWD=/x"}, std::nullopt},
             Case{{}, std::nullopt},
         }) {
        const ProcessArguments got = sampled_arguments({{"python3", "worker.py"}, c.env});
        EXPECT_EQ(got.start_directory, c.expected) << (c.env.empty() ? "" : c.env.back());
        EXPECT_TRUE(got.env_flags.empty());
    }
}

TEST_F(SamplerPass, CpuPercentFromTheTimeBetweenReadings) {
    add(10, "busy", kMiB);
    fake->update_process(10, [](FakeProcess& p) {
        p.usage->user_time_ns = 1'000'000'000;
        p.usage->system_time_ns = 500'000'000;
    });
    pass();
    EXPECT_EQ(tracked(10)->cpu_percent, 0.0) << "no previous reading";

    fake->update_process(10, [](FakeProcess& p) { p.usage->user_time_ns += 250'000'000; });
    clock.advance(500);
    pass();
    EXPECT_DOUBLE_EQ(tracked(10)->cpu_percent, 50.0);
    EXPECT_DOUBLE_EQ(tracked(10)->history.back().cpu_percent, 50.0);

    // A counter that went backwards counts as no use, the other one still counts.
    fake->update_process(10, [](FakeProcess& p) {
        p.usage->user_time_ns = 0;
        p.usage->system_time_ns += 100'000'000;
    });
    clock.advance(1000);
    pass();
    EXPECT_DOUBLE_EQ(tracked(10)->cpu_percent, 10.0);

    // Two passes within the same millisecond give 0, not a division by zero.
    pass();
    EXPECT_EQ(tracked(10)->cpu_percent, 0.0);
}

TEST_F(SamplerPass, PeakIsTheLargestReadingSeen) {
    add(10, "grower", 30 * kMiB);
    fake->update_process(10, [](FakeProcess& p) { p.usage->lifetime_max_phys_footprint = 40 * kMiB; });
    pass();
    EXPECT_EQ(tracked(10)->peak_footprint_bytes, 40 * kMiB);

    // The lifetime maximum becomes unreadable: the current footprint stands in.
    fake->update_process(10, [](FakeProcess& p) {
        p.usage->lifetime_max_phys_footprint.reset();
        p.usage->phys_footprint = 70 * kMiB;
    });
    clock.advance(1000);
    pass();
    EXPECT_EQ(tracked(10)->peak_footprint_bytes, 70 * kMiB);

    fake->set_footprint(10, 5 * kMiB);
    clock.advance(1000);
    pass();
    EXPECT_EQ(tracked(10)->peak_footprint_bytes, 70 * kMiB);
    EXPECT_EQ(tracked(10)->footprint_bytes, 5 * kMiB);
}

TEST_F(SamplerPass, HistoryHoldsTheNewest512Samples) {
    add(10, "long", kMiB);
    for (int i = 0; i < 513; ++i) {
        fake->set_footprint(10, static_cast<std::uint64_t>(i + 1) * kMiB);
        pass();
        clock.advance(1000);
    }
    const auto& history = tracked(10)->history;
    ASSERT_EQ(history.size(), ProcessSample::kMaxHistory);
    EXPECT_EQ(history.front().time_ms, kStart + 1000);
    EXPECT_EQ(history.front().footprint_bytes, 2 * kMiB);
    EXPECT_EQ(history.back().time_ms, kStart + 512 * 1000);
    EXPECT_EQ(history.back().footprint_bytes, 513 * kMiB);
}

TEST_F(SamplerPass, EvictsAfterThirtySecondsUnseen) {
    add(10, "leaver", kMiB);
    add(11, "stayer", kMiB);
    pass();
    // Still there, but its use can no longer be read: it is kept for the eviction to decide.
    fake->update_process(10, [](FakeProcess& p) { p.usage.reset(); });

    clock.advance(30000);
    pass();  // sees only 11
    evict_stale_processes(sampler);
    ASSERT_NE(tracked(10), nullptr) << "exactly 30000 ms unseen stays";
    EXPECT_TRUE(sampler.cpu_times.contains(10));

    clock.advance(1);
    evict_stale_processes(sampler);
    EXPECT_EQ(tracked(10), nullptr);
    EXPECT_FALSE(sampler.cpu_times.contains(10));
    EXPECT_FALSE(sampler.group_registry.contains("/opt/bin/leaver"));
    EXPECT_NE(tracked(11), nullptr);
    ASSERT_TRUE(sampler.group_registry.contains("/opt/bin/stayer"));
    EXPECT_EQ(sampler.group_registry.at("/opt/bin/stayer").pids, std::vector<std::int32_t>{11});
}

// A process that has ended stops counting at the eviction after the first pass that misses it;
// the 30-second keep is for processes still there. A pass short of descriptors cannot tell them
// apart and keeps all, as does one that could read no process at all.
TEST_F(SamplerPass, AProcessThatEndedIsForgottenAfterThePassThatMissedIt) {
    struct Case {
        const char* what;
        std::function<void(FakePlatform&)> end;
        bool starve_one = false;  // another process is left out for want of descriptors
        bool kept = false;
    };
    const std::vector<Case> cases{
        {"its /proc entry is gone", [](FakePlatform& f) { f.remove_process(10); }},
        {"it is a zombie", [](FakePlatform& f) {
             f.update_process(10, [](FakeProcess& p) {
                 p.zombie = true;
                 p.usage.reset();
             });
         }},
        {"its pid went to a newer process that is not read",
         [](FakePlatform& f) {
             f.update_process(10, [](FakeProcess& p) {
                 p.bsd->start_secs += 5;
                 p.usage.reset();
             });
         }},
        {"the pass ran short of descriptors", [](FakePlatform& f) { f.remove_process(10); }, true, true},
        {"the pass read no process", [](FakePlatform& f) {
             f.remove_process(10);
             for (const std::int32_t pid : {11, 12}) f.update_process(pid, [](FakeProcess& p) { p.usage.reset(); });
         }, false, true},
    };
    for (const Case& c : cases) {
        fake = std::make_shared<FakePlatform>();
        sampler = new_process_sampler({}, make_frontmost_pid_cell(), fake);
        add(10, "leaver", kMiB);
        add(11, "stayer", kMiB);
        add(12, "starved", kMiB);
        pass();
        c.end(*fake);
        if (c.starve_one) fake->update_process(12, [](FakeProcess& p) { p.out_of_descriptors = true; });
        clock.advance(1000);
        pass();
        EXPECT_NE(tracked(10), nullptr) << c.what << ": a pass alone forgets nothing";
        evict_stale_processes(sampler);
        EXPECT_EQ(tracked(10) != nullptr, c.kept) << c.what;
        EXPECT_EQ(sampler.group_registry.contains("/opt/bin/leaver"), c.kept) << c.what;
        EXPECT_EQ(sampler.cpu_times.contains(10), c.kept) << c.what;
        EXPECT_NE(tracked(11), nullptr) << c.what;
        EXPECT_NE(tracked(12), nullptr) << c.what;
    }
}

// The key of a process can change while its identity stays: here its project appears after the
// first look found none, and the pid moves to the new key's entry, while the entry it left
// keeps its founder's label and archetype until eviction finds it empty.
TEST_F(SamplerPass, ChangedKeyMovesThePidBetweenEntries) {
    const testing::TempDir tmp;
    const auto project = tmp.path() / "proj";
    std::filesystem::create_directories(project);
    sampler = new_process_sampler({tmp.path().string()}, make_frontmost_pid_cell(), fake);
    FakeProcess tool = plain("cargo", kMiB);
    tool.exe_path = "/usr/bin/cargo";
    tool.args_env = platform::ArgsEnv{{"cargo", "build"}, {}};
    tool.cwd = project.string();
    fake->set_process(10, tool);
    add(11, "other", kMiB);
    pass();
    ASSERT_EQ(tracked(10)->app_group_key, "/usr/bin/cargo");
    EXPECT_EQ(sampler.group_registry.at("/usr/bin/cargo").archetype, Archetype::BuildTool);

    // The miss is trusted for five minutes; then the new marker counts.
    std::ofstream(project / "Cargo.toml") << "[package]\n";
    clock.advance(WorkspaceResolver::kMissReuseMs);
    pass();
    const std::string key = tracked(10)->app_group_key;
    EXPECT_TRUE(key.starts_with("workspace:" + project.string() + "::")) << key;
    EXPECT_EQ(tracked(10)->history.size(), 2u) << "the same process goes on";
    EXPECT_TRUE(sampler.group_registry.at("/usr/bin/cargo").pids.empty());
    EXPECT_EQ(sampler.group_registry.at(key).pids, std::vector<std::int32_t>{10});

    // Empty entries go at the next eviction, whether or not a pid went stale.
    evict_stale_processes(sampler);
    EXPECT_FALSE(sampler.group_registry.contains("/usr/bin/cargo"));
    EXPECT_TRUE(sampler.group_registry.contains(key));
}

// A program that left its folder before it reached the floor is known by the folder it was first
// met in: its command and its script are placed from there, not from "/".
TEST_F(SamplerPass, TheWorkingDirectoryIsTheOneTheProcessWasFirstMetIn) {
    FakeProcess worker = plain("python3", 40 * kMiB);
    worker.exe_path = "/usr/bin/python3";
    worker.args_env = platform::ArgsEnv{{"python3", "worker.py"}, {"PWD=/stale/elsewhere"}};
    worker.cwd = "/";
    worker.first_cwd = "/home/u/jobs";
    fake->set_process(10, worker);
    pass();
    ASSERT_NE(tracked(10), nullptr);
    EXPECT_EQ(tracked(10)->working_directory, "/home/u/jobs");
    EXPECT_EQ(tracked(10)->start_directory, "/stale/elsewhere");
    EXPECT_EQ(tracked(10)->app_group_key, "script:python:/home/u/jobs/worker.py");
}

TEST_F(SamplerPass, FrontmostCellMarksOnlyItsPid) {
    auto cell = make_frontmost_pid_cell(10);
    sampler = new_process_sampler({}, cell, fake);
    add(10, "front", kMiB);
    add(11, "back", kMiB);
    pass();
    EXPECT_TRUE(tracked(10)->frontmost);
    EXPECT_FALSE(tracked(10)->background);
    EXPECT_TRUE(tracked(10)->history.back().frontmost);
    EXPECT_FALSE(tracked(11)->frontmost);
    EXPECT_TRUE(tracked(11)->background);
}

TEST_F(SamplerPass, AnEmptyProcessListStillEndsThePass) {
    pass();
    EXPECT_TRUE(sampler.process_table.empty());
    evict_stale_processes(sampler);
    EXPECT_TRUE(sampler.group_registry.empty());
}

}  // namespace
}  // namespace tembrix::process_meta
