// A real `tembrix ui-backend` over Python scripts started from a job folder, engine and scripts
// under a uid of the test's own, so that the engine sees these scripts alone, not those of other
// tests running at the same time: the folders they share, the engine's replies, and what its
// action log holds. Every program is ended and reaped when the test goes.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/nobody_programs.hpp"
#include "platform/spawn.hpp"
#include "support/machine_hold.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service::nobody {

// One action as the action log holds it.
struct LoggedAction {
    std::optional<std::int64_t> pre_footprint;
    std::optional<std::int64_t> post_footprint;
    std::optional<std::string> summary;
    // {"acted_on": [[pid, start], ...], "started": [...]}; null when none was kept.
    nlohmann::json processes;
    bool operator==(const LoggedAction&) const = default;
};

// The actions logged for the family `key`, oldest first.
inline std::vector<LoggedAction> logged_actions(const std::filesystem::path& home, const std::string& key) {
    SQLite::Database db((home / ".local/share/tembrix/tembrix.sqlite3").string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db,
                            "SELECT pre_footprint_bytes, post_footprint_bytes, outcome_summary, acted_processes "
                            "FROM action_log WHERE app_group_key = ?1 ORDER BY timestamp_ms");
    query.bind(1, key);
    std::vector<LoggedAction> out;
    while (query.executeStep()) {
        LoggedAction action;
        if (!query.getColumn(0).isNull()) action.pre_footprint = query.getColumn(0).getInt64();
        if (!query.getColumn(1).isNull()) action.post_footprint = query.getColumn(1).getInt64();
        if (!query.getColumn(2).isNull()) action.summary = query.getColumn(2).getString();
        if (!query.getColumn(3).isNull()) {
            action.processes = nlohmann::json::parse(query.getColumn(3).getString(), nullptr, false);
        }
        out.push_back(std::move(action));
    }
    return out;
}

// Running, not a zombie waiting to be reaped.
inline bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Looks every half second until `condition` holds or `bound` has passed; whether it held. The
// engine samples once a second: looking faster would only repeat the same state.
inline bool wait_for(const std::function<bool()>& condition, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
}

class EngineOverScripts : public ::testing::Test {
protected:
    // `uid`: unused by any other kind of test that runs an engine. The tests of one uid (the cases
    // of one fixture, which the shards of one program run side by side) take it one at a time,
    // since each one's engine would see the other's scripts.
    explicit EngineOverScripts(std::string uid) : uid_(std::move(uid)) {}

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the scripts under another uid";
        auto held = tembrix::test::take_machine_hold("/tmp/tembrix-tests-uid-" + uid_ + ".lock");
        ASSERT_TRUE(held) << "cannot hold uid " << uid_ << " alone among the tests: " << held.error().to_string();
        uid_hold_ = std::move(*held);
        if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        for (const auto& dir : {root_.path(), home_, jobs_, home_ / ".config", home_ / ".config/tembrix"}) {
            open_to_everyone(dir);
        }
        // No startup grace and a short suspect hold, so that the leaks lead within a minute.
        write_file(home_ / ".config/tembrix/config.json", R"({"startup_grace_secs": 0, "suspect_hold_secs": 2})");
    }

    // A program the engine started again is its child, not the test's, and would outlive both.
    void TearDown() override {
        if (std::filesystem::exists(jobs_)) kill_programs_under(jobs_);
    }

    // Starts (another instance of) the script jobs_/`name` from the job folder, writing it first
    // when `text` is given (a leak by default); its family key, the same for every instance.
    std::string start_script(const std::string& name, std::optional<std::string_view> text = std::nullopt) {
        const std::filesystem::path script = jobs_ / name;
        if (text || !std::filesystem::exists(script)) write_file(script, text ? *text : leaking_script(256));
        const std::string key = "script:python:" + script.string();
        start_command(key, {kPython, script.string()}, jobs_);
        return key;
    }

    // Starts `command` as the test's uid in `dir`, with `env` added to what every script gets, as
    // an instance of the family `key` (a launcher in front of the script, another folder, a
    // cleared environment).
    void start_command(const std::string& key, std::vector<std::string> command, const std::filesystem::path& dir,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
        auto options = as_nobody(std::move(command), home_, dir, uid_);
        options.extra_env.insert(options.extra_env.end(), env.begin(), env.end());
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        EXPECT_TRUE(started) << started.error().to_string();
        if (started) {
            scripts_.emplace_back().key = key;
            scripts_.back().process.child.emplace(std::move(*started));
        }
    }

    // The latest instance of the family started by the test.
    platform::Child& script(const std::string& key) {
        for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
            if (it->key == key) return *it->process.child;
        }
        throw std::out_of_range("no script started for " + key);
    }
    platform::Pid pid_of(const std::string& key) { return script(key).pid(); }
    // Whether the latest instance of the family still runs.
    bool runs(const std::string& key) {
        reap_scripts();
        const auto ended = script(key).try_wait();
        return ended && !ended->has_value();
    }

    void start_engine(const std::vector<std::pair<std::string, std::string>>& env = {}) {
        auto started = spawn_engine(home_, jobs_, uid_, env);
        ASSERT_TRUE(started) << started.error().to_string();
        engine_.child.emplace(std::move(*started));
    }

    // The engine's whole reply to one request line.
    nlohmann::json request(const nlohmann::json& line) {
        reap_scripts();
        const auto reply = ask(*engine_.child, consumed_, line);
        if (!reply) {
            ADD_FAILURE() << "no reply to " << line.dump() << "\n" << engine_.child->stderr_data();
            return nlohmann::json::object({{"snapshot", nlohmann::json::object({{"rows", nlohmann::json::array()}})}});
        }
        return *reply;
    }
    nlohmann::json snapshot() { return request({{"kind", "getSnapshot"}}).at("snapshot"); }
    // The snapshot the engine answers an action with.
    nlohmann::json act(const std::string& action, const std::string& key) {
        return request({{"kind", "dispatchAction"}, {"actionId", action}, {"targetKey", key}}).at("snapshot");
    }

    // Whether the engine shows the program of `key`: its detail opens.
    bool shown(const std::string& key) { return !act("select_detail", key).at("selectedDetail").is_null(); }

    // The banner an action ends with, taken from the program's open detail, its question (where
    // it asks one) answered yes.
    nlohmann::json done(const std::string& action, const std::string& key) {
        (void)act("select_detail", key);
        nlohmann::json reply = act(action, key);
        if (const nlohmann::json& question = reply.at("destructiveConfirmation"); !question.is_null()) {
            reply = act(question.at("confirmAction").at("id").get<std::string>(), key);
        }
        if (reply.at("actionFeedback").is_null()) ADD_FAILURE() << "no banner after " << action << ":\n" << reply.dump(2);
        return reply.at("actionFeedback");
    }

    // The banner an action from the program's open detail is answered with at once, no question
    // asked first (a refusal that stands whatever the person would answer).
    nlohmann::json answered(const std::string& action, const std::string& key) {
        (void)act("select_detail", key);
        const nlohmann::json reply = act(action, key);
        if (!reply.at("destructiveConfirmation").is_null()) {
            ADD_FAILURE() << "a question was asked after " << action << ":\n" << reply.dump(2);
        }
        if (reply.at("actionFeedback").is_null()) ADD_FAILURE() << "no banner after " << action << ":\n" << reply.dump(2);
        return reply.at("actionFeedback");
    }

    // Snapshots until every key is a suspect (at most four minutes); the last one.
    nlohmann::json wait_for_suspects(const std::vector<std::string>& keys) {
        nlohmann::json last;
        const bool all = wait_for(
            [&] {
                last = snapshot();
                return std::ranges::all_of(keys, [&](const std::string& key) { return is_suspect(row_of(last, key)); });
            },
            std::chrono::minutes(4));
        if (!all) ADD_FAILURE() << "the leaks never all became suspects:\n" << last.dump(2);
        return last;
    }

    // Snapshots until the key leads the card as a suspect (at most four minutes); the last one.
    nlohmann::json wait_for_lead(const std::string& key) {
        nlohmann::json last;
        const bool led = wait_for(
            [&] {
                last = snapshot();
                return is_suspect(row_of(last, key)) && last.at("incident").at("key") == key;
            },
            std::chrono::minutes(4));
        if (!led) ADD_FAILURE() << "the leak never became the lead suspect:\n" << last.dump(2);
        return last;
    }

    std::string uid_;
    // Declared before everything the test starts, so that it is let go after all of it has ended.
    platform::UniqueFd uid_hold_;
    tembrix::testing::TempDir root_;
    std::filesystem::path home_ = root_.path() / "home";
    std::filesystem::path jobs_ = root_.path() / "jobs";
    Reaped engine_;
    std::size_t consumed_ = 0;

private:
    // Reaps the scripts that have exited, as a shell does for the programs it started.
    void reap_scripts() {
        for (auto& started : scripts_) {
            if (started.process.child) (void)started.process.child->try_wait();
        }
    }

    struct Script {
        std::string key;
        Reaped process;
    };
    // A list: a Reaped stays where it was made.
    std::list<Script> scripts_;
};

}  // namespace tembrix::service::nobody
