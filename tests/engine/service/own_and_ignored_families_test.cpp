// A real `tembrix ui-backend` watching real programs: a leaking Python script and a steady one.
// Tembrix's own executable is never a row, the lead, a target or a recent finding; a copy for one family and an exported report leave the
// lead's card alone; and an ignored script family stays out of the rows and the recent list.
// Engine and programs run as uid 65534, so no other program on the machine takes part.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/spawn.hpp"
#include "engine/service/nobody_programs.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tembrix::testing::TempDir;
using namespace nobody;

// Every key the snapshot lists as a finding or names as the target of an action.
std::vector<std::string> named_keys(const json& snapshot) {
    std::vector<std::string> keys;
    for (const auto& row : snapshot.at("rows")) {
        keys.push_back(row.at("key"));
        for (const auto& action : row.at("orderedActions")) keys.push_back(action.at("targetKey"));
    }
    const json& incident = snapshot.at("incident");
    if (!incident.at("key").is_null()) keys.push_back(incident.at("key"));
    if (!incident.at("nextAction").is_null()) keys.push_back(incident.at("nextAction").at("targetKey"));
    for (const auto& recent : snapshot.at("recentFindings")) keys.push_back(recent.at("key"));
    if (!snapshot.at("relief").is_null()) {
        for (const auto& candidate : snapshot.at("relief").at("candidates")) keys.push_back(candidate.at("key"));
    }
    return keys;
}

TEST(OwnAndIgnoredFamilies, TembrixNeverAccusedFeedbackAndIgnoreLandOnTheirFamily) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the programs as uid 65534";
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const TempDir root;
    open_to_everyone(root.path());
    const fs::path home = root.path() / "home";
    const fs::path jobs = root.path() / "jobs";
    open_to_everyone(home);
    open_to_everyone(jobs);
    write_file(jobs / "leak.py", leaking_script(256));
    write_file(jobs / "steady.py", kSteadyScript);

    std::vector<Reaped> programs(2);
    const std::vector<std::vector<std::string>> commands{
        {kPython, (jobs / "leak.py").string()},
        {kPython, (jobs / "steady.py").string()},
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        auto options = as_nobody(commands[i], home, jobs);
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        programs[i].child.emplace(std::move(*started));
    }

    // The engine must never be accused whatever it does, yet its own growth stays modest.
    auto started = spawn_engine(home, jobs);
    ASSERT_TRUE(started) << started.error().to_string();
    Reaped engine{std::move(*started)};
    std::size_t consumed = 0;
    const auto request = [&](const json& body) -> json {
        if (!engine.child->write_input(body.dump() + "\n")) return json();
        const auto reply = read_line(*engine.child, consumed, std::chrono::seconds(120));
        return reply ? json::parse(*reply) : json();
    };
    const auto snapshot_now = [&] { return request({{"kind", "getSnapshot"}}).at("snapshot"); };
    const std::string engine_path = fs::canonical(TEMBRIX_ENGINE_BIN).string();
    const auto accuses_tembrix = [&](const json& snapshot) {
        for (const std::string& key : named_keys(snapshot)) {
            if (key.find(engine_path) != std::string::npos) return true;
        }
        for (const auto& row : snapshot.at("rows")) {
            if (row.at("title").get<std::string>().find("Tembrix") != std::string::npos) return true;
        }
        return false;
    };

    // 1. Until the script leads as a suspect, nothing of Tembrix appears. Startup grace and the suspect hold bound the wait.
    const std::string leak_key = "script:python:" + (jobs / "leak.py").string();
    const std::string steady_key = "script:python:" + (jobs / "steady.py").string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    json snapshot;
    bool leads = false;
    while (!leads && std::chrono::steady_clock::now() < deadline) {
        snapshot = snapshot_now();
        ASSERT_FALSE(accuses_tembrix(snapshot)) << snapshot.dump(2);
        const auto& rows = snapshot.at("rows");
        leads = !rows.empty() && rows.at(0).at("key") == leak_key && snapshot.at("incident").at("key") == leak_key &&
                rows.at(0).at("verdict") != "watch" && rows.at(0).at("verdict") != "normal";
        // The engine samples once a second; asking faster would only repeat the same state.
        if (!leads) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(leads) << snapshot.dump(2);
    const json lead_stage = snapshot.at("incident").at("stage");
    ASSERT_NE(lead_stage, "actionTaken");

    // 2. A command copied for the steady family (copied or not: this machine may have no
    //    clipboard) and an exported report leave the leaker's card as it was.
    json reply = request({{"kind", "dispatchAction"}, {"actionId", "copy_next_command_0"}, {"targetKey", steady_key}});
    ASSERT_TRUE(reply.contains("snapshot")) << reply.dump();
    EXPECT_FALSE(reply.at("snapshot").at("actionFeedback").is_null());
    EXPECT_EQ(reply.at("snapshot").at("incident").at("key"), leak_key);
    EXPECT_NE(reply.at("snapshot").at("incident").at("stage"), "actionTaken");
    reply = request({{"kind", "dispatchCommand"}, {"commandId", "export_report"}});
    ASSERT_TRUE(reply.contains("snapshot")) << reply.dump();
    EXPECT_EQ(reply.at("snapshot").at("actionFeedback").at("title"), "Report exported");
    EXPECT_NE(reply.at("snapshot").at("incident").at("stage"), "actionTaken");

    // 3. Ignore the leaking script family: from the reply on, and over the next ticks, it is no
    //    row, no lead and no recent finding, and its open detail reads as ignored.
    reply = request({{"kind", "dispatchAction"}, {"actionId", "select_detail"}, {"targetKey", leak_key}});
    ASSERT_TRUE(reply.contains("snapshot")) << reply.dump();
    reply = request({{"kind", "dispatchAction"}, {"actionId", "ignore"}, {"targetKey", leak_key}});
    ASSERT_TRUE(reply.contains("snapshot")) << reply.dump();
    EXPECT_EQ(reply.at("snapshot").at("actionFeedback").at("title"), "Ignored for 24 hours");
    std::vector<json> after{reply.at("snapshot")};
    for (int tick = 0; tick < 4; ++tick) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        after.push_back(snapshot_now());
    }
    for (const json& s : after) {
        const std::vector<std::string> keys = named_keys(s);
        EXPECT_EQ(std::ranges::count(keys, leak_key), 0) << s.dump(2);
        EXPECT_FALSE(accuses_tembrix(s)) << s.dump(2);
        ASSERT_FALSE(s.at("selectedDetail").is_null()) << s.dump(2);
        EXPECT_EQ(s.at("selectedDetail").at("verdictBlock").at("verdictLabel"), "Ignored");
        if (HasFailure()) break;
    }
    if (HasFailure()) ADD_FAILURE() << "engine log:\n" << engine.child->stderr_data();
}

}  // namespace
}  // namespace tembrix::service
