// Runs that could not finish: a wrap killed at any moment leaves its session Running and its
// folder as it was, and the next start closes what it left; a disk that fills during a run keeps
// the evidence written whole or not at all, and the run does not call its session complete.
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/desktop.hpp"
#include "session/abandoned_sessions.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/wait.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;
using testing::read_text;

// Kills, when the test ends however it ends, the process groups of the runs it started: a
// command outlives its killed wrap.
class Groups {
public:
    Groups() = default;
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;
    ~Groups() {
        for (const platform::Pid group : groups_) ::kill(-group, SIGKILL);
    }
    void add(platform::Pid group) { groups_.push_back(group); }

private:
    std::vector<platform::Pid> groups_;
};

// The command of a run, told apart from the others by its last word. Untraced it keeps none of the
// run's output open, so a killed run's output ends with the run though the command runs on; a
// traced one is a program (a shell script is never traced), which ends with its killed run.
std::vector<std::string> tagged_command(const std::string& tag, bool traced = false) {
    if (traced) return {"wrap", "--", testing::helper_program("tembrix_test_end").string(), "--hold", tag};
    return {"wrap", "--", "sh", "-c", "exec sleep 120 >/dev/null 2>&1", tag};
}

class EndedRunsTest : public WrapTest {
protected:
    // Whether the session of the run tagged `tag` is on record, read without getting in the way of
    // the runs that write the database.
    [[nodiscard]] bool on_record(const std::string& tag) const {
        try {
            SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
            db.setBusyTimeout(kBusyTimeoutMs);
            SQLite::Statement query(db, "SELECT COUNT(*) FROM sessions WHERE instr(command_argv, ?1) > 0");
            query.bind(1, "\"" + tag + "\"");
            return query.executeStep() && query.getColumn(0).getInt() > 0;
        } catch (const std::exception&) {
            return false;
        }
    }

    [[nodiscard]] std::optional<SessionRecord> session_of(const std::string& tag) const {
        for (SessionRecord& row : sessions()) {
            if (!row.command_argv.empty() && row.command_argv.back() == tag) return std::move(row);
        }
        return std::nullopt;
    }

    // What an unfinished recording or write leaves, anywhere under the session folders.
    [[nodiscard]] std::vector<std::string> unfinished_files() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(data() / "artifacts/sessions", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with("heaptrack.fifo") || name.starts_with("heaptrack.recording") ||
                name.ends_with(".partial")) {
                found.push_back(it->path().string());
            }
        }
        return found;
    }

    [[nodiscard]] std::vector<std::string> empty_folders() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(data() / "artifacts/sessions", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code empty_error;
            if (it->is_directory() && fs::is_empty(it->path(), empty_error)) found.push_back(it->path().string());
        }
        return found;
    }
};

// Each run is killed (the wrap alone: its command runs on) at a moment that leaves something
// different behind; a run still going is left as it is, its folder empty as it may well be.
TEST_F(EndedRunsTest, ALaterStartFailsTheSessionsOfKilledRuns) {
    (void)run({"wrap", "--", "true"});  // the database, before it is read while runs write it
    ASSERT_TRUE(status_);
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    constexpr const char* kNoCapture = R"({"auto_capture_wrapped": false})";

    struct KillCase {
        const char* tag;
        const char* config;
        bool traced;
        const char* said_before;  // on standard error before the kill
        bool folder_kept;         // it holds evidence
    };
    const KillCase cases[] = {
        {"killed-once-on-record", kNoCapture, false, "", false},
        {"killed-after-a-capture",
         R"({"footprint_floor_mb": 0, "probable_threshold": 0, "startup_grace_secs": 0,
             "active_sample_interval_secs": 0, "max_auto_captures_per_session": 1})",
         false, "[tembrix] artifacts captured: ", true},
        {"killed-while-tracing", kNoCapture, true, "[tembrix] tracing allocations", false},
    };
    Groups groups;
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.tag);
        if (c.traced && !heaptrack) continue;
        write_config(c.config);
        Engine engine(home_.path(), tagged_command(c.tag, c.traced), /*own_process_group=*/true,
                      c.traced ? heaptrack->string() : "");
        groups.add(engine.pid());
        ASSERT_TRUE(engine.read_until([&](const std::string&, const std::string& err) {
            return err.find(c.said_before) != std::string::npos;
        })) << engine.err();
        ASSERT_TRUE(testing::wait_until([&] { return on_record(c.tag); }));
        ASSERT_EQ(::kill(engine.pid(), SIGKILL), 0);
        (void)engine.finish();
    }
    write_config(kNoCapture);
    Engine live(home_.path(), tagged_command("still-running"), /*own_process_group=*/true);
    groups.add(live.pid());
    ASSERT_TRUE(testing::wait_until([&] { return on_record("still-running"); }));

    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 0);
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.tag);
        if (c.traced && !heaptrack) continue;
        const auto session = session_of(c.tag);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->status, SessionStatus::Failed);
        const fs::path dir = session_dir(*session);
        ASSERT_EQ(fs::exists(dir), c.folder_kept);
        if (!c.folder_kept) continue;
        const std::string reasons = read_text(dir / "reasons.txt");
        EXPECT_TRUE(reasons.starts_with("Score: ")) << "the capture's reasons stay: " << reasons;
        EXPECT_TRUE(reasons.ends_with("\n" + std::string(kRunEndedReason) + "\n")) << reasons;
        for (const char* file : {"summary.json", "timeline.json", "metadata.json"}) {
            EXPECT_TRUE(fs::exists(dir / file)) << file;
        }
    }
    const auto live_session = session_of("still-running");
    ASSERT_TRUE(live_session);
    EXPECT_EQ(live_session->status, SessionStatus::Running);
    EXPECT_TRUE(fs::is_directory(session_dir(*live_session)));
    EXPECT_EQ(unfinished_files(), std::vector<std::string>{});
    EXPECT_TRUE(live.running());
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack): no run was killed while tracing";
}

// Wraps killed at a spread of moments, from their very start (before their folder is made, or
// held, or their session is on record) to once their command runs: after a later start no
// session of theirs is Running and no folder of theirs is left empty or half written.
TEST_F(EndedRunsTest, RunsKilledAtAnyMomentLeaveNothingRunningOrEmpty) {
    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    Groups groups;
    constexpr int kKills = 12;
    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE(fmt::format("kill {}", i));
        const bool traced = heaptrack && i % 2 == 1;
        const std::string tag = fmt::format("killed-{}", i);
        Engine engine(home_.path(), tagged_command(tag, traced), /*own_process_group=*/true,
                      traced ? heaptrack->string() : "");
        groups.add(engine.pid());
        switch (i % 3) {
            case 0:
                // Somewhere in its start: the moment is picked, not waited for, and whatever it
                // hits must be cleared up.
                std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));
                break;
            case 1:
                // Its command has started; its session may or may not be on record yet.
                (void)engine.read_until([](const std::string&, const std::string& err) {
                    return err.find("wrapped session started") != std::string::npos;
                });
                break;
            default:
                ASSERT_TRUE(testing::wait_until([&] { return on_record(tag); }));
                break;
        }
        ASSERT_EQ(::kill(engine.pid(), SIGKILL), 0);
        (void)engine.finish();
    }

    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 0);
    for (const SessionRecord& session : sessions()) {
        EXPECT_NE(session.status, SessionStatus::Running) << session.command_line;
    }
    EXPECT_EQ(empty_folders(), std::vector<std::string>{});
    EXPECT_EQ(unfinished_files(), std::vector<std::string>{});
}

// A small file system in place of the session folders, full once the command has filled it.
class SmallDisk {
public:
    explicit SmallDisk(fs::path at) : at_(std::move(at)) {
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why_not() const { return why_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// The command fills the disk that the session folders are on, before the run's final capture or
// after its only automatic one: the file the run could not write is named in its last line, which
// does not call the session complete, and every evidence file is whole or absent.
TEST_F(EndedRunsTest, AFullDiskIsNamedAndTheEvidenceStaysWhole) {
    (void)run({"wrap", "--", "true"});  // the database stays on the real disk
    ASSERT_TRUE(status_);
    const fs::path sessions_dir = data() / "artifacts/sessions";
    const SmallDisk disk(sessions_dir);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.why_not();

    struct FullCase {
        const char* name;
        const char* config;
        bool wait_for_capture;  // the disk fills only after the run's automatic capture
        int exit_status;
        const char* unwritten;  // the file named in the last line
        const char* reason;     // why the session failed, before the error
    };
    const FullCase cases[] = {
        {"before the final capture", R"({"auto_capture_wrapped": false})", false, 0, "summary.json",
         "Its summary could not be written: "},
        {"after an automatic capture",
         R"({"footprint_floor_mb": 0, "probable_threshold": 0, "startup_grace_secs": 0,
             "active_sample_interval_secs": 0, "max_auto_captures_per_session": 1})",
         true, 3, "reasons.txt", "The command exited with status 3."},
    };
    int round = 0;
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(sessions_dir / "filler", ec);
        const fs::path go = home_.path() / fmt::format("go-{}", round++);
        if (!c.wait_for_capture) testing::write_text(go, "");
        write_config(c.config);
        Engine engine(home_.path(),
                      {"wrap", "--", "sh", "-c",
                       R"(while [ ! -e "$1" ]; do sleep 0.05; done; head -c 4000000 /dev/zero > "$2/filler" 2>/dev/null; exit "$3")",
                       "sh", go.string(), sessions_dir.string(), std::to_string(c.exit_status)});
        std::string captured_reasons;
        if (c.wait_for_capture) {
            ASSERT_TRUE(engine.read_until([](const std::string&, const std::string& err) {
                return err.find("[tembrix] artifacts captured: ") != std::string::npos;
            })) << engine.err();
            std::smatch summary;
            const std::string err = engine.err();
            ASSERT_TRUE(std::regex_search(err, summary, std::regex("artifacts captured: (.*)/summary.json\n")));
            captured_reasons = read_text(fs::path(summary[1].str()) / "reasons.txt");
            testing::write_text(go, "");
        }
        const auto status = engine.finish();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, c.exit_status) << "the exit status stays the command's: " << engine.err();

        std::smatch id;
        const std::string err = engine.err();
        const auto lines = progress_lines(err);
        ASSERT_FALSE(lines.empty()) << err;
        ASSERT_TRUE(std::regex_match(lines.back(), id, std::regex("\\[tembrix\\] session ([0-9a-f]{8}) is incomplete: (.*)")))
            << lines.back();
        const fs::path dir = sessions_dir / id[1].str();
        EXPECT_TRUE(id[2].str().starts_with("writing " + (dir / c.unwritten).string() + ": No space left on device"))
            << lines.back();
        EXPECT_EQ(err.find(" complete\n"), std::string::npos) << err;
        // The run closed its own session as failed, saying why; no later sweep has to call it killed.
        std::optional<SessionRecord> session;
        for (SessionRecord& row : sessions()) {
            if (row.id.to_string().starts_with(id[1].str())) session = std::move(row);
        }
        ASSERT_TRUE(session);
        EXPECT_EQ(session->status, SessionStatus::Failed);
        const std::string reason = session->failure_reason.value_or("");
        EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
        if (c.exit_status == 0) EXPECT_EQ(reason, "Its summary could not be written: " + id[2].str() + ".");

        // Whole or absent: an absent file has no size (an error), a file cut short by the full disk
        // would have none or part of it.
        for (const char* file : {"summary.json", "timeline.json", "reasons.txt", "metadata.json"}) {
            EXPECT_NE(fs::file_size(dir / file, ec), 0u) << file;
        }
        EXPECT_EQ(unfinished_files(), std::vector<std::string>{});
        if (c.wait_for_capture) EXPECT_EQ(read_text(dir / "reasons.txt"), captured_reasons);
        if (!c.wait_for_capture) EXPECT_FALSE(fs::exists(dir / "summary.json"));
    }
}

}  // namespace
}  // namespace tembrix::session
