// `tembrix wrap` as users run it: the built engine as a child of the test, under a fresh HOME of
// the test's, its output captured, and what it leaves in the data directory read back.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::session::wrap_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kEngine = TEMBRIX_ENGINE_BIN;

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The tracers a run is tried under: none (an empty TEMBRIX_HEAPTRACK, which hides an installed
// one), then heaptrack where it is installed.
inline std::vector<std::string> tracers() {
    std::vector<std::string> found{""};
    if (const auto heaptrack = platform::find_program_on_path("heaptrack")) found.push_back(heaptrack->string());
    return found;
}

inline std::string tracer_name(const std::string& tracer) { return tracer.empty() ? "without the tracer" : tracer; }

// Skips, after the runs without the tracer passed, when there is no tracer to run under.
#define SKIP_UNLESS_TRACED(tracers)                                                                          \
    if ((tracers).size() < 2) GTEST_SKIP() << "heaptrack is not installed (package heaptrack): only the runs " \
                                              "without the tracer were made"

// The lines of standard error that the run printed itself ("[tembrix] ..."), without log lines.
inline std::vector<std::string> progress_lines(const std::string& err) {
    std::vector<std::string> out;
    for (std::string& line : lines_of(err)) {
        if (line.starts_with("[tembrix] ")) out.push_back(std::move(line));
    }
    return out;
}

// The engine as a child of the test, its output captured. A run still going when the test ends
// is killed, and with it the command it wraps.
class Engine {
public:
    // Runs without the allocation tracer unless `tracer` names one: the tracer's preload library
    // cannot come before the sanitizer runtime of the test's own helper programs.
    // `extra_env` is added to the engine's environment. With a `launcher` (a program and its
    // words), the engine runs under it: the launcher's words, then the engine and `args`.
    Engine(const fs::path& home, std::vector<std::string> args, bool own_process_group = false,
           const std::string& tracer = "", std::vector<std::pair<std::string, std::string>> extra_env = {},
           std::vector<std::string> launcher = {}) {
        extra_env.insert(extra_env.begin(),
                         {{"NO_COLOR", "1"}, {"TEMBRIX_LOG", "info"}, {"TEMBRIX_HEAPTRACK", tracer}});
        std::string program = kEngine;
        if (!launcher.empty()) {
            program = launcher.front();
            launcher.erase(launcher.begin());
            launcher.push_back(kEngine);
            args.insert(args.begin(), launcher.begin(), launcher.end());
        }
        auto child = platform::spawn(platform::SpawnOptions{
            .program = std::move(program),
            .args = std::move(args),
            .extra_env = ::tembrix::testing::home_environment(home, std::move(extra_env)),
            .new_session = own_process_group,
        });
        if (child) {
            child_.emplace(std::move(*child));
        } else {
            ADD_FAILURE() << "cannot start the engine: " << child.error().to_string();
        }
    }
    ~Engine() {
        if (child_ && !status_) {
            (void)child_->kill(SIGKILL);
            (void)child_->drain(clock::Deadline(10s));
            (void)child_->wait();
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    [[nodiscard]] platform::Pid pid() const { return child_->pid(); }

    // Reads output until the condition holds on (stdout, stderr) or the bound runs out.
    bool read_until(const std::function<bool(const std::string&, const std::string&)>& condition,
                    std::chrono::seconds bound = 120s) {
        if (!child_) return false;  // it never started: that failure is reported already
        const clock::Deadline deadline(bound);
        while (!condition(child_->stdout_data(), child_->stderr_data())) {
            if (deadline.passed() || !child_->output_open()) return false;
            (void)child_->pump(100ms);
        }
        return true;
    }

    // True while the engine has not exited.
    [[nodiscard]] bool running() {
        const auto exited = child_->try_wait();
        return exited && !*exited;
    }

    // Waits for the engine to end (within a generous bound) and keeps what it printed.
    std::optional<platform::ExitStatus> finish(std::chrono::seconds bound = 120s) {
        if (!child_) return std::nullopt;
        if (status_) return status_;
        const clock::Deadline deadline(bound);
        (void)child_->drain(deadline);
        while (!deadline.passed()) {
            auto exited = child_->try_wait();
            if (!exited) return std::nullopt;
            if (*exited) {
                status_ = *exited;
                return status_;
            }
            (void)child_->pump(100ms);
        }
        return std::nullopt;
    }

    [[nodiscard]] const std::string& out() const { return child_->stdout_data(); }
    [[nodiscard]] const std::string& err() const { return child_->stderr_data(); }

private:
    std::optional<platform::Child> child_;
    std::optional<platform::ExitStatus> status_;
};

// The engine's HOME is a fresh directory of the test's; this process's own HOME stays as it is.
class WrapTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path data() const { return home_.path() / ".local/share/tembrix"; }
    [[nodiscard]] fs::path database() const { return data() / kDatabaseFileName; }

    void write_config(const std::string& text) const {
        const fs::path config = home_.path() / ".config/tembrix/config.json";
        fs::create_directories(config.parent_path());
        testing::write_text(config, text);
    }

    // The sessions on record; none when the engine never made its database.
    [[nodiscard]] std::vector<SessionRecord> sessions() const {
        if (!fs::exists(database())) return {};
        auto store = open_store_at(database());
        EXPECT_TRUE(store) << store.error().to_string();
        return store ? load_sessions(*store) : std::vector<SessionRecord>{};
    }

    // Looks for a session row while the engine runs, without getting in its way: only once the
    // engine has switched the database to write-ahead logging (a reader before that would make
    // the switch fail), and only reading.
    [[nodiscard]] bool session_on_record() const {
        if (!fs::exists(fs::path(database().string() + "-wal"))) return false;
        try {
            SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
            db.setBusyTimeout(kBusyTimeoutMs);
            return db.execAndGet("SELECT COUNT(*) FROM sessions").getInt() > 0;
        } catch (const std::exception&) {
            return false;  // the schema is not there yet
        }
    }

    [[nodiscard]] std::vector<ArtifactMetadata> captures() const {
        auto store = open_store_at(database());
        EXPECT_TRUE(store);
        return store ? load_artifact_metadata(*store) : std::vector<ArtifactMetadata>{};
    }

    // Runs `tembrix <args>` to its end.
    std::unique_ptr<Engine> run(std::vector<std::string> args) {
        auto engine = std::make_unique<Engine>(home_.path(), std::move(args));
        status_ = engine->finish();
        EXPECT_TRUE(status_) << "the engine did not end";
        return engine;
    }

    [[nodiscard]] fs::path session_dir(const SessionRecord& session) const {
        return data() / "artifacts" / "sessions" / session.id.to_string().substr(0, 8);
    }

    const testing::TempDir home_;
    std::optional<platform::ExitStatus> status_;
};

}  // namespace tembrix::session::wrap_test
