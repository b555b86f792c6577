// The engine's `ui-backend` end to end: the request loop on real pipes, the instance lock, and
// the actions that reach real processes.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/group_actions.hpp"
#include "app/rescan.hpp"
#include "config/storage_budget.hpp"
#include "engine/app/group_actions_fixture.hpp"
#include "engine/service/engine_session.hpp"
#include "platform/desktop.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "store/action_log.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using testing::EngineSession;
using tembrix::testing::TempDir;

fs::path data_dir_of(const fs::path& home) { return home / ".local/share/tembrix"; }

// Puts a signal at its default disposition for as long as it lives, when this process ignores it.
class DefaultSignal {
public:
    explicit DefaultSignal(int signo) : signo_(signo) {
        struct sigaction to_default {};
        to_default.sa_handler = SIG_DFL;
        sigemptyset(&to_default.sa_mask);
        if (::sigaction(signo_, nullptr, &before_) == 0 && before_.sa_handler == SIG_IGN) {
            restore_ = ::sigaction(signo_, &to_default, nullptr) == 0;
        }
    }
    ~DefaultSignal() {
        if (restore_) ::sigaction(signo_, &before_, nullptr);
    }
    DefaultSignal(const DefaultSignal&) = delete;
    DefaultSignal& operator=(const DefaultSignal&) = delete;

private:
    int signo_;
    struct sigaction before_ {};
    bool restore_ = false;
};

std::string reply_kind(const std::string& line) { return nlohmann::json::parse(line).at("kind").get<std::string>(); }

std::vector<ActionRecord> stored_actions(const fs::path& home) {
    auto store = open_store_at(data_dir_of(home) / kDatabaseFileName);
    if (!store) return {};
    return recent_actions(*store, 50);
}

TEST(UiBackendProcess, AnswersSnapshotSettingAndQuitThenReleasesTheLock) {
    const TempDir home;
    EngineSession engine(home.path());
    engine.send(
        "{\"kind\":\"getSnapshot\"}\n"
        "{\"kind\":\"updateStorageMode\",\"storageMode\":\"low\"}\n"
        "{\"kind\":\"dispatchCommand\",\"commandId\":\"quit\"}\n"
        "{\"kind\":\"getSnapshot\"}\n");
    ASSERT_EQ(engine.finish(), 0) << engine.err();
    const std::string out = engine.rest();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> kinds;
    while (std::getline(lines, line)) kinds.push_back(reply_kind(line));
    EXPECT_EQ(kinds, (std::vector<std::string>{"snapshot", "ack", "ack"}));

    const auto config = nlohmann::json::parse(tembrix::testing::read_text(home.path() / ".config/tembrix/config.json"));
    EXPECT_EQ(config.at("storage_mode"), "low");
    EXPECT_EQ(config.at("storage").at("total_storage_budget_mb"), 128);
    EXPECT_EQ(config.at("storage").at("history_retention_days"), 7);
    EXPECT_FALSE(fs::exists(data_dir_of(home.path()) / "app.lock"));
}

TEST(UiBackendProcess, LineHandling) {
    const TempDir home;
    EngineSession engine(home.path());
    // Blank lines get no reply; a line that does not decode gets an error reply and the loop goes
    // on; padding around a request is ignored; the last line is served without its line feed.
    engine.send("\n   \t\r\nnot json\n  {\"kind\":\"getSnapshot\"}  \r\n");
    const auto error = engine.read_line();
    ASSERT_TRUE(error);
    const auto error_json = nlohmann::json::parse(*error);
    EXPECT_EQ(error_json.at("kind"), "error");
    EXPECT_TRUE(error_json.at("message").get<std::string>().starts_with("invalid request: ")) << *error;
    const auto snapshot = engine.read_line();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(reply_kind(*snapshot), "snapshot");
    // A command id that differs in case is not the quit command.
    const auto not_quit = engine.request(R"({"kind":"dispatchCommand","commandId":"Quit"})");
    ASSERT_TRUE(not_quit);
    EXPECT_EQ(reply_kind(*not_quit), "ack");
    engine.send(R"({"kind":"getSnapshot"})");
    ASSERT_EQ(engine.finish(), 0) << engine.err();
    const std::string rest = engine.rest();
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
    EXPECT_EQ(reply_kind(rest.substr(0, rest.find('\n'))), "snapshot");
}

TEST(UiBackendProcess, EndOfInputAtOnceIsACleanEnd) {
    const TempDir home;
    EngineSession engine(home.path());
    ASSERT_EQ(engine.finish(), 0) << engine.err();
    EXPECT_EQ(engine.rest(), "");
    EXPECT_FALSE(fs::exists(data_dir_of(home.path()) / "app.lock"));
}

TEST(UiBackendProcess, InvalidUtf8GetsAnErrorReplyAndTheServiceReadsOn) {
    const TempDir home;
    EngineSession engine(home.path());
    const auto error = engine.request("{\"kind\":\"getSnapshot\",\"x\":\"\xff\"}");
    ASSERT_TRUE(error) << engine.err();
    const auto error_json = nlohmann::json::parse(*error);
    EXPECT_EQ(error_json.at("kind"), "error");
    EXPECT_EQ(error_json.at("message"), "invalid request: stream did not contain valid UTF-8");
    const auto next = engine.request(R"({"kind":"getSnapshot"})");
    ASSERT_TRUE(next) << engine.err();
    EXPECT_EQ(reply_kind(*next), "snapshot");
    ASSERT_EQ(engine.finish(), 0) << engine.err();
    EXPECT_EQ(engine.rest(), "") << "one reply per line";
}

TEST(UiBackendProcess, SecondServiceOnTheSameDataDirectoryIsRefused) {
    const TempDir home;
    EngineSession first(home.path());
    ASSERT_TRUE(first.request(R"({"kind":"getSnapshot"})"));  // the lock is taken before the loop starts

    EngineSession second(home.path());
    EXPECT_EQ(second.finish(), 1);
    EXPECT_NE(second.err().find("Error: acquiring instance lock"), std::string::npos) << second.err();
    EXPECT_NE(second.err().find(fmt::format("Tembrix is already running (pid {}", first.pid())), std::string::npos)
        << second.err();

    EXPECT_EQ(first.finish(), 0);
    EXPECT_FALSE(fs::exists(data_dir_of(home.path()) / "app.lock"));
}

// However the app ends the service (closing its input, SIGTERM, SIGINT, a closed terminal's
// SIGHUP) the service stops in order: the lock file is gone and the store is closed, its
// write-ahead log folded back into the database.
TEST(UiBackendProcess, EveryWayOfStoppingReleasesTheLockAndClosesTheStore) {
    struct Case {
        const char* name;
        int signal;  // 0: close the input
    };
    // The engine inherits what this process ignores: a test run under nohup would start it deaf
    // to SIGHUP.
    const DefaultSignal hangup(SIGHUP);
    for (const Case c :
         {Case{"end of input", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        const TempDir home;
        const fs::path data = data_dir_of(home.path());
        EngineSession engine(home.path());
        ASSERT_TRUE(engine.request(R"({"kind":"getSnapshot"})")) << engine.err();
        ASSERT_TRUE(fs::exists(data / "app.lock"));
        ASSERT_TRUE(fs::exists(data / (std::string(kDatabaseFileName) + "-wal"))) << "the store is open in WAL mode";

        if (c.signal == 0) {
            engine.close_input();
        } else {
            ASSERT_EQ(::kill(engine.pid(), c.signal), 0);
        }
        int signal = 0;
        EXPECT_EQ(engine.wait_for_exit(&signal), 0) << "ended by signal " << signal << ": " << engine.err();
        EXPECT_FALSE(fs::exists(data / "app.lock"));
        for (const char* suffix : {"-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(data / (std::string(kDatabaseFileName) + suffix)))
                << "the store was not closed: its " << suffix << " file is left";
        }
        auto store = open_store_at(data / kDatabaseFileName);
        ASSERT_TRUE(store);
    }
}

// Started to outlive its terminal (nohup), the service ignores the hangup as asked and goes on
// serving until it is ended otherwise.
TEST(UiBackendProcess, StartedUnderNohupItOutlivesTheHangup) {
    if (!platform::find_program_on_path("nohup")) GTEST_SKIP() << "nohup is not installed (package coreutils)";
    const TempDir home;
    const fs::path lock = data_dir_of(home.path()) / "app.lock";
    EngineSession engine(home.path(), {}, {"nohup"});
    ASSERT_TRUE(engine.request(R"({"kind":"getSnapshot"})")) << engine.err();

    ASSERT_EQ(::kill(engine.pid(), SIGHUP), 0);
    // An ignored signal is discarded as it is sent: a reply after it shows that it ended nothing.
    EXPECT_TRUE(engine.request(R"({"kind":"getSnapshot"})")) << engine.err();
    EXPECT_TRUE(fs::exists(lock));

    EXPECT_EQ(engine.finish(), 0) << engine.err();
    EXPECT_FALSE(fs::exists(lock));
}

// A line without end must not make the service hold it: the line gets one error reply once it
// ends, the next request is served, and the service's peak memory stays far below the line.
TEST(UiBackendProcess, OverlongLineIsSkippedWithBoundedMemory) {
    const auto status_kib = [](platform::Pid pid, std::string_view field) -> std::uint64_t {
        std::istringstream status(tembrix::testing::read_text(fmt::format("/proc/{}/status", pid)));
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
        }
        return 0;
    };
    const TempDir home;
    EngineSession engine(home.path());
    ASSERT_TRUE(engine.request(R"({"kind":"getSnapshot"})")) << engine.err();
    const std::uint64_t before_kib = status_kib(engine.pid(), "VmHWM:");
    ASSERT_GT(before_kib, 0u);

    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kStreamed = 256;  // MiB, a quarter of the line that was seen to blow up
    const std::string chunk(kChunk, 'x');
    for (std::size_t i = 0; i < kStreamed; ++i) {
        engine.send(chunk);
        engine.pump_output();
    }
    const auto error = engine.request(R"("}"})");
    ASSERT_TRUE(error) << engine.err();
    const auto error_json = nlohmann::json::parse(*error);
    EXPECT_EQ(error_json.at("kind"), "error");
    EXPECT_EQ(error_json.at("message"), "invalid request: line longer than 1048576 bytes");
    const auto next = engine.request(R"({"kind":"getSnapshot"})");
    ASSERT_TRUE(next) << engine.err();
    EXPECT_EQ(reply_kind(*next), "snapshot");

    const std::uint64_t after_kib = status_kib(engine.pid(), "VmHWM:");
    EXPECT_LT(after_kib - std::min(after_kib, before_kib), 48u * 1024)
        << "peak grew from " << before_kib << " KiB to " << after_kib << " KiB over a " << kStreamed << " MiB line";

    // A line of exactly the limit is still a request (it does not decode, but it is read whole).
    const auto at_limit = engine.request(std::string((1 << 20) - 1, ' ') + "x");
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(reply_kind(*at_limit), "error");
    EXPECT_NE(nlohmann::json::parse(*at_limit).at("message"), "invalid request: line longer than 1048576 bytes");
    ASSERT_EQ(engine.finish(), 0) << engine.err();
    EXPECT_EQ(engine.rest(), "") << "one reply per line";
}

// A grower from a private copy of the helper, which the engine may signal.
struct Grower {
    fs::path program = tembrix::testing::private_helper_copy("tembrix_test_grow");
    platform::Child child;
    explicit Grower(const std::vector<std::string>& extra_args = {})
        : child(start(program, extra_args)) {}
    static platform::Child start(const fs::path& program, const std::vector<std::string>& extra_args) {
        platform::SpawnOptions options{.program = program.string(), .args = {"--cap", "4"}};
        options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error(child.error().to_string());
        return std::move(*child);
    }
    bool exited() {
        const auto status = child.try_wait();
        return status && status->has_value();
    }
    ~Grower() {
        if (!exited()) (void)child.kill(SIGKILL);
    }
};

// The same grower let go by what started it, as from a terminal that closed: a program whose
// parent still waits for it is not started again behind that parent's back, so the test must not
// be its parent. Known by its pid and start time, since no one here can wait for it.
struct OrphanGrower {
    fs::path program = tembrix::testing::private_helper_copy("tembrix_test_grow");
    std::unique_ptr<platform::ProcessPlatform> machine = platform::make_linux_platform();
    platform::ProcessIdentity process{};
    OrphanGrower() {
        auto shell = platform::spawn({.program = "/bin/sh",
                                      .args = {"-c", "\"$@\" > /dev/null 2>&1 & echo $!", "sh", program.string(), "--cap",
                                               "4"}});
        if (!shell) throw std::runtime_error(shell.error().to_string());
        (void)shell->drain();
        (void)shell->wait();
        const auto found = platform::current_identity(*machine, std::stoi(shell->stdout_data()));
        if (!found) throw std::runtime_error("the grower ended at once");
        process = *found;
    }
    bool ended() const { return !machine->still_running(process); }
    ~OrphanGrower() { (void)machine->signal_process(process, SIGKILL); }
    OrphanGrower(const OrphanGrower&) = delete;
    OrphanGrower& operator=(const OrphanGrower&) = delete;
};

TEST(UiBackendProcess, RecoverEndsTheRecoverySmokeTarget) {
    const TempDir home;
    Grower target;
    EngineSession engine(home.path(), {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", std::to_string(target.child.pid())}});
    const auto reply = engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"recover","targetKey":"{}"}})", app::kRecoverySmokeKey),
        [&] { (void)target.exited(); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply_kind(*reply), "ack");
    EXPECT_TRUE(tembrix::testing::wait_until([&] { return target.exited(); }));
    ASSERT_EQ(engine.finish(), 0);
    const auto actions = stored_actions(home.path());
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front().action, ActionKind::TryRecovery);
    EXPECT_EQ(actions.front().app_group_key, app::kRecoverySmokeKey);
    EXPECT_TRUE(actions.front().success);
}

TEST(UiBackendProcess, RestartRelaunchesTheRestartSmokeTarget) {
    const TempDir home;
    const OrphanGrower target;
    const std::string mark = fmt::format("TEMBRIX_SMOKE_MARK={}", ::getpid());
    const nlohmann::json argv{target.program.string(), "--cap", "4"};
    const nlohmann::json env_flags{mark};
    EngineSession engine(home.path(), {{"TEMBRIX_UI_RESTART_SMOKE_PID", std::to_string(target.process.pid)},
                                       {"TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", target.program.string()},
                                       {"TEMBRIX_UI_RESTART_SMOKE_ARGV", argv.dump()},
                                       {"TEMBRIX_UI_RESTART_SMOKE_ENV_FLAGS", env_flags.dump()}});
    const auto reply = engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"restart","targetKey":"{}"}})", app::kRestartSmokeKey));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(tembrix::testing::wait_until([&] { return target.ended(); }));
    std::vector<platform::Pid> relaunched;
    EXPECT_TRUE(tembrix::testing::wait_until([&] {
        relaunched = app::testing::pids_with_env(mark);
        return !relaunched.empty();
    }));
    for (const platform::Pid pid : relaunched) ::kill(pid, SIGKILL);
    ASSERT_EQ(engine.finish(), 0);
    const auto actions = stored_actions(home.path());
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front().action, ActionKind::RestartApp);
    EXPECT_TRUE(actions.front().success);
}

TEST(UiBackendProcess, ForceQuitActsOnlyOnConfirmation) {
    const TempDir home;
    Grower target({"--ignore-term"});
    EngineSession engine(home.path(), {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", std::to_string(target.child.pid())}});
    const std::string key(app::kRecoverySmokeKey);
    ASSERT_TRUE(engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"request_force_quit","targetKey":"{}"}})", key)));
    ASSERT_TRUE(engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"cancel_force_quit","targetKey":"{}"}})", key)));
    ASSERT_TRUE(engine.request(R"({"kind":"getSnapshot"})"));
    EXPECT_FALSE(target.exited());
    ASSERT_TRUE(engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"confirm_force_quit","targetKey":"{}"}})", key),
        [&] { (void)target.exited(); }));
    EXPECT_TRUE(tembrix::testing::wait_until([&] { return target.exited(); }));
    ASSERT_EQ(engine.finish(), 0);
    const auto actions = stored_actions(home.path());
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions.front().action, ActionKind::ForceTerminate);
}

// The tray app of the engine's bundle is the engine's parent, as in real use, and a smoke hook
// names it: no route may signal it, each refusal shows as an error banner, and the target stays
// listed. The bundle is a copy: the engine beside a shell installed as the app, which starts the
// engine as its child and names itself to the hooks.
TEST(UiBackendProcess, NoRouteSignalsTheTrayAppThatStartedTheEngine) {
    const TempDir home;
    const fs::path bundle = home.path() / "Tembrix.app/Contents";
    fs::create_directories(bundle / "Resources/Backend");
    fs::create_directories(bundle / "MacOS");
    const fs::path engine_file = bundle / "Resources/Backend/tembrix";
    std::error_code linked;
    fs::create_hard_link(TEMBRIX_ENGINE_BIN, engine_file, linked);
    if (linked) fs::copy_file(TEMBRIX_ENGINE_BIN, engine_file);
    const fs::path app_file = bundle / "MacOS/TembrixUIApp";
    fs::copy_file("/bin/sh", app_file);
    // Not the last command, so that the shell stays the engine's parent instead of becoming it.
    const std::string script = fmt::format(
        "TEMBRIX_UI_RECOVERY_SMOKE_PID=$$ TEMBRIX_UI_RESTART_SMOKE_PID=$$ '{}' \"$1\"; exit $?", engine_file.string());
    EngineSession engine(home.path(),
                         {{"TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", "/bin/sleep"},
                          {"TEMBRIX_HEAPTRACK", "/bin/sleep"}},  // a wrap is the relaunch
                         {app_file.string(), "-c", script});
    const std::vector<std::pair<std::string, std::string_view>> routes{
        {"recover", app::kRecoverySmokeKey},
        {"restart", app::kRestartSmokeKey},
        {"request_force_quit", app::kRecoverySmokeKey},
        {"confirm_force_quit", app::kRecoverySmokeKey},
        {"capture_stronger_evidence", app::kRestartSmokeKey},
    };
    for (const auto& [action, key] : routes) {
        SCOPED_TRACE(action);
        const auto reply = engine.request(
            fmt::format(R"({{"kind":"dispatchAction","actionId":"{}","targetKey":"{}"}})", action, key));
        ASSERT_TRUE(reply) << engine.err();
        const auto snapshot = nlohmann::json::parse(*reply).at("snapshot");
        const auto& feedback = snapshot.at("actionFeedback");
        ASSERT_TRUE(feedback.is_object()) << *reply;
        EXPECT_EQ(feedback.at("kind"), "error");
        EXPECT_EQ(feedback.at("message"), app::kOwnProcessRefusal);
        EXPECT_TRUE(snapshot.at("destructiveConfirmation").is_null());
    }
    const auto detail = engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"select_detail","targetKey":"{}"}})", app::kRecoverySmokeKey));
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->find(app::kRecoverySmokeKey), std::string::npos) << "the parent stays in view";
    ASSERT_EQ(engine.finish(), 0) << engine.err();
    EXPECT_TRUE(stored_actions(home.path()).empty()) << "nothing was done";
}

}  // namespace
}  // namespace tembrix::service
