// A run's session on record: a save the database refuses is tried again, ever less often, with the
// record as it stands at each try; the closing writes the final status only to a row that exists,
// and puts the whole record there when the row never got on record. The rows of the run's captures
// are tried again the same way, and the end says which could not be written.
#include "session/run_record.hpp"

#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "engine/store/store_fixture.hpp"

namespace tembrix::session {
namespace {

using store_test::StoreTest;

SessionRecord running(std::string word) {
    SessionRecord record;
    record.id = Uuid::new_v4();
    record.root_pid = 4242;
    record.launch_time_ms = 1'700'000'000'000;
    record.command_line = word;
    record.command_argv = {std::move(word)};
    record.artifact_dir = "/d/artifacts/sessions/abcdefgh";
    return record;
}

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

class RunRecordTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A refused write fails at once instead of after the busy timeout.
        store().with_connection([](SQLite::Database& db) { db.exec("PRAGMA busy_timeout = 0"); });
        record_.emplace(store(), [this] { ++pauses_; });
    }

    // Another process holds the write lock until release().
    void hold_database() {
        other_.emplace(db_path(), SQLite::OPEN_READWRITE);
        other_->exec("BEGIN IMMEDIATE");
    }
    void release() { other_.reset(); }

    [[nodiscard]] std::optional<SessionRecord> stored(const Uuid& id) {
        for (SessionRecord& row : load_sessions(store())) {
            if (row.id == id) return row;
        }
        return std::nullopt;
    }

    std::optional<SQLite::Database> other_;
    int pauses_ = 0;
    std::optional<RunRecord> record_;
};

TEST_F(RunRecordTest, ARefusedSaveIsTriedAgainLessOftenUntilTheSessionIsOnRecord) {
    SessionRecord session = running("first");
    hold_database();
    {
        const log::Capture log("warn");
        for (int call = 0; call < 60; ++call) record_->save_when_due(session);
        // Tries at calls 0 to 15, then 17, 21, 29 and 45: the gaps grow to 16.
        EXPECT_EQ(count_of(log.text(), "save_session failed"), 20u) << log.text();
    }
    EXPECT_FALSE(record_->on_record());
    ASSERT_FALSE(record_->saved());
    EXPECT_NE(record_->saved().error().to_string().find("database is locked"), std::string::npos);

    release();
    // What the run knows by the time a try goes through is what is saved.
    session.command_line = "first, as it now stands";
    int calls = 0;
    while (!record_->on_record() && calls < 16) {
        record_->save_when_due(session);
        ++calls;
    }
    EXPECT_TRUE(record_->on_record()) << "the next try after 60 calls is due within 16";
    EXPECT_EQ(stored(session.id), session);
}

TEST_F(RunRecordTest, TheClosingWritesTheFinalStatusOnlyToARowThatExists) {
    struct Case {
        const char* name;
        bool saved_before;
        SessionStatus status;
    };
    for (const Case& c : {Case{"on record, completed", true, SessionStatus::Completed},
                          Case{"on record, failed", true, SessionStatus::Failed},
                          Case{"never on record, completed", false, SessionStatus::Completed},
                          Case{"never on record, failed", false, SessionStatus::Failed}}) {
        SCOPED_TRACE(c.name);
        RunRecord record(store(), [this] { ++pauses_; });
        SessionRecord session = running(c.name);
        if (c.saved_before) record.save_when_due(session);
        ASSERT_EQ(record.on_record(), c.saved_before);
        session.status = c.status;
        if (c.status == SessionStatus::Failed) session.failure_reason = "The command exited with status 2.";

        EXPECT_TRUE(record.close(session));
        EXPECT_TRUE(record.on_record());
        EXPECT_EQ(stored(session.id), session) << "the whole record, final status and reason";
    }
    EXPECT_EQ(pauses_, 0);

    // The row went away under a run that had it on record: completing it fails, and the closing
    // puts the whole record back rather than reporting a session it did not close.
    RunRecord record(store(), [this] { ++pauses_; });
    SessionRecord session = running("row removed");
    record.save_when_due(session);
    ASSERT_TRUE(record.on_record());
    StoreTest::raw("DELETE FROM sessions WHERE id = '" + session.id.to_string() + "'");
    session.status = SessionStatus::Completed;
    EXPECT_TRUE(record.close(session));
    EXPECT_EQ(pauses_, 1);
    EXPECT_EQ(stored(session.id), session);
}

TEST_F(RunRecordTest, AClosingTheDatabaseKeepsRefusingGivesUpAfterItsTries) {
    SessionRecord session = running("refused");
    hold_database();
    session.status = SessionStatus::Completed;
    const Status closed = record_->close(session);
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error().to_string().find("database is locked"), std::string::npos);
    EXPECT_EQ(pauses_, kCloseTries - 1) << "the run waited between its tries";
    EXPECT_FALSE(record_->on_record()) << "never on record: the end line says so";
    release();
    EXPECT_EQ(stored(session.id), std::nullopt);
}

ArtifactMetadata capture(std::string id) {
    ArtifactMetadata record;
    record.artifact_id = std::move(id);
    record.captured_at_ms = 1'700'000'000'000;
    record.app_group_key = "grower";
    record.dir_path = "/d/artifacts/sessions/abcdefgh";
    return record;
}

// Refused rows wait for their next try, on the session's schedule; the end tries each again, and
// names how many it still could not write.
TEST_F(RunRecordTest, ACaptureRowTheDatabaseRefusedIsFiledAtALaterTry) {
    CaptureFiling filing(store(), [this] { ++pauses_; });
    hold_database();
    filing.file(capture("00000000-0000-4000-8000-000000000001"));
    filing.file(capture("00000000-0000-4000-8000-000000000002"));
    EXPECT_EQ(filing.unfiled(), 2u);
    filing.file_when_due();
    EXPECT_EQ(filing.unfiled(), 2u);
    release();
    filing.file(capture("00000000-0000-4000-8000-000000000003"));
    filing.file_when_due();
    EXPECT_EQ(filing.unfiled(), 0u);
    EXPECT_EQ(load_artifact_metadata(store()).size(), 3u);
    EXPECT_TRUE(filing.finish());
    EXPECT_EQ(pauses_, 0);

    CaptureFiling refused(store(), [this] { ++pauses_; });
    hold_database();
    refused.file(capture("00000000-0000-4000-8000-000000000004"));
    const Status finished = refused.finish();
    ASSERT_FALSE(finished);
    EXPECT_TRUE(finished.error().to_string().starts_with("1 capture is not in the history: "))
        << finished.error().to_string();
    EXPECT_NE(finished.error().to_string().find("database is locked"), std::string::npos);
    EXPECT_EQ(pauses_, kCloseTries - 1);
    // Where the run's folder files it at the next start, the end says so instead.
    refused.file(capture("00000000-0000-4000-8000-000000000005"));
    const Status later = refused.outcome(/*filed_later=*/true);
    ASSERT_FALSE(later);
    EXPECT_TRUE(later.error().to_string().starts_with("2 captures will be filed at the next start: "))
        << later.error().to_string();
    EXPECT_NE(later.error().to_string().find("database is locked"), std::string::npos);
    EXPECT_EQ(refused.refused().size(), 2u);
    release();
    EXPECT_EQ(load_artifact_metadata(store()).size(), 3u);
}

}  // namespace
}  // namespace tembrix::session
