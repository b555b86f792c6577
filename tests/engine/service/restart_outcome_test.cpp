// A real `tembrix ui-backend` restarting a leaking Python script whose new instance starts small
// and grows only later: the rescan made right after the restart cannot see it (it is below the
// footprint floor), yet the restart's outcome is measured on that very process once it is seen,
// and the card tells what the restart did, not that the program ended. Engine and script run
// under a uid of their own, so the engine sees this script alone.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/format_bytes.hpp"
#include "engine/service/nobody_programs.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service::restart_outcome {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tembrix::testing::TempDir;
using namespace nobody;

constexpr std::string_view kUid = "65517";

// Appends its pid to pids.log beside itself. Its first run leaks from 24 MiB at once; a later
// run (a restart) stays small, below the engine's footprint floor, until "grow" lies beside it,
// then leaks the same way.
constexpr std::string_view kLateGrower = R"py(import os, time
here = os.path.dirname(os.path.abspath(__file__))
runs = os.path.join(here, "pids.log")
again = os.path.exists(runs)
with open(runs, "a") as log:
    log.write(f"{os.getpid()}\n")
if again:
    while not os.path.exists(os.path.join(here, "grow")):
        time.sleep(0.1)
held = [b"x" * (24 << 20)]
while True:
    held.append(b"x" * (256 << 10))
    time.sleep(0.1)
)py";

// The one action logged for the key, as stored.
struct LoggedRestart {
    std::optional<std::int64_t> pre_footprint;
    std::optional<std::int64_t> post_footprint;
    json processes;  // {"acted_on": [[pid, start], ...], "started": [...]}
};

std::optional<LoggedRestart> logged_restart(const fs::path& home, const std::string& key) {
    SQLite::Database db((home / ".local/share/tembrix/tembrix.sqlite3").string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db,
                            "SELECT pre_footprint_bytes, post_footprint_bytes, acted_processes FROM action_log "
                            "WHERE app_group_key = ?1");
    query.bind(1, key);
    if (!query.executeStep()) return std::nullopt;
    LoggedRestart out;
    if (!query.getColumn(0).isNull()) out.pre_footprint = query.getColumn(0).getInt64();
    if (!query.getColumn(1).isNull()) out.post_footprint = query.getColumn(1).getInt64();
    if (!query.getColumn(2).isNull()) out.processes = json::parse(query.getColumn(2).getString(), nullptr, false);
    EXPECT_FALSE(query.executeStep()) << "one action only";
    return out;
}

bool names_started(const LoggedRestart& logged, int pid) {
    if (!logged.processes.is_object() || !logged.processes.contains("started")) return false;
    for (const json& process : logged.processes.at("started")) {
        if (process.is_array() && !process.empty() && process.at(0) == pid) return true;
    }
    return false;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::minutes bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // The engine samples once a second; looking faster would only repeat the same state.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
}

class RestartOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the script under another uid";
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        open_to_everyone(root_.path());
        open_to_everyone(home_);
        open_to_everyone(jobs_);
        open_to_everyone(home_ / ".config");
        open_to_everyone(home_ / ".config/tembrix");
        // No startup grace and a short suspect hold, so that the leak leads within a minute.
        write_file(home_ / ".config/tembrix/config.json", R"({"startup_grace_secs": 0, "suspect_hold_secs": 2})");
        write_file(jobs_ / "lategrow.py", kLateGrower);
    }

    void TearDown() override {
        if (fs::exists(jobs_)) kill_programs_under(jobs_);
    }

    json request(const json& line) {
        if (script_.child) (void)script_.child->try_wait();
        const auto reply = ask(*engine_.child, consumed_, line);
        if (!reply) {
            ADD_FAILURE() << "no reply to " << line.dump() << "\n" << engine_.child->stderr_data();
            return json::object({{"rows", json::array()}});
        }
        return reply->at("snapshot");
    }
    json snapshot() { return request(json{{"kind", "getSnapshot"}}); }

    // Snapshots until the key leads the card as a suspect (at most four minutes); the last one.
    json wait_for_lead(const std::string& key) {
        json last;
        const bool led = wait_for(
            [&] {
                last = snapshot();
                return is_suspect(row_of(last, key)) && last.at("incident").at("key") == key;
            },
            std::chrono::minutes(4));
        if (!led) ADD_FAILURE() << "the leak never became the lead suspect:\n" << last.dump(2);
        return last;
    }

    TempDir root_;
    fs::path home_ = root_.path() / "home";
    fs::path jobs_ = root_.path() / "jobs";
    Reaped script_;
    Reaped engine_;
    std::size_t consumed_ = 0;
};

TEST_F(RestartOutcome, AProgramStartedAgainIsMeasuredOnceItIsSeenHoweverLate) {
    auto options = as_nobody({kPython, (jobs_ / "lategrow.py").string()}, home_, jobs_, kUid);
    options.output.mode = platform::OutputMode::Null;
    options.error.mode = platform::OutputMode::Null;
    auto started = platform::spawn(options);
    ASSERT_TRUE(started) << started.error().to_string();
    script_.child.emplace(std::move(*started));
    auto engine = spawn_engine(home_, jobs_, kUid);
    ASSERT_TRUE(engine) << engine.error().to_string();
    engine_.child.emplace(std::move(*engine));
    const std::string key = "script:python:" + (jobs_ / "lategrow.py").string();
    (void)wait_for_lead(key);

    const json reply = request(json{{"kind", "dispatchAction"}, {"actionId", "restart"}, {"targetKey", key}});
    ASSERT_EQ(reply.at("actionFeedback").at("title"), "Restart completed") << reply.dump(2);
    std::vector<int> pids;
    ASSERT_TRUE(wait_for([&] { return (pids = logged_pids(jobs_ / "pids.log")).size() == 2; },
                         std::chrono::minutes(1)))
        << "the restart started the script once more";
    // The new instance is still small: the rescan after the restart did not have it.
    EXPECT_EQ(row_of(reply, key), nullptr) << reply.dump(2);
    const std::optional<LoggedRestart> right_after = logged_restart(home_, key);
    ASSERT_TRUE(right_after);
    ASSERT_TRUE(right_after->pre_footprint);
    EXPECT_EQ(right_after->post_footprint, std::nullopt);
    EXPECT_TRUE(names_started(*right_after, pids[1])) << right_after->processes.dump();

    // It grows: the collector measures the restart on it at its first sight.
    write_file(jobs_ / "grow", "");
    std::optional<LoggedRestart> measured;
    ASSERT_TRUE(wait_for(
        [&] {
            measured = logged_restart(home_, key);
            return measured && measured->post_footprint.has_value();
        },
        std::chrono::minutes(2)))
        << "the restart was never measured on the program it started";
    EXPECT_GE(*measured->post_footprint, std::int64_t{24} << 20);

    // The card tells what the restart did to the footprint, the program it started being shown.
    const json later = wait_for_lead(key);
    const std::string pre = format_bytes(static_cast<std::uint64_t>(*measured->pre_footprint));
    const std::string post = format_bytes(static_cast<std::uint64_t>(*measured->post_footprint));
    const std::string said = *measured->post_footprint < *measured->pre_footprint
                                 ? "Restart app dropped footprint from " + pre + " to " + post
                             : *measured->post_footprint > *measured->pre_footprint
                                 ? "Restart app left footprint higher, from " + pre + " to " + post
                                 : "Restart app left footprint unchanged at " + post;
    const std::string change = later.at("incident").at("changeLine");
    EXPECT_TRUE(change.starts_with("Changed: " + said + "; ")) << change;
    EXPECT_EQ(change.find("ended; it held"), std::string::npos) << change;
}

}  // namespace
}  // namespace tembrix::service::restart_outcome
