// A real `tembrix ui-backend` over leaking Python scripts, as a person meets it after an action:
// the suspects the action did not touch stay suspects, and a program that has ended (by the
// action or from outside) is never again shown as running nor offered an action. Engine and
// scripts of each test run under a uid of their own, so the engine sees these scripts alone,
// not those of other tests running at the same time.
#include <signal.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_over_scripts.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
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

// Unused uids of their own, apart from the nobody-run tests and from each other.
class AfterForceQuit : public EngineOverScripts {
protected:
    AfterForceQuit() : EngineOverScripts("65533") {}
};
class AfterRestart : public EngineOverScripts {
protected:
    AfterRestart() : EngineOverScripts("65532") {}
};
class AtTheCard : public EngineOverScripts {
protected:
    AtTheCard() : EngineOverScripts("65531") {}
};

TEST_F(AfterForceQuit, OneLeakEndsAndTheOthersStaySuspects) {
    const std::string quit = start_script("leak_quit.py");
    const std::string stays = start_script("leak_stays.py");
    const std::string killed = start_script("leak_killed.py");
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
    const std::vector<LoggedAction> written = logged_actions(home_, quit);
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
    EXPECT_EQ(logged_actions(home_, quit), written);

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
    const std::string restarted = start_script("leak_restarted.py");
    const std::string stays = start_script("leak_stays.py");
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
    const std::string leak = start_script("leak_wrapped.py");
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
    EXPECT_TRUE(logged_actions(home_, leak).empty()) << "no action was taken";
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
    const std::string leak = start_script("leak_refused.py");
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
