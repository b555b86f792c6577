// The built engine and its open files, seen from outside: the descriptors it keeps on /proc
// after actions and churned processes, what it makes of memory under a low open-file limit, and
// the limit its children start with.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_session.hpp"
#include "platform/spawn.hpp"
#include "support/helper_programs.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using testing::EngineSession;
using tembrix::testing::TempDir;
using tembrix::testing::wait_until;

// The descriptors of process `pid` open on /proc/<n>/..., counted per <n>.
std::map<platform::Pid, int> proc_descriptors_of(platform::Pid pid) {
    std::map<platform::Pid, int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(entry.path(), link_ec).string();
        if (link_ec || !target.starts_with("/proc/")) continue;
        const std::string_view rest = std::string_view(target).substr(6);
        platform::Pid owner = 0;
        const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), owner);
        if (err == std::errc{} && end != rest.data() && *end == '/') ++out[owner];
    }
    return out;
}

std::size_t live_processes() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) ++n;
    }
    return n;
}

std::vector<platform::Child> start_sleepers(int count) {
    std::vector<platform::Child> children;
    for (int i = 0; i < count; ++i) {
        platform::SpawnOptions options;
        options.program = "sleep";
        options.args = {"600"};
        auto child = platform::spawn(options);
        if (child) children.push_back(std::move(*child));
    }
    return children;
}

// Kills and reaps the children; their pids.
std::vector<platform::Pid> end_all(std::vector<platform::Child>& children) {
    std::vector<platform::Pid> pids;
    for (platform::Child& child : children) {
        pids.push_back(child.pid());
        (void)child.kill(SIGKILL);
        (void)child.wait();
    }
    children.clear();
    return pids;
}

// True when a descriptor refers to one of `pids` that no process holds now (on a busy machine a
// gone child's pid soon goes to another process, whose files are rightly kept).
bool holds_any_of(const std::map<platform::Pid, int>& descriptors, const std::vector<platform::Pid>& pids) {
    return std::ranges::any_of(pids, [&](platform::Pid pid) {
        return descriptors.contains(pid) && !fs::exists(fmt::format("/proc/{}", pid));
    });
}

int total(const std::map<platform::Pid, int>& descriptors) {
    int n = 0;
    for (const auto& [pid, count] : descriptors) n += count;
    return n;
}

// The descriptors held of processes that still run. Those of a process that ended since the
// engine's last pass are closed by its next one, and a busy machine ends processes all the time.
int held_of_live(const std::map<platform::Pid, int>& descriptors) {
    int n = 0;
    for (const auto& [pid, count] : descriptors) {
        if (fs::exists(fmt::format("/proc/{}", pid))) n += count;
    }
    return n;
}

// After actions (each one rescans the machine) and churned processes, the engine keeps the
// status and stat files of live processes once, and none of a process that is gone.
TEST(EngineDescriptors, BoundedAfterActionsAndChurnAndNoneForGoneProcesses) {
    const TempDir home;
    EngineSession engine(home.path());
    ASSERT_TRUE(engine.request(R"({"kind":"getSnapshot"})"));
    std::vector<platform::Pid> gone;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The action's rescan reads the machine with these processes running; then they end.
        std::vector<platform::Child> sleepers = start_sleepers(20);
        const auto reply = engine.request(
            fmt::format(R"({{"kind":"dispatchAction","actionId":"ignore","targetKey":"tembrix.test.{}"}})", round));
        ASSERT_TRUE(reply) << engine.err();
        const std::vector<platform::Pid> churned = end_all(sleepers);
        gone.insert(gone.end(), churned.begin(), churned.end());
        // The collector's next pass closes whatever the gone processes held.
        EXPECT_TRUE(wait_until([&] { return !holds_any_of(proc_descriptors_of(engine.pid()), gone); }))
            << "descriptors of gone processes stayed open";
        // Counted in this order, every process whose descriptors count is among the live ones.
        const auto descriptors = proc_descriptors_of(engine.pid());
        const std::size_t live = live_processes();
        EXPECT_LE(held_of_live(descriptors), static_cast<int>(2 * live) + 16);
    }
    EXPECT_EQ(engine.finish(), 0) << engine.err();
}

// A `tembrix wrap` helper samples the machine on every cycle: after the wrapped command's
// short-lived children are gone, it holds nothing of them.
TEST(EngineDescriptors, AWrapHelperHoldsNothingOfGoneProcesses) {
    const TempDir home;
    const fs::path pids_file = home.path() / "pids";
    const fs::path release = home.path() / "release";
    // Children that live for a few of the helper's cycles, then end; their pids are written out
    // once they have been reaped, and the command waits to be released.
    const std::string script = fmt::format(
        "for i in $(seq 20); do sleep 600 & echo $! >> \"{0}.tmp\"; done; sleep 5; kill $(cat \"{0}.tmp\"); wait; "
        "mv \"{0}.tmp\" \"{0}\"; while [ ! -e \"{1}\" ]; do sleep 0.1; done",
        pids_file.string(), release.string());
    platform::SpawnOptions options;
    options.program = TEMBRIX_ENGINE_BIN;
    options.args = {"wrap", "--", "sh", "-c", script};
    options.extra_env = ::tembrix::testing::home_environment(home.path());
    options.output.mode = platform::OutputMode::Null;
    options.error.mode = platform::OutputMode::Null;
    auto helper = platform::spawn(options);
    ASSERT_TRUE(helper) << helper.error().to_string();

    ASSERT_TRUE(wait_until([&] { return fs::exists(pids_file); }));
    std::vector<platform::Pid> gone;
    {
        std::ifstream in(pids_file);
        for (platform::Pid pid = 0; in >> pid;) gone.push_back(pid);
    }
    ASSERT_EQ(gone.size(), 20U);
    EXPECT_TRUE(wait_until([&] { return !holds_any_of(proc_descriptors_of(helper->pid()), gone); }))
        << "the helper kept descriptors of gone processes";
    const auto descriptors = proc_descriptors_of(helper->pid());
    const std::size_t live = live_processes();
    EXPECT_LE(held_of_live(descriptors), static_cast<int>(2 * live) + 16);

    { std::ofstream(release) << "go"; }
    const auto status = helper->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// With 64 descriptors at most (soft and hard), the engine still reads the machine's memory: no
// emergency from a reading that could not be made, and no evidence taken for one.
TEST(EngineDescriptors, ALowOpenFileLimitGivesNoFalseEmergency) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
    const TempDir home;
    EngineSession engine(home.path(), {}, {"/usr/bin/prlimit", "--nofile=64", "--"});
    const auto check = [&](const std::string& line) {
        const auto reply = nlohmann::json::parse(line);
        ASSERT_EQ(reply.at("kind"), "snapshot") << line;
        EXPECT_EQ(line.find("Force Quit risk rising"), std::string::npos) << line;
        EXPECT_EQ(line.find(" of 1 B"), std::string::npos) << line;
        EXPECT_EQ(line.find("1 B used"), std::string::npos) << line;
    };
    const auto first = engine.request(R"({"kind":"getSnapshot"})");
    ASSERT_TRUE(first) << engine.err();
    check(*first);
    // Actions rescan the machine; the ticks after them read memory with whatever descriptors are left.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(engine.request(
            fmt::format(R"({{"kind":"dispatchAction","actionId":"ignore","targetKey":"tembrix.test.{}"}})", i)));
    }
    const auto watch_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int snapshots = 0;
    while (std::chrono::steady_clock::now() < watch_until) {
        const auto line = engine.request(R"({"kind":"getSnapshot"})");
        ASSERT_TRUE(line) << engine.err();
        check(*line);
        ++snapshots;
        const auto held = proc_descriptors_of(engine.pid());
        EXPECT_LE(total(held), 64);
    }
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(engine.finish(), 0) << engine.err();
    const fs::path snapshots_dir = home.path() / ".local/share/tembrix/artifacts/snapshots";
    EXPECT_TRUE(!fs::exists(snapshots_dir) || fs::is_empty(snapshots_dir)) << "evidence was taken";
}

// The engine raises its own soft limit on open files; the command it wraps starts with the
// caller's.
TEST(EngineDescriptors, AWrappedCommandStartsWithTheCallersOpenFileLimit) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1000) GTEST_SKIP() << "no room to raise the limit";
    const std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
    const TempDir home;
    platform::SpawnOptions options;
    options.program = "/usr/bin/prlimit";
    options.args = {"--nofile=1000:" + hard, "--", TEMBRIX_ENGINE_BIN, "wrap", "--", "sh", "-c",
                    "echo \"limit=$(ulimit -Sn)\""};
    options.extra_env = ::tembrix::testing::home_environment(home.path());
    const auto result = platform::run(options, std::chrono::seconds(120));
    ASSERT_FALSE(result.start_error);
    EXPECT_EQ(result.status.code, 0) << result.stderr_data;
    EXPECT_NE(result.stdout_data.find("limit=1000\n"), std::string::npos) << result.stdout_data << result.stderr_data;
}

}  // namespace
}  // namespace tembrix::service
