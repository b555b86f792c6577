// A real `tembrix ui-backend` over leaking Python scripts, as a person meets it after an action:
// the suspects the action did not touch stay suspects, and a program that has ended (by the
// action or from outside) is never again shown as running nor offered an action. Engine and
// scripts of each test run under a uid of their own, so the engine sees these scripts alone,
// not those of other tests running at the same time.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/nobody_programs.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tembrix::testing::TempDir;
using namespace nobody;

// Whether any text of the snapshot names the pid as a process: "pid 123", "-p 123", a pid
// member, a list of pids.
bool names_pid(const json& snapshot, platform::Pid pid) {
    const std::string text = snapshot.dump();
    const std::string n = std::to_string(pid);
    const std::regex named("(pid[^0-9A-Za-z]{1,4}|-p |\"pids?\":\\[?([0-9]+,)*)" + n + "([^0-9]|$)",
                           std::regex::icase);
    return std::regex_search(text, named);
}

// Whether the snapshot offers any action aimed at the key, wherever it is shown (an action is
// an object with the key as its `targetKey`).
bool offers_action_for(const json& snapshot, const std::string& key) {
    bool found = false;
    const std::function<void(const json&)> walk = [&](const json& node) {
        if (node.is_object()) {
            if (node.contains("targetKey") && node.at("targetKey") == key) found = true;
            for (const auto& [name, value] : node.items()) walk(value);
        } else if (node.is_array()) {
            for (const json& value : node) walk(value);
        }
    };
    walk(snapshot);
    return found;
}

// What the action log holds for a family: the footprint after each action and its sentence.
struct LoggedOutcome {
    std::optional<std::int64_t> post_footprint;
    std::optional<std::string> summary;
    bool operator==(const LoggedOutcome&) const = default;
};

std::vector<LoggedOutcome> logged_outcomes(const fs::path& home, const std::string& key) {
    SQLite::Database db((home / ".local/share/tembrix/tembrix.sqlite3").string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db,
                            "SELECT post_footprint_bytes, outcome_summary FROM action_log WHERE app_group_key = ?1 "
                            "ORDER BY timestamp_ms");
    query.bind(1, key);
    std::vector<LoggedOutcome> out;
    while (query.executeStep()) {
        LoggedOutcome row;
        if (!query.getColumn(0).isNull()) row.post_footprint = query.getColumn(0).getInt64();
        if (!query.getColumn(1).isNull()) row.summary = query.getColumn(1).getString();
        out.push_back(std::move(row));
    }
    return out;
}

// The scripts, the engine and its replies; every program is ended and reaped when it goes.
class AfterAction : public ::testing::Test {
protected:
    explicit AfterAction(std::string uid) : uid_(std::move(uid)) {}

    void TearDown() override {
        if (fs::exists(jobs_)) kill_programs_under(jobs_);
    }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the scripts under another uid";
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        open_to_everyone(root_.path());
        open_to_everyone(home_);
        open_to_everyone(jobs_);
        // No startup grace and a short suspect hold, so that the leaks lead within a minute.
        open_to_everyone(home_ / ".config");
        open_to_everyone(home_ / ".config/tembrix");
        write_file(home_ / ".config/tembrix/config.json", R"({"startup_grace_secs": 0, "suspect_hold_secs": 2})");
    }

    // Starts a leaking script; its family key.
    std::string start_leak(const std::string& name) {
        write_file(jobs_ / name, leaking_script(256));
        auto options = as_nobody({kPython, (jobs_ / name).string()}, home_, std::nullopt, uid_);
        options.working_dir = jobs_;
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        EXPECT_TRUE(started) << started.error().to_string();
        const std::string key = "script:python:" + (jobs_ / name).string();
        if (started) scripts_[key].child.emplace(std::move(*started));
        return key;
    }

    platform::Pid pid_of(const std::string& key) { return scripts_.at(key).child->pid(); }

    // Reaps the scripts that have exited, as a shell does for the programs it started.
    void reap_scripts() {
        for (auto& [key, script] : scripts_) {
            if (script.child) (void)script.child->try_wait();
        }
    }

    void start_engine(const std::vector<std::pair<std::string, std::string>>& env = {}) {
        auto started = spawn_engine(home_, jobs_, uid_, env);
        ASSERT_TRUE(started) << started.error().to_string();
        engine_.child.emplace(std::move(*started));
    }

    json request(const std::string& line) {
        reap_scripts();
        EXPECT_TRUE(engine_.child->write_input(line + "\n"));
        const auto reply = read_line(*engine_.child, consumed_, std::chrono::seconds(120));
        if (!reply) {
            ADD_FAILURE() << "no reply to " << line << "\n" << engine_.child->stderr_data();
            return json::object({{"snapshot", json::object({{"rows", json::array()}})}});
        }
        return json::parse(*reply);
    }
    json snapshot() { return request(R"({"kind":"getSnapshot"})").at("snapshot"); }
    json act(const std::string& action, const std::string& key) {
        return request(json{{"kind", "dispatchAction"}, {"actionId", action}, {"targetKey", key}}.dump())
            .at("snapshot");
    }

    // Asks for snapshots until every key leads as a suspect (at most four minutes); the last one.
    json wait_for_suspects(const std::vector<std::string>& keys) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        json last;
        while (std::chrono::steady_clock::now() < deadline) {
            last = snapshot();
            bool all = true;
            for (const std::string& key : keys) {
                const json* row = row_of(last, key);
                all = all && row != nullptr && is_suspect(row);
            }
            if (all) return last;
            // The engine samples once a second; asking faster would only repeat the same state.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ADD_FAILURE() << "the leaks never all became suspects:\n" << last.dump(2);
        return last;
    }

    std::string uid_;
    TempDir root_;
    fs::path home_ = root_.path() / "home";
    fs::path jobs_ = root_.path() / "jobs";
    std::map<std::string, Reaped> scripts_;
    Reaped engine_;
    std::size_t consumed_ = 0;
};

// Unused uids of their own, apart from the nobody-run tests and from each other.
class AfterForceQuit : public AfterAction {
protected:
    AfterForceQuit() : AfterAction("65533") {}
};
class AfterRestart : public AfterAction {
protected:
    AfterRestart() : AfterAction("65532") {}
};

class AtTheCard : public AfterAction {
protected:
    AtTheCard() : AfterAction("65531") {}

    bool runs(const std::string& key) {
        reap_scripts();
        const auto ended = scripts_.at(key).child->try_wait();
        return ended && !ended->has_value();
    }
};

TEST_F(AfterForceQuit, OneLeakEndsAndTheOthersStaySuspects) {
    const std::string quit = start_leak("leak_quit.py");
    const std::string stays = start_leak("leak_stays.py");
    const std::string killed = start_leak("leak_killed.py");
    start_engine();
    const json before = wait_for_suspects({quit, stays, killed});
    ASSERT_TRUE(offers_action_for(before, quit)) << before.dump(2);
    const platform::Pid quit_pid = pid_of(quit);

    (void)act("request_force_quit", quit);
    const json reply = act("confirm_force_quit", quit);
    // The reply already shows the others as the collector scored them: no "all clear".
    for (const std::string& key : {stays, killed}) {
        const json* row = row_of(reply, key);
        ASSERT_NE(row, nullptr) << key << "\n" << reply.dump(2);
        EXPECT_TRUE(is_suspect(row)) << reply.dump(2);
    }
    EXPECT_EQ(row_of(reply, quit), nullptr) << reply.dump(2);
    EXPECT_FALSE(names_pid(reply, quit_pid)) << reply.dump(2);
    const std::vector<LoggedOutcome> written = logged_outcomes(home_, quit);
    ASSERT_EQ(written.size(), 1u);

    // The following snapshots, over collector ticks that read after the action and ticks that
    // may have read before it, never bring the ended program back.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const json later = snapshot();
        SCOPED_TRACE("snapshot " + std::to_string(i));
        EXPECT_EQ(row_of(later, quit), nullptr) << later.dump(2);
        EXPECT_FALSE(names_pid(later, quit_pid)) << later.dump(2);
        EXPECT_FALSE(offers_action_for(later, quit)) << later.dump(2);
        const json* row = row_of(later, stays);
        ASSERT_NE(row, nullptr) << later.dump(2);
        EXPECT_TRUE(is_suspect(row)) << later.dump(2);
    }
    // What was written when the action ended the program stands: no later tick measures it anew.
    EXPECT_EQ(logged_outcomes(home_, quit), written);

    // A program ended from outside stops counting as soon as the engine reads again, long before
    // a missed process's 30-second keep would run out. The growing leak's row changes with every
    // tick; by its third change since the kill, a tick has read the processes after it.
    const platform::Pid killed_pid = pid_of(killed);
    std::string stays_row = row_of(snapshot(), stays)->dump();
    ASSERT_EQ(::kill(killed_pid, SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    json later;
    int ticks = 0;
    while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        later = snapshot();
        const json* row = row_of(later, stays);
        ASSERT_NE(row, nullptr) << later.dump(2);
        if (row->dump() != stays_row) {
            stays_row = row->dump();
            ++ticks;
        }
    }
    ASSERT_EQ(ticks, 3) << later.dump(2);
    EXPECT_EQ(row_of(later, killed), nullptr) << later.dump(2);
    EXPECT_FALSE(names_pid(later, killed_pid)) << later.dump(2);
    const json* row = row_of(later, stays);
    ASSERT_NE(row, nullptr) << later.dump(2);
    EXPECT_TRUE(is_suspect(row)) << later.dump(2);
}

TEST_F(AfterRestart, TheLeakIsNeverShownUnderItsOldPid) {
    const std::string restarted = start_leak("leak_restarted.py");
    const std::string stays = start_leak("leak_stays.py");
    start_engine();
    (void)wait_for_suspects({restarted, stays});
    const platform::Pid old_pid = pid_of(restarted);

    const json reply = act("restart", restarted);
    EXPECT_FALSE(names_pid(reply, old_pid)) << reply.dump(2);
    const json* row = row_of(reply, stays);
    ASSERT_NE(row, nullptr) << reply.dump(2);
    EXPECT_TRUE(is_suspect(row)) << reply.dump(2);

    // At least eight snapshots over several ticks, and on until the relaunched program (the
    // engine's child, of the same family) is shown.
    bool relaunched_seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < 8 || (!relaunched_seen && std::chrono::steady_clock::now() < deadline); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const json later = snapshot();
        SCOPED_TRACE("snapshot " + std::to_string(i));
        EXPECT_FALSE(names_pid(later, old_pid)) << later.dump(2);
        relaunched_seen = relaunched_seen || row_of(later, restarted) != nullptr;
        const json* kept = row_of(later, stays);
        ASSERT_NE(kept, nullptr) << later.dump(2);
        EXPECT_TRUE(is_suspect(kept)) << later.dump(2);
    }
    EXPECT_TRUE(relaunched_seen);
}

// The card's Wrap & capture ends the program and starts it again, so it asks first, as the
// detail's does; Cancel leaves the program running. A tracer is named so that the card offers
// the wrapped relaunch.
TEST_F(AtTheCard, WrapAndCaptureAsksAndCancelLeavesTheProgramRunning) {
    const std::string leak = start_leak("leak_wrapped.py");
    start_engine({{"TEMBRIX_HEAPTRACK", "/bin/sh"}});
    const json before = wait_for_suspects({leak});
    const json& incident = before.at("incident");
    ASSERT_EQ(incident.at("key"), leak) << incident.dump(2);
    const json& next = incident.at("nextAction");
    ASSERT_EQ(next.at("id"), "capture_stronger_evidence") << incident.dump(2);
    EXPECT_EQ(next.at("label"), "Wrap & capture");

    const json asked = act(next.at("id").get<std::string>(), leak);
    const json& confirmation = asked.at("destructiveConfirmation");
    ASSERT_FALSE(confirmation.is_null()) << asked.dump(2);
    EXPECT_EQ(confirmation.at("title"), "Confirm wrap & capture");
    EXPECT_EQ(confirmation.at("confirmAction").at("targetKey"), leak);
    EXPECT_TRUE(asked.at("actionFeedback").is_null()) << "nothing was done yet";
    EXPECT_TRUE(runs(leak));

    const json cancelled = act(confirmation.at("cancelAction").at("id").get<std::string>(), leak);
    EXPECT_TRUE(cancelled.at("destructiveConfirmation").is_null()) << cancelled.dump(2);
    EXPECT_TRUE(logged_outcomes(home_, leak).empty()) << "no action was taken";
    // Still the same process a while later: nothing ended it behind the reply.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const json later = snapshot();
        EXPECT_NE(row_of(later, leak), nullptr) << later.dump(2);
    }
    EXPECT_TRUE(runs(leak));
}

// A Restart refused before anything was touched (the script is gone, so the program could not
// be started again) is told as a failure: an error banner, and a card that never credits the
// refused restart with what the program's memory did meanwhile.
TEST_F(AtTheCard, ARefusedRestartIsAFailureAndNoOutcome) {
    const std::string leak = start_leak("leak_refused.py");
    start_engine();
    (void)wait_for_suspects({leak});
    fs::remove(jobs_ / "leak_refused.py");

    const json reply = act("restart", leak);
    const json& feedback = reply.at("actionFeedback");
    ASSERT_FALSE(feedback.is_null()) << reply.dump(2);
    EXPECT_EQ(feedback.at("kind"), "error");
    EXPECT_EQ(feedback.at("title"), "Restart did not complete");
    EXPECT_TRUE(runs(leak)) << "a refused restart leaves the program running";

    for (const json& shown : {reply, snapshot()}) {
        const json& incident = shown.at("incident");
        ASSERT_EQ(incident.at("key"), leak) << incident.dump(2);
        // The change line tells the program's own trend; the failure is the card's to tell.
        const std::string change = incident.at("changeLine");
        EXPECT_TRUE(change.starts_with("Changed: ")) << change;
        EXPECT_EQ(change.find("footprint"), std::string::npos) << change;
        EXPECT_EQ(change.find("Restart app"), std::string::npos) << change;
        EXPECT_EQ(incident.at("evidenceLabel"), "Action failed");
        EXPECT_EQ(incident.at("responseLine"), "Response: Restart app failed; inspect the error before trying another action.");
    }
}

}  // namespace
}  // namespace tembrix::service
