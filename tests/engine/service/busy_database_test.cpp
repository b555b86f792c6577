// Another program holds the history database with its write lock (a database browser with unsaved
// edits) while a real `ui-backend` answers the popover and a real `tembrix wrap` runs a command
// beside it: every reply comes within a couple of seconds, the wrap gives the terminal back soon
// after its command ends, and once the database is let go the run and the monitor's rows made
// meanwhile are on record, each once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "engine/service/engine_session.hpp"
#include "engine/session/wrap_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"

namespace tembrix::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSnapshotRequest = R"({"kind":"getSnapshot"})";

// Holds the database with BEGIN EXCLUSIVE from a process of its own until told to let go (a line
// on its input), or at the latest after two minutes, so that a failing test never leaves it held.
constexpr const char* kHolderScript = R"py(
import sqlite3, sys, select
con = sqlite3.connect(sys.argv[1], timeout=60, isolation_level=None)
con.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
select.select([sys.stdin], [], [], 120)
con.execute("ROLLBACK")
print("released", flush=True)
)py";

class Holder {
public:
    explicit Holder(const std::filesystem::path& database) {
        auto child = platform::spawn(platform::SpawnOptions{
            .program = "python3", .args = {"-c", kHolderScript, database.string()}, .input = platform::InputMode::Pipe});
        if (child) child_.emplace(std::move(*child));
    }
    ~Holder() {
        if (!child_) return;
        release();
        (void)child_->drain(clock::Deadline(30s));
        (void)child_->wait();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    [[nodiscard]] bool started() const { return child_.has_value(); }
    // Waits (bounded) until the process says `word`.
    bool says(const std::string& word) {
        const clock::Deadline deadline(60s);
        while (child_->stdout_data().find(word) == std::string::npos) {
            if (deadline.passed() || !child_->output_open()) return false;
            (void)child_->pump(50ms);
        }
        return true;
    }
    void release() {
        if (released_) return;
        released_ = true;
        (void)child_->write_input("go\n");
        child_->close_input();
    }
    [[nodiscard]] std::string err() const { return child_->stderr_data(); }

private:
    std::optional<platform::Child> child_;
    bool released_ = false;
};

std::int64_t count(SQLite::Database& db, const std::string& sql) { return db.execAndGet(sql).getInt64(); }

// The end of a long log, for a failure's message.
std::string tail(const std::string& text) { return text.size() <= 4000 ? text : "..." + text.substr(text.size() - 4000); }

class BusyDatabase : public session::wrap_test::WrapTest {};

TEST_F(BusyDatabase, RepliesAndAWrapKeepTheirTimeAndNothingIsLost) {
    if (!platform::find_program_on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    // Short passes, so that a flush of compact history (every 12th pass) falls within the hold.
    write_config(R"({"enumerate_interval_secs": 0.5, "active_sample_interval_secs": 1})");
    testing::EngineSession backend(home_.path(), {{"TEMBRIX_LOG", "info,tembrix::store=debug"}});
    ASSERT_TRUE(backend.request(kSnapshotRequest)) << tail(backend.err());

    Holder holder(database());
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.says("held")) << holder.err();
    const Clock::time_point held_at = Clock::now();
    const std::int64_t held_at_ms = clock::now_ms();

    session::wrap_test::Engine wrap(home_.path(), {"wrap", "--", "sh", "-c", "sleep 1; echo command-ended; exit 1"});
    std::optional<Clock::time_point> command_ended_at;
    std::optional<Clock::time_point> wrap_returned_at;
    std::optional<platform::ExitStatus> wrap_status;
    const auto follow_wrap = [&] {
        if (!command_ended_at && wrap.out().find("command-ended") != std::string::npos) command_ended_at = Clock::now();
        // The run's last line comes just before it returns.
        if (!wrap_returned_at && wrap.err().find("[tembrix] session ") != std::string::npos) {
            wrap_status = wrap.finish(30s);
            wrap_returned_at = Clock::now();
        }
    };
    const auto kept_compact_history = [&] {
        return backend.err().find("save_compact_history waits for the database") != std::string::npos;
    };

    // A snapshot every second while the database is held: at least 12 seconds, and until the wrap
    // has returned and a pass has kept its compact history for later (or a minute more has passed).
    Clock::duration longest{};
    int replies = 0;
    Clock::time_point next_request = held_at;
    while (Clock::now() - held_at < 12s || !wrap_returned_at ||
           (!kept_compact_history() && Clock::now() - held_at < 72s)) {
        ASSERT_LT(Clock::now() - held_at, 120s) << "the wrap never returned\n" << tail(wrap.err());
        if (Clock::now() >= next_request) {
            const Clock::time_point asked = Clock::now();
            const auto reply = backend.request(kSnapshotRequest, follow_wrap);
            ASSERT_TRUE(reply) << tail(backend.err());
            longest = std::max(longest, Clock::now() - asked);
            ++replies;
            next_request = asked + 1s;
        }
        if (wrap_returned_at) {
            // Only the pace of the requests is left to keep.
            std::this_thread::sleep_until(next_request);
        } else {
            (void)wrap.read_until([&](const std::string&, const std::string&) {
                follow_wrap();
                return wrap_returned_at || Clock::now() >= next_request;
            });
            follow_wrap();
        }
    }
    const auto longest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::cout << "longest of " << replies << " replies while the database was held: " << longest_ms << " ms\n";
    EXPECT_LT(longest, 2s) << tail(backend.err());
    EXPECT_TRUE(kept_compact_history()) << "no pass kept its compact history for later\n" << tail(backend.err());

    ASSERT_TRUE(command_ended_at) << wrap.out() << tail(wrap.err());
    ASSERT_TRUE(wrap_status);
    EXPECT_EQ(wrap_status->code, 1);
    EXPECT_LT(*wrap_returned_at - *command_ended_at, 5s) << tail(wrap.err());
    EXPECT_NE(wrap.err().find("will be filed at the next start"), std::string::npos) << tail(wrap.err());

    holder.release();
    ASSERT_TRUE(holder.says("released")) << holder.err();
    const std::int64_t released_at_ms = clock::now_ms();
    // The next pass writes what was kept.
    const clock::Deadline landed(60s);
    while (backend.err().find("the database took") == std::string::npos) {
        ASSERT_FALSE(landed.passed()) << tail(backend.err());
        ASSERT_TRUE(backend.request(kSnapshotRequest)) << tail(backend.err());
    }
    EXPECT_EQ(backend.finish(), 0) << tail(backend.err());

    // The next start files the run from its folder.
    testing::EngineSession next(home_.path());
    ASSERT_TRUE(next.request(kSnapshotRequest)) << tail(next.err());
    EXPECT_EQ(next.finish(), 0) << tail(next.err());

    const auto runs = sessions();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs.front().command_argv, (std::vector<std::string>{"sh", "-c", "sleep 1; echo command-ended; exit 1"}));
    EXPECT_EQ(runs.front().status, SessionStatus::Failed);
    EXPECT_EQ(runs.front().failure_reason, "The command exited with status 1.");

    SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
    EXPECT_GT(count(db, "SELECT COUNT(*) FROM compact_history WHERE period_end_ms BETWEEN " +
                            std::to_string(held_at_ms) + " AND " + std::to_string(released_at_ms)),
              0);
    EXPECT_GT(count(db, "SELECT COUNT(*) FROM baselines"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM (SELECT 1 FROM compact_history GROUP BY app_group_key, "
                        "period_start_ms, period_end_ms HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM (SELECT 1 FROM findings_log GROUP BY app_group_key, timestamp_ms, "
                        "verdict HAVING COUNT(*) > 1)"),
              0);
}

}  // namespace
}  // namespace tembrix::service
