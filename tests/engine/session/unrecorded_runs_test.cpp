// `tembrix wrap` while the database takes no row for as long as the run goes on: the command runs
// with its own status, the run says that its session and capture will be filed at the next start,
// and the next wrap, or the app's service as it starts, puts them in the history once.
#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "engine/service/engine_session.hpp"
#include "engine/session/wrap_fixture.hpp"
#include "session/start_record.hpp"
#include "support/wait.hpp"

namespace tembrix::session::wrap_test {
namespace {

// A command that crashes: a failed run whose evidence is kept, so its closing record has a status,
// a reason and a capture to give.
const std::vector<std::string> kCrash{"wrap", "--", "sh", "-c", "kill -SEGV $$"};
constexpr int kCrashStatus = 128 + 11;
constexpr std::string_view kCrashReason = "The command was ended by signal 11 (SIGSEGV).";

class UnrecordedRunsTest : public WrapTest {
protected:
    // The short id the run's last line names, after checking that the line says the session and its
    // capture will be filed at the next start, for the reason the database gave (`why`).
    std::string filed_later_id(const Engine& engine, const std::string& why) {
        const auto lines = progress_lines(engine.err());
        EXPECT_FALSE(lines.empty()) << engine.err();
        if (lines.empty()) return "";
        std::smatch found;
        const std::regex said("\\[tembrix\\] session ([0-9a-f]{8}) will be filed at the next start: .*" + why +
                              "; 1 capture will be filed at the next start: .*" + why);
        EXPECT_TRUE(std::regex_match(lines.back(), found, said)) << lines.back();
        return found.size() > 1 ? found[1].str() : "";
    }

    [[nodiscard]] std::vector<SessionRecord> rows_of(const std::string& short_id) const {
        std::vector<SessionRecord> rows;
        for (SessionRecord& row : sessions()) {
            if (row.id.to_string().starts_with(short_id)) rows.push_back(std::move(row));
        }
        return rows;
    }
    [[nodiscard]] std::size_t captures_of(const Uuid& id) const {
        return static_cast<std::size_t>(
            std::ranges::count_if(captures(), [&](const ArtifactMetadata& c) { return c.session_id == id; }));
    }

    // The run's row is in the history as it ended, with its capture, once; its folder keeps its
    // evidence and no longer its records.
    void expect_filed(const std::string& short_id) const {
        const auto rows = rows_of(short_id);
        ASSERT_EQ(rows.size(), 1u);
        const SessionRecord& row = rows[0];
        EXPECT_EQ(row.status, SessionStatus::Failed);
        EXPECT_EQ(row.failure_reason, std::string(kCrashReason));
        EXPECT_EQ(row.command_argv, std::vector<std::string>(kCrash.begin() + 2, kCrash.end()));
        EXPECT_TRUE(row.root_pid.has_value());
        EXPECT_EQ(captures_of(row.id), 1u);
        EXPECT_TRUE(fs::exists(session_dir(row) / "metadata.json"));
        EXPECT_FALSE(fs::exists(session_dir(row) / kStartRecordName));
        EXPECT_FALSE(fs::exists(session_dir(row) / kClosingRecordName));
    }
};

// Another program holds the database (BEGIN EXCLUSIVE) past every try of the run to save its
// session and its capture; once it lets go, the next wrap files them, and a wrap after that files
// nothing more.
TEST_F(UnrecordedRunsTest, ARunKeptOffRecordByABusyDatabaseIsFiledAtTheNextWrap) {
    (void)run({"wrap", "--", "true"});  // the database, made and in write-ahead mode
    ASSERT_TRUE(status_);
    std::optional<SQLite::Database> other(std::in_place, database().string(), SQLite::OPEN_READWRITE);
    other->exec("BEGIN EXCLUSIVE");
    const auto busy = run(kCrash);
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, kCrashStatus) << busy->err();
    const std::string short_id = filed_later_id(*busy, "database is locked");
    ASSERT_FALSE(short_id.empty());
    other->exec("ROLLBACK");
    other.reset();
    EXPECT_TRUE(rows_of(short_id).empty());

    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    expect_filed(short_id);
    const std::size_t on_record = sessions().size();
    EXPECT_EQ(on_record, 3u);

    (void)run({"wrap", "--", "true"});
    expect_filed(short_id);
    EXPECT_EQ(sessions().size(), on_record + 1) << "only the new run";
}

// A database that refuses the rows outright; the app's service files them as it starts, before it
// prunes anything.
TEST_F(UnrecordedRunsTest, TheServiceFilesARunAsItStarts) {
    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    const auto refuse = [&](const char* sql) {
        SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    };
    refuse("CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'no sessions'); END;"
           "CREATE TRIGGER refuse_captures BEFORE INSERT ON artifact_metadata "
           "BEGIN SELECT RAISE(ABORT, 'no captures'); END;");
    const auto refused = run(kCrash);
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, kCrashStatus) << refused->err();
    const auto lines = progress_lines(refused->err());
    ASSERT_FALSE(lines.empty()) << refused->err();
    const std::regex said(
        "\\[tembrix\\] session ([0-9a-f]{8}) will be filed at the next start: .*no sessions; 1 capture will be filed "
        "at the next start: .*no captures");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(lines.back(), found, said)) << lines.back();
    const std::string short_id = found[1].str();
    refuse("DROP TRIGGER refuse_sessions; DROP TRIGGER refuse_captures;");

    service::testing::EngineSession backend(home_.path());
    ASSERT_TRUE(backend.request(R"({"kind":"getSnapshot"})")) << backend.err();
    expect_filed(short_id);
    EXPECT_EQ(backend.finish(), 0);
}

// A run saved its session as running, and the database refused its closing, and refuses it still
// when the app's service starts: the session is not taken for a killed run, neither as the
// service starts nor at its passes, and its records stay. Once the database takes the closing,
// the service's next pass closes the session as the run ended, with its capture once.
TEST_F(UnrecordedRunsTest, AClosingRefusedAtTheServiceStartIsTakenAtALaterPass) {
    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    // Waits its turn behind the service's own writes, as another program would.
    const auto sql = [&](const char* text) {
        SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(kBusyTimeoutMs);
        db.exec(text);
    };
    // The session's first save goes in; every closing of it is refused.
    sql("CREATE TRIGGER refuse_update BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'no closing'); END;"
        "CREATE TRIGGER refuse_closed BEFORE INSERT ON sessions WHEN NEW.status <> '\"Running\"' "
        "BEGIN SELECT RAISE(ABORT, 'no closing'); END;");
    const auto refused = run(kCrash);
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, kCrashStatus) << refused->err();
    const auto lines = progress_lines(refused->err());
    ASSERT_FALSE(lines.empty()) << refused->err();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(lines.back(), found,
                                  std::regex("\\[tembrix\\] session ([0-9a-f]{8}) .*no closing.*; it will be closed at "
                                             "the next start")))
        << lines.back();
    const std::string short_id = found[1].str();
    ASSERT_EQ(rows_of(short_id).size(), 1u);
    const SessionRecord saved = rows_of(short_id)[0];
    ASSERT_EQ(saved.status, SessionStatus::Running);
    const fs::path dir = session_dir(saved);
    ASSERT_TRUE(fs::exists(dir / kClosingRecordName));

    service::testing::EngineSession backend(home_.path());
    ASSERT_TRUE(backend.request(R"({"kind":"getSnapshot"})")) << backend.err();
    // Refused as the service starts, and again at its first pass.
    const auto refusals = [&] {
        backend.pump_output();
        const std::string_view refusal = "end_running_session failed";
        std::size_t count = 0;
        for (std::size_t at = backend.err().find(refusal); at != std::string::npos;
             at = backend.err().find(refusal, at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(::tembrix::testing::wait_until([&] { return refusals() >= 2; })) << backend.err();
    EXPECT_EQ(rows_of(short_id)[0].status, SessionStatus::Running);
    EXPECT_TRUE(fs::exists(dir / kStartRecordName));
    EXPECT_TRUE(fs::exists(dir / kClosingRecordName));

    sql("DROP TRIGGER refuse_update; DROP TRIGGER refuse_closed;");
    EXPECT_TRUE(::tembrix::testing::wait_until(
        [&] {
            backend.pump_output();
            return rows_of(short_id)[0].status != SessionStatus::Running;
        },
        ::tembrix::testing::kGenerousBound, std::chrono::milliseconds(200)))
        << backend.err();
    expect_filed(short_id);
    EXPECT_EQ(backend.finish(), 0);
}

}  // namespace
}  // namespace tembrix::session::wrap_test
