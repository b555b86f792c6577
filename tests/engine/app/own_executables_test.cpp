// Which files are Tembrix's executables while the install changes under a running engine, and the
// collector's remembered answers about its processes.
#include "app/own_processes.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_platform.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::app {
namespace {

namespace fs = std::filesystem;
using ::tembrix::testing::write_text;

constexpr platform::Pid kEngineProcess = 4242;
constexpr platform::Pid kShellProcess = 10;
const std::string kOwnMarker = "TEMBRIX_OWN_PROCESS=1";

// A bundle on disk with its engine and tray app, and a process table whose processes run what
// the test says.
class InstalledBundle : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "Tembrix.app/Contents/Resources/Backend");
        fs::create_directories(dir_.path() / "Tembrix.app/Contents/MacOS");
        fs::create_directories(dir_.path() / "home/bin");
        const fs::path root = fs::canonical(dir_.path());
        engine_ = (root / "Tembrix.app/Contents/Resources/Backend/tembrix").string();
        app_ = (root / "Tembrix.app/Contents/MacOS/TembrixUIApp").string();
        write_text(engine_, "engine 1");
        write_text(app_, "app 1");
        add(kShellProcess, "/usr/bin/bash", platform::FileIdentity{.device = 1, .inode = 10}, 1);
    }

    // Writes a new build beside the place and renames it over, as an installer does.
    platform::FileIdentity install(const std::string& place, std::string_view content) {
        const std::string next = place + ".next";
        write_text(next, content);
        const auto file = platform::file_identity(next);
        fs::rename(next, place);
        return *file;
    }

    // The engine's knowledge as it would have it after starting now: its own file and the app's.
    [[nodiscard]] std::shared_ptr<OwnExecutables> started_now() const {
        auto known = std::make_shared<OwnExecutables>(std::vector{engine_, app_},
                                                      std::vector{*platform::file_identity(engine_)});
        known->notice_replaced_files();
        return known;
    }

    void add(platform::Pid pid, const std::string& exe, std::optional<platform::FileIdentity> file,
             platform::Pid parent, std::vector<std::string> env = {}) {
        platform::FakeProcess process = table_->make_process(fs::path(exe).filename().string(), 64 << 20);
        process.exe_path = exe;
        process.exe_file = file;
        process.bsd->parent_pid = parent;
        process.args_env = platform::ArgsEnv{{exe}, std::move(env)};
        table_->set_process(pid, std::move(process));
    }

    [[nodiscard]] ProcessSample sample(platform::Pid pid, std::uint64_t start_time_us = 100,
                                       std::vector<std::string> env_flags = {}) const {
        ProcessSample sampled;
        sampled.pid = pid;
        sampled.start_time_us = start_time_us;
        sampled.executable_path = table_->exe_path(pid).value_or("");
        sampled.env_flags = std::move(env_flags);
        return sampled;
    }

    [[nodiscard]] OwnProcesses own(std::shared_ptr<OwnExecutables> executables) const {
        return {.engine_pid = kEngineProcess, .executables = std::move(executables), .processes = table_};
    }

    ::tembrix::testing::TempDir dir_;
    std::string engine_;
    std::string app_;
    std::shared_ptr<platform::FakePlatform> table_ = std::make_shared<platform::FakePlatform>();
};

// An upgrade in place while an engine runs: the new build's file is learned by the next pass, the
// earlier build's processes stay Tembrix's, and the process rule and the key rule answer alike
// for each program, whichever build the engine itself is.
TEST_F(InstalledBundle, AnUpgradeInPlaceIsNoticedAndBothRulesAgree) {
    const auto before = started_now();
    const platform::FileIdentity first = *platform::file_identity(engine_);
    // The earlier build's processes keep its file: no file made later may take its inode.
    fs::create_hard_link(engine_, dir_.path() / "held-by-the-earlier-build");
    const platform::FileIdentity second = install(engine_, "engine 2");
    write_text(dir_.path() / "home/bin/tembrix", "engine 2");
    const std::string copy = fs::canonical(dir_.path() / "home/bin/tembrix").string();

    add(40, engine_ + " (deleted)", first, kShellProcess);  // a `wrap` of the earlier build
    add(41, engine_, second, kShellProcess);                // a `wrap` started since the upgrade
    add(42, copy, platform::file_identity(copy), kShellProcess);  // the user's copy, by the same name
    add(43, app_, platform::file_identity(app_), kShellProcess);  // the tray app
    struct Case {
        const char* name;
        platform::Pid pid;
        std::string key;
        bool own;
    };
    const Case cases[] = {
        {"the earlier build", 40, engine_ + " (deleted)", true},
        {"the new build", 41, engine_, true},
        {"the user's copy", 42, copy, false},
        {"the tray app", 43, app_, true},
    };

    EXPECT_FALSE(before->knows(second));
    const std::uint64_t generation = before->generation();
    // An engine that ran before the upgrade, and one started after it, which never saw the
    // earlier build's file.
    const OwnProcesses running = own(before);
    const scoring::OwnProcessTest pass = running.process_test();
    EXPECT_TRUE(before->knows(second));
    EXPECT_GT(before->generation(), generation);
    const auto after = started_now();
    const OwnProcesses restarted = own(after);
    EXPECT_FALSE(after->knows(first));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pass(sample(c.pid)), c.own);
        EXPECT_EQ(running.runs_own_executable(c.pid), c.own);
        EXPECT_EQ(before->names_own(c.key), c.own);
        EXPECT_EQ(restarted.holds(sample(c.pid)), c.own);
        EXPECT_EQ(restarted.runs_own_executable(c.pid), c.own);
        EXPECT_EQ(after->names_own(c.key), c.own);
    }

    // The helpers the earlier build started for its work are Tembrix's too.
    add(44, "/usr/bin/zstd", platform::FileIdentity{.device = 1, .inode = 44}, 40, {kOwnMarker});
    EXPECT_TRUE(restarted.holds(sample(44, 100, {kOwnMarker})));

    // A key at the engine's place is Tembrix's as soon as it is asked about, before any pass has
    // looked there since a third build was put there.
    const platform::FileIdentity third = install(engine_, "engine 3");
    EXPECT_FALSE(after->knows(third));
    EXPECT_TRUE(after->names_own(engine_));
    EXPECT_TRUE(after->knows(third));
    // Known files stay known: the builds before may still run.
    EXPECT_TRUE(after->knows(second));
    EXPECT_TRUE(before->knows(first));
}

// The collector asks about a process once while it stays the same process running the same
// executable with the same marker: a later pass keeps the answer without reading the process.
// A new process at the pid, a marker that shows later, a pass without the process, or a file of
// Tembrix's learned since has it asked again.
TEST_F(InstalledBundle, TheCollectorAsksAgainOnlyWhenTheProcessOrTembrixsFilesChanged) {
    const platform::FileIdentity tool{.device = 1, .inode = 50};
    const platform::FileIdentity engine = *platform::file_identity(engine_);
    add(50, "/home/u/tool", tool, kShellProcess);
    OwnProcessMemo memo(own(started_now()));
    EXPECT_FALSE(memo.pass_test()(sample(50)));

    // The table now says the process runs the engine's file: the same process is not read again.
    add(50, "/home/u/tool", engine, kShellProcess);
    EXPECT_FALSE(memo.pass_test()(sample(50)));
    // Another process at the pid is.
    EXPECT_TRUE(memo.pass_test()(sample(50, 200)));

    // A pass without the process forgets it.
    add(50, "/home/u/tool", tool, kShellProcess);
    (void)memo.pass_test();
    EXPECT_FALSE(memo.pass_test()(sample(50, 200)));

    // Its marker read only later, and it is this engine's helper.
    add(51, "/usr/bin/zstd", platform::FileIdentity{.device = 1, .inode = 51}, kEngineProcess, {kOwnMarker});
    EXPECT_FALSE(memo.pass_test()(sample(51)));
    EXPECT_TRUE(memo.pass_test()(sample(51, 100, {kOwnMarker})));

    // A build started from beside the install, then renamed into the engine's place: the pass
    // that notices it asks again.
    write_text(dir_.path() / "next", "engine 2");
    const std::string next = fs::canonical(dir_.path() / "next").string();
    add(52, next, platform::file_identity(next), kShellProcess);
    EXPECT_FALSE(memo.pass_test()(sample(52)));
    fs::rename(next, engine_);
    EXPECT_TRUE(memo.pass_test()(sample(52)));
}

}  // namespace
}  // namespace tembrix::app
