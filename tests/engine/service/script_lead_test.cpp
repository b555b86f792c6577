// A real run of `tembrix ui-backend` over three Python scripts, one of them leaking: three
// families, and the leaking one leads the popover. Engine and scripts run as uid 65534, so the
// engine sees these scripts alone and no other program on the machine can take the lead.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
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
using tembrix::testing::TempDir;
using namespace nobody;

std::vector<fs::path> reports_under(const fs::path& home) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json" &&
            entry.path().parent_path().filename() == "reports") {
            out.push_back(entry.path());
        }
    }
    return out;
}

TEST(ScriptLead, ThreePythonScriptsAreThreeFamiliesAndTheLeakingOneLeads) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the scripts as uid 65534";
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const TempDir root;
    open_to_everyone(root.path());
    const fs::path home = root.path() / "home";
    const fs::path jobs = root.path() / "jobs";
    open_to_everyone(home);
    open_to_everyone(jobs);
    write_file(jobs / "leak.py", leaking_script(256));
    write_file(jobs / "steady_a.py", kSteadyScript);
    write_file(jobs / "steady_b.py", kSteadyScript);

    std::vector<Reaped> scripts(3);
    const std::vector<std::string> names{"leak.py", "steady_a.py", "steady_b.py"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto options = as_nobody({kPython, (jobs / names[i]).string()}, home);
        // Outside any project: no workspace names them.
        options.working_dir = jobs;
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        scripts[i].child.emplace(std::move(*started));
    }

    auto started = spawn_engine(home, jobs);
    ASSERT_TRUE(started) << started.error().to_string();
    Reaped engine{std::move(*started)};
    std::size_t consumed = 0;
    const auto request = [&](std::string_view line) -> std::optional<nlohmann::json> {
        if (!engine.child->write_input(std::string(line) + "\n")) return std::nullopt;
        const auto reply = read_line(*engine.child, consumed, std::chrono::seconds(120));
        if (!reply) return std::nullopt;
        return nlohmann::json::parse(*reply);
    };

    // Startup grace (120 s) and the suspect hold (10 s) bound how long a leak may take to lead;
    // the leak is clear well before, so the wait is for a condition, bounded generously.
    const std::string leak_key = "script:python:" + (jobs / "leak.py").string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    nlohmann::json snapshot;
    bool leads = false;
    while (!leads && std::chrono::steady_clock::now() < deadline) {
        const auto reply = request(R"({"kind":"getSnapshot"})");
        ASSERT_TRUE(reply) << engine.child->stderr_data();
        snapshot = reply->at("snapshot");
        const auto& rows = snapshot.at("rows");
        leads = !rows.empty() && rows.at(0).at("key") == leak_key && snapshot.at("incident").at("key") == leak_key &&
                rows.at(0).at("verdict") != "watch" && rows.at(0).at("verdict") != "normal";
        // The engine samples once a second; asking faster would only repeat the same state.
        if (!leads) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(leads) << snapshot.dump(2);
    EXPECT_EQ(snapshot.at("rows").at(0).at("title"), "leak.py \u2014 Python");

    const auto exported = request(R"({"kind":"dispatchCommand","commandId":"export_report"})");
    ASSERT_TRUE(exported);
    const auto reports = reports_under(home);
    ASSERT_EQ(reports.size(), 1u);
    std::ifstream in(reports.front());
    const nlohmann::json report = nlohmann::json::parse(in);
    // Another run of this test on the machine (also as nobody) is watched too: leave out the
    // groups of scripts under another test's folder, and keep every other Python group.
    const auto foreign = [&](const std::string& key) {
        return key.find("/tembrix-test-") != std::string::npos && key.find(jobs.string()) == std::string::npos;
    };
    std::multiset<std::string> python_keys;
    for (const auto& group : report.at("app_groups")) {
        const std::string key = group.at("key");
        if (key.find("python") != std::string::npos && !foreign(key)) python_keys.insert(key);
    }
    EXPECT_EQ(python_keys, (std::multiset<std::string>{leak_key, "script:python:" + (jobs / "steady_a.py").string(),
                                                        "script:python:" + (jobs / "steady_b.py").string()}));
}

}  // namespace
}  // namespace tembrix::service
