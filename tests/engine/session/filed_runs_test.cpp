// A run whose session the database never took leaves its start record (and its closing record)
// in its folder; the next start files the session and its captures from there, once, and leaves
// a folder with an unfit record as it is, saying so.
#include "session/filed_runs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "artifacts/metadata_json.hpp"
#include "common/log.hpp"
#include "engine/store/store_fixture.hpp"
#include "platform/allocation_tracer.hpp"
#include "session/abandoned_sessions.hpp"
#include "session/monitor_sessions.hpp"
#include "session/run_record.hpp"
#include "session/start_record.hpp"
#include "store/artifact_metadata.hpp"
#include "store/findings.hpp"
#include "store/sessions.hpp"
#include "support/files.hpp"

namespace tembrix::session {
namespace {

namespace fs = std::filesystem;
using store_test::StoreTest;
using testing::write_text;

class FiledRunsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        sessions_dir_ = data_dir() / "artifacts" / "sessions";
        fs::create_directories(sessions_dir_);
        new_run();
    }

    // A run of its own, with a capture, in a session folder of its own.
    void new_run() {
        run_ = {};
        capture_ = {};
        run_.id = Uuid::new_v4();
        dir_ = sessions_dir_ / run_.id.to_string().substr(0, kShortIdLength);
        fs::create_directories(dir_);
        run_.command_line = "worker --jobs 4";
        run_.command_argv = {"worker", "--jobs", "4"};
        run_.env_flags = {"MallocStackLogging=1", "TEMBRIX_SESSION_ID=" + run_.id.to_string()};
        run_.artifact_dir = dir_.string();
        run_.launch_time_ms = 1'700'000'000'000;
        capture_.artifact_id = Uuid::new_v4().to_string();
        capture_.captured_at_ms = 1'700'000'005'000;
        capture_.origin = ArtifactOrigin::Manual;
        capture_.tier = ArtifactTier::ExternalToolEvidence;
        capture_.app_group_key = "worker";
        capture_.session_id = run_.id;
        capture_.dir_path = dir_.string();
        capture_.size_bytes = 2048;
    }

    FolderFiling file() { return file_folder_run(store(), dir_, *platform_); }

    [[nodiscard]] std::vector<SessionRecord> rows_of_run() {
        std::vector<SessionRecord> rows;
        for (SessionRecord& row : load_sessions(store())) {
            if (row.id == run_.id) rows.push_back(std::move(row));
        }
        return rows;
    }
    [[nodiscard]] std::vector<ArtifactMetadata> captures_of_run() {
        std::vector<ArtifactMetadata> rows;
        for (ArtifactMetadata& row : load_artifact_metadata(store())) {
            if (row.session_id == run_.id) rows.push_back(std::move(row));
        }
        return rows;
    }

    void write_start() { ASSERT_TRUE(write_start_record(run_)); }

    // A new run whose session is on record as Running while its folder holds its start and its
    // closing record: Completed, root pid 4242, with the capture.
    void left_running_with_its_closing() {
        new_run();
        ASSERT_TRUE(save_session(store(), run_));
        write_start();
        ASSERT_TRUE(write_closing_record(SessionRecord{.id = run_.id, .root_pid = 4242, .artifact_dir = run_.artifact_dir,
                                                       .status = SessionStatus::Completed},
                                         {capture_}));
    }

    // The run's session is on record once, closed as its closing record (Completed, root pid
    // 4242) says, with the capture; its records have left the folder.
    void expect_closed_from_folder() {
        const auto rows = rows_of_run();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, SessionStatus::Completed);
        EXPECT_EQ(rows[0].failure_reason, std::nullopt);
        EXPECT_EQ(rows[0].root_pid, 4242);
        EXPECT_EQ(captures_of_run(), std::vector<ArtifactMetadata>{capture_});
        EXPECT_FALSE(fs::exists(dir_ / kStartRecordName));
        EXPECT_FALSE(fs::exists(dir_ / kClosingRecordName));
    }

    fs::path sessions_dir_;
    fs::path dir_;
    SessionRecord run_;
    ArtifactMetadata capture_;
    std::shared_ptr<const platform::ProcessPlatform> platform_ = platform::make_linux_platform();
};

TEST_F(FiledRunsTest, RecordsReadBackAsWritten) {
    run_.run_pid = 77;
    run_.run_start_time_us = 123'456'789;
    auto start = parse_start_record(start_record_json(run_));
    ASSERT_TRUE(start) << start.error().to_string();
    EXPECT_EQ(*start, run_);

    const ClosingRecord closing{.id = run_.id,
                                .root_pid = 4242,
                                .status = SessionStatus::Failed,
                                .failure_reason = "The command exited with status 3.",
                                .captures = {capture_}};
    auto read = parse_closing_record(closing_record_json(closing));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, closing);
}

// The session goes into the history as its closing record says it ended, with its captures from
// the closing record and from metadata.json (the same capture in both is one row); a second start
// files nothing more.
TEST_F(FiledRunsTest, AnUnrecordedRunIsFiledOnceAsItEnded) {
    ArtifactMetadata earlier = capture_;
    earlier.artifact_id = Uuid::new_v4().to_string();
    earlier.origin = ArtifactOrigin::Automatic;
    write_start();
    ASSERT_TRUE(write_closing_record(
        SessionRecord{.id = run_.id, .root_pid = 4242, .artifact_dir = run_.artifact_dir,
                      .status = SessionStatus::Completed},
        {earlier, capture_}));
    write_text(dir_ / artifacts::kMetadataFileName, artifacts::artifact_metadata_to_json(capture_));

    EXPECT_EQ(file(), FolderFiling::Filed);
    const auto rows = rows_of_run();
    ASSERT_EQ(rows.size(), 1u);
    SessionRecord expected = run_;
    expected.root_pid = 4242;
    expected.status = SessionStatus::Completed;
    EXPECT_EQ(rows[0], expected);
    const auto captures = captures_of_run();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_TRUE(std::ranges::find(captures, earlier) != captures.end());
    EXPECT_TRUE(std::ranges::find(captures, capture_) != captures.end());
    EXPECT_FALSE(fs::exists(dir_ / kStartRecordName));
    EXPECT_FALSE(fs::exists(dir_ / kClosingRecordName));
    EXPECT_TRUE(fs::exists(dir_ / artifacts::kMetadataFileName)) << "the evidence stays";

    EXPECT_EQ(file(), FolderFiling::NoRecord);
    EXPECT_EQ(rows_of_run().size(), 1u);
    EXPECT_EQ(captures_of_run().size(), 2u);
}

// Killed before it could say how it ended: a failed run, with the sweep's reason.
TEST_F(FiledRunsTest, ARunWithoutItsClosingIsFiledAsFailed) {
    write_start();
    EXPECT_EQ(file(), FolderFiling::Filed);
    const auto rows = rows_of_run();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Failed);
    EXPECT_EQ(rows[0].failure_reason, std::string(kRunEndedReason));
    EXPECT_EQ(rows[0].root_pid, std::nullopt);
    EXPECT_TRUE(captures_of_run().empty());
}

// A session already on record as it ended is never replaced, not even by a closing record that
// says otherwise; its records go.
TEST_F(FiledRunsTest, ASessionOnRecordIsLeftAsItIs) {
    SessionRecord saved = run_;
    saved.status = SessionStatus::Completed;
    ASSERT_TRUE(save_session(store(), saved));
    write_start();
    SessionRecord failed = run_;
    failed.failure_reason = "stale";
    ASSERT_TRUE(write_closing_record(failed, {}));
    EXPECT_EQ(file(), FolderFiling::OnRecord);
    ASSERT_EQ(rows_of_run().size(), 1u);
    EXPECT_EQ(rows_of_run()[0], saved);
    EXPECT_FALSE(fs::exists(dir_ / kStartRecordName));
}

// A run saved its session as Running, then the database refused its closing: the engine's start
// and a wrap's sweep each close it as its closing record says (not as a run that was killed), with
// the captures it lists.
TEST_F(FiledRunsTest, ASessionLeftRunningOnRecordIsClosedAsItEnded) {
    const std::vector<std::pair<const char*, std::function<void()>>> starts{
        {"engine start", [&] { EXPECT_EQ(file(), FolderFiling::OnRecord); }},
        {"wrap sweep", [&] { close_abandoned_sessions(store(), sessions_dir_, *platform_, true); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        left_running_with_its_closing();
        start();
        expect_closed_from_folder();
    }
}

// The run saved its session as Running, then the database refused its closing, and refuses it
// again (the session's update, or a capture's row) when a start or a sweep comes to the folder:
// the records stay and the session is never taken for a killed run, not even by the collector's
// pass while the database still refuses. Once the database takes the rows, the next start (or the
// collector's pass before it) closes the session as it ended, with its command's pid and its
// capture once.
TEST_F(FiledRunsTest, AClosingTheDatabaseRefusesIsTakenOnceItAccepts) {
    auto opened = open_store();
    ASSERT_TRUE(opened) << opened.error().to_string();
    const SharedStore collector(std::move(*opened));
    const auto collector_pass = [&] { (void)reconcile_sessions(collector, {}, *platform_); };
    const std::pair<const char*, const char*> refusals[] = {
        {"the session's update",
         "CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        {"a capture's row",
         "CREATE TRIGGER refuse BEFORE INSERT ON artifact_metadata BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        // Refused while a killed run's failing would still be taken.
        {"the closing's update alone",
         "CREATE TRIGGER refuse BEFORE UPDATE ON sessions WHEN NEW.status = '\"Completed\"' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
    };
    const std::pair<const char*, std::function<void()>> first_tries[] = {
        {"engine start", [&] { EXPECT_EQ(file(), FolderFiling::Left); }},
        {"wrap sweep", [&] { close_abandoned_sessions(store(), sessions_dir_, *platform_, true); }},
        {"collector pass", collector_pass},
    };
    const std::pair<const char*, std::function<void()>> befores_next_start[] = {
        {"nothing", [] {}},
        {"the collector's pass", collector_pass},
    };
    for (const auto& [refused, trigger] : refusals) {
        for (const auto& [first_name, first_try] : first_tries) {
            for (const auto& [before_name, before_next_start] : befores_next_start) {
                SCOPED_TRACE(std::string(refused) + " refused at the " + first_name + ", then " + before_name);
                left_running_with_its_closing();
                write_text(dir_ / artifacts::kMetadataFileName, artifacts::artifact_metadata_to_json(capture_));

                own(trigger);
                first_try();
                collector_pass();
                ASSERT_EQ(rows_of_run().size(), 1u);
                EXPECT_NE(rows_of_run()[0].status, SessionStatus::Failed);
                EXPECT_EQ(rows_of_run()[0].failure_reason, std::nullopt);
                EXPECT_TRUE(fs::exists(dir_ / kStartRecordName));
                EXPECT_TRUE(fs::exists(dir_ / kClosingRecordName));

                own("DROP TRIGGER refuse");
                before_next_start();
                (void)file();
                expect_closed_from_folder();
                EXPECT_TRUE(fs::exists(dir_ / artifacts::kMetadataFileName)) << "the evidence stays";
            }
        }
    }
}

// The collector's pass closes a run from its folder while its earlier writes still wait for a
// database another program held: the session is closed, but its capture's row is only kept in
// memory, so the records stay. The service then stops while the database is held again, and the
// kept row is lost with it; the next start files the capture from the records, once.
TEST_F(FiledRunsTest, ARowKeptInMemoryLeavesTheRecordsForTheNextStart) {
    left_running_with_its_closing();
    write_text(dir_ / artifacts::kMetadataFileName, artifacts::artifact_metadata_to_json(capture_));
    SQLite::Database other(db_path().string(), SQLite::OPEN_READWRITE);
    {
        auto opened = open_store();
        ASSERT_TRUE(opened) << opened.error().to_string();
        const SharedStore collector = SharedStore(std::move(*opened)).brief();
        other.exec("BEGIN IMMEDIATE");
        log_finding(*collector.lock(), "worker", 60, Verdict::LeakSuspect, Confidence::Medium, {}, {});
        other.exec("ROLLBACK");

        const log::Capture warnings("warn");
        (void)reconcile_sessions(collector, {}, *platform_);
        ASSERT_EQ(rows_of_run().size(), 1u);
        EXPECT_EQ(rows_of_run()[0].status, SessionStatus::Completed) << "the session's update is committed";
        EXPECT_TRUE(captures_of_run().empty());
        EXPECT_TRUE(fs::exists(dir_ / kStartRecordName));
        EXPECT_TRUE(fs::exists(dir_ / kClosingRecordName));
        EXPECT_NE(warnings.text().find("the records of session " + run_.id.to_string() + " stay in " + dir_.string() +
                                       " until the history holds capture " + capture_.artifact_id +
                                       ": kept in memory until the busy database takes it"),
                  std::string::npos)
            << warnings.text();
        // Nothing calls for it again while the service runs: the session is no longer running.
        (void)reconcile_sessions(collector, {}, *platform_);
        EXPECT_TRUE(fs::exists(dir_ / kClosingRecordName));

        other.exec("BEGIN IMMEDIATE");
        collector.lock()->retry_deferred_writes();
        EXPECT_GT(collector.lock()->deferred_writes(), 0u);
    }
    other.exec("ROLLBACK");
    EXPECT_TRUE(captures_of_run().empty()) << "lost with the service";

    file_abandoned_runs(store(), sessions_dir_, *platform_);
    expect_closed_from_folder();
    EXPECT_TRUE(fs::exists(dir_ / artifacts::kMetadataFileName)) << "the evidence stays";
}

// Where the folder lock could not tell, a run whose wrap process still goes is left to close its
// own session; and a database that refuses the rows leaves the records for a later start.
TEST_F(FiledRunsTest, ALiveRunOrABusyDatabaseLeavesTheRecords) {
    const auto self = platform::current_identity(*platform_, ::getpid());
    ASSERT_TRUE(self);
    run_.run_pid = self->pid;
    run_.run_start_time_us = self->start_time_us;
    write_start();
    EXPECT_EQ(file(), FolderFiling::Left);
    EXPECT_TRUE(rows_of_run().empty());
    EXPECT_TRUE(fs::exists(dir_ / kStartRecordName));

    run_.run_pid.reset();
    run_.run_start_time_us.reset();
    write_start();
    own("CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(file(), FolderFiling::Left);
    EXPECT_TRUE(fs::exists(dir_ / kStartRecordName));
    own("DROP TRIGGER refuse_sessions");
    EXPECT_EQ(file(), FolderFiling::Filed);
    EXPECT_EQ(rows_of_run().size(), 1u);

    // On record as Running, with a closing record, while its wrap process still goes: the run
    // closes its session itself, and its records stay for it.
    new_run();
    run_.run_pid = self->pid;
    run_.run_start_time_us = self->start_time_us;
    ASSERT_TRUE(save_session(store(), run_));
    write_start();
    ASSERT_TRUE(write_closing_record(
        SessionRecord{.id = run_.id, .root_pid = 4242, .artifact_dir = run_.artifact_dir,
                      .status = SessionStatus::Completed},
        {}));
    EXPECT_EQ(file(), FolderFiling::Left);
    ASSERT_EQ(rows_of_run().size(), 1u);
    EXPECT_EQ(rows_of_run()[0].status, SessionStatus::Running);
    EXPECT_TRUE(fs::exists(dir_ / kStartRecordName));
    EXPECT_TRUE(fs::exists(dir_ / kClosingRecordName));
}

// Hostile or cut records: nothing is filed, every file stays, a link is never followed, and the
// warning names the folder.
TEST_F(FiledRunsTest, AFolderWithAnUnfitRecordIsLeftWithAWarning) {
    const std::string start = start_record_json(run_);
    const auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const fs::path elsewhere = home_.path() / "elsewhere.json";
    const auto plant = [&](std::string_view name, const std::string& text) { write_text(dir_ / name, text); };
    const auto plant_start = [&](const std::string& text) { plant(kStartRecordName, text); };
    const auto plant_metadata = [&](ArtifactMetadata metadata) {
        plant_start(start);
        plant(artifacts::kMetadataFileName, artifacts::artifact_metadata_to_json(metadata));
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* said;
    };
    ArtifactMetadata other_session = capture_;
    other_session.session_id = Uuid::new_v4();
    ArtifactMetadata other_folder = capture_;
    other_folder.dir_path = home_.path().string();
    const Case cases[] = {
        {"cut", [&] { plant_start(start.substr(0, start.size() / 2)); }, "session-start.json"},
        {"a key twice", [&] { plant_start(replaced(start, "{", R"({"launch_time_ms": 1,)")); }, "duplicate"},
        {"words not a list", [&] { plant_start(replaced(start, "\"command_argv\": [", "\"command_argv\": \"worker\", \"x\": [")); },
         "command_argv"},
        {"a time as text", [&] { plant_start(replaced(start, "\"launch_time_ms\": 1700000000000", "\"launch_time_ms\": \"1\"")); },
         "launch_time_ms"},
        {"a pid with a fraction", [&] { plant_start(replaced(start, "\"run_pid\": null", "\"run_pid\": 1.5")); },
         "run_pid"},
        {"a pid out of range", [&] { plant_start(replaced(start, "\"run_pid\": null", "\"run_pid\": 4294967296")); },
         "run_pid"},
        {"no id", [&] { plant_start(replaced(start, "\"id\"", "\"ID\"")); }, "missing field `id`"},
        {"not UTF-8", [&] { plant_start(replaced(start, "worker --jobs", "worker \xff--jobs")); }, "UTF-8"},
        {"too large", [&] { plant_start(start + std::string(kRunRecordBound, ' ')); }, "larger than"},
        {"another session's id", [&] {
             SessionRecord other = run_;
             other.id = Uuid::new_v4();
             plant_start(start_record_json(other));
         }, "names another session folder"},
        {"another folder", [&] {
             SessionRecord other = run_;
             other.artifact_dir = home_.path().string();
             plant_start(start_record_json(other));
         }, "names another session folder"},
        {"a link to a record", [&] {
             write_text(elsewhere, start);
             fs::create_symlink(elsewhere, dir_ / kStartRecordName);
         }, "symbolic link"},
        {"a folder", [&] { fs::create_directory(dir_ / kStartRecordName); }, "directory"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo((dir_ / kStartRecordName).c_str(), 0600), 0); }, "FIFO"},
        {"a closing status that is none", [&] {
             plant_start(start);
             ClosingRecord closing{.id = run_.id, .status = SessionStatus::Completed};
             plant(kClosingRecordName, replaced(closing_record_json(closing), "\"Completed\"", "\"Running\""));
         }, "no closing status"},
        {"another session's closing", [&] {
             plant_start(start);
             plant(kClosingRecordName, closing_record_json(ClosingRecord{.id = Uuid::new_v4()}));
         }, "another session's"},
        {"a linked closing", [&] {
             plant_start(start);
             write_text(elsewhere, closing_record_json(ClosingRecord{.id = run_.id}));
             fs::create_symlink(elsewhere, dir_ / kClosingRecordName);
         }, "symbolic link"},
        {"a closing capture of the wrong type", [&] {
             plant_start(start);
             plant(kClosingRecordName,
                   replaced(closing_record_json(ClosingRecord{.id = run_.id}), "\"captures\": []", "\"captures\": [1]"));
         }, "captures"},
        {"a capture of another session", [&] { plant_metadata(other_session); }, "another session's"},
        {"a capture of another folder", [&] { plant_metadata(other_folder); }, "another session's"},
        {"a cut metadata.json", [&] {
             plant_start(start);
             plant(artifacts::kMetadataFileName, artifacts::artifact_metadata_to_json(capture_).substr(0, 40));
         }, "metadata.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::remove(elsewhere);
        fs::create_directories(dir_);
        c.plant();
        std::vector<std::string> before;
        for (const auto& entry : fs::directory_iterator(dir_)) before.push_back(entry.path().filename().string());
        std::ranges::sort(before);

        const log::Capture log("warn");
        EXPECT_EQ(file(), FolderFiling::Left);
        EXPECT_NE(log.text().find("the session folder " + dir_.string() + " is left as it is: "), std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find(c.said), std::string::npos) << log.text();
        EXPECT_TRUE(rows_of_run().empty());
        EXPECT_TRUE(captures_of_run().empty());
        std::vector<std::string> after;
        for (const auto& entry : fs::directory_iterator(dir_)) after.push_back(entry.path().filename().string());
        std::ranges::sort(after);
        EXPECT_EQ(after, before);
        if (fs::exists(elsewhere)) {
            EXPECT_FALSE(fs::is_empty(elsewhere)) << "the link's target is untouched";
        }
    }
}

// At the engine's start every folder nobody holds is filed; one still held by its run is not.
TEST_F(FiledRunsTest, TheEngineStartFilesEveryFolderNobodyHolds) {
    write_start();
    SessionRecord held = run_;
    held.id = Uuid::new_v4();
    const fs::path held_dir = sessions_dir_ / held.id.to_string().substr(0, kShortIdLength);
    fs::create_directories(held_dir);
    held.artifact_dir = held_dir.string();
    ASSERT_TRUE(write_start_record(held));
    auto hold = platform::hold_session_folder(held_dir);
    ASSERT_TRUE(hold) << hold.error().to_string();

    file_abandoned_runs(store());
    EXPECT_EQ(rows_of_run().size(), 1u);
    for (const SessionRecord& row : load_sessions(store())) EXPECT_NE(row.id, held.id);
    EXPECT_TRUE(fs::exists(held_dir / kStartRecordName));

    hold->reset();
    file_abandoned_runs(store());
    EXPECT_EQ(load_sessions(store()).size(), 2u);
}

}  // namespace
}  // namespace tembrix::session
