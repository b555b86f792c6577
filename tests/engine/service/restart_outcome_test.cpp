// A real `tembrix ui-backend` restarting a leaking Python script whose new instance starts small
// and grows only later: the rescan made right after the restart does not have it as a row, yet
// the restart's outcome is measured on that very process (the engine follows what an action
// started from its first reading, however small), and the card tells what the restart did, not
// that the program ended. Engine and script run under a uid of their own, so the engine sees
// this script alone.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/format_bytes.hpp"
#include "engine/service/engine_over_scripts.hpp"

namespace tembrix::service::restart_outcome {
namespace {

using nlohmann::json;
using namespace nobody;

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

bool names_started(const LoggedAction& logged, int pid) {
    if (!logged.processes.is_object() || !logged.processes.contains("started")) return false;
    for (const json& process : logged.processes.at("started")) {
        if (process.is_array() && !process.empty() && process.at(0) == pid) return true;
    }
    return false;
}

class RestartOutcome : public EngineOverScripts {
protected:
    RestartOutcome() : EngineOverScripts("65517") {}

    // The one action logged for the key.
    std::optional<LoggedAction> logged_restart(const std::string& key) {
        const std::vector<LoggedAction> logged = logged_actions(home_, key);
        EXPECT_LE(logged.size(), 1u) << "one action only";
        if (logged.empty()) return std::nullopt;
        return logged.front();
    }
};

TEST_F(RestartOutcome, AProgramStartedAgainIsMeasuredOnceItIsSeenHoweverLate) {
    const std::string key = start_script("lategrow.py", kLateGrower);
    start_engine();
    (void)wait_for_lead(key);

    const json reply = act("restart", key);
    ASSERT_EQ(reply.at("actionFeedback").at("title"), "Restart completed") << reply.dump(2);
    std::vector<int> pids;
    ASSERT_TRUE(wait_for([&] { return (pids = logged_pids(jobs_ / "pids.log")).size() == 2; },
                         std::chrono::minutes(1)))
        << "the restart started the script once more";
    // The new instance is still small: the rescan after the restart did not have it.
    EXPECT_EQ(row_of(reply, key), nullptr) << reply.dump(2);
    const std::optional<LoggedAction> right_after = logged_restart(key);
    ASSERT_TRUE(right_after);
    ASSERT_TRUE(right_after->pre_footprint);
    EXPECT_TRUE(names_started(*right_after, pids[1])) << right_after->processes.dump();

    // The collector measures the restart on the process it started at its first sight, small as
    // it is, and keeps that measure when it grows.
    std::optional<LoggedAction> measured;
    ASSERT_TRUE(wait_for(
        [&] {
            measured = logged_restart(key);
            return measured && measured->post_footprint.has_value();
        },
        std::chrono::minutes(2)))
        << "the restart was never measured on the program it started";
    EXPECT_GT(*measured->post_footprint, 0);
    EXPECT_LT(*measured->post_footprint, *measured->pre_footprint);
    write_file(jobs_ / "grow", "");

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
