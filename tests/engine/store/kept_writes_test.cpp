// Writes made under a brief wait while another connection holds the database: kept in memory in
// the order they came, written once when the database lets go, and bounded; and the busy timeout
// each kind of wait sets on the connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "engine/store/store_fixture.hpp"
#include "store/action_log.hpp"
#include "store/artifact_metadata.hpp"
#include "store/baselines.hpp"
#include "store/findings.hpp"
#include "store/sessions.hpp"

namespace tembrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class KeptWrites : public store_test::StoreTest {
protected:
    void SetUp() override {
        store_test::StoreTest::SetUp();
        shared_.emplace(std::move(*store_));
        store_.reset();
    }

    // Another program's connection holding the write lock, as a database browser with unsaved
    // edits does.
    struct Holder {
        Holder() : db(db_path(), SQLite::OPEN_READWRITE) { db.exec("BEGIN EXCLUSIVE"); }
        ~Holder() { release(); }
        void release() {
            if (held) db.exec("ROLLBACK");
            held = false;
        }
        SQLite::Database db;
        bool held = true;
    };

    static std::int64_t count(const std::string& sql) {
        SQLite::Database db(db_path(), SQLite::OPEN_READONLY);
        return db.execAndGet(sql).getInt64();
    }

    // The busy timeout the connection has while a guard of `handle` runs one operation.
    static int busy_timeout(const SharedStore& handle) {
        const auto guard = handle.lock();
        return guard->with_connection([](SQLite::Database& db) { return db.execAndGet("PRAGMA busy_timeout").getInt(); });
    }

    SharedStore& shared() { return *shared_; }
    std::optional<SharedStore> shared_;
};

ArtifactMetadata capture_row(const std::string& id) {
    ArtifactMetadata row;
    row.artifact_id = id;
    row.captured_at_ms = 1000;
    row.app_group_key = "grower";
    row.dir_path = "/tmp/" + id;
    return row;
}

TEST_F(KeptWrites, WaitForTheDatabaseInOrderAndLandOnce) {
    const SharedStore brief = shared().brief();
    Holder holder;
    {
        const log::Capture warnings("warn");
        const auto guard = brief.lock();
        log_finding(*guard, "grower", 60, Verdict::LeakSuspect, Confidence::Medium, {"grows"}, {Tag::LeakSuspect});
        save_compact_history(*guard, {.app_group_key = "grower", .period_start_ms = 1, .period_end_ms = 2, .sample_count = 1});
        save_baselines(*guard, {{"grower", 30, 10, 20, 1}});
        EXPECT_EQ(save_artifact_metadata(*guard, capture_row("cap-1")).value_or(WriteOutcome::Committed),
                  WriteOutcome::Kept);
        log_finding(*guard, "grower", 80, Verdict::ProbableLeak, Confidence::High, {}, {});
        // Auto-manage's record of an ending it made, written from the collector's pass.
        EXPECT_TRUE(log_action(*guard, {.timestamp_ms = 3, .app_group_key = "grower", .pid = 42,
                                        .action = ActionKind::TerminateGently, .reason = "auto-manage",
                                        .success = true}));
        EXPECT_EQ(guard->deferred_writes(), 6U);
        // Kept, not lost: the history is not said to go unsaved, and the wait is warned of once.
        EXPECT_EQ(guard->write_failure(), std::nullopt);
        EXPECT_THAT(warnings.text(), HasSubstr("log_finding insert failed: database is locked; kept until the database takes it"));
        EXPECT_EQ(warnings.text().find("save_compact_history"), std::string::npos) << warnings.text();
    }
    // Still held: a retry keeps everything.
    brief.lock()->retry_deferred_writes();
    EXPECT_EQ(brief.lock()->deferred_writes(), 6U);
    EXPECT_EQ(count("SELECT COUNT(*) FROM findings_log"), 0);

    holder.release();
    // Let go, but writes wait: one more waits behind them, and is not answered as committed
    // before it is.
    EXPECT_EQ(save_artifact_metadata(*brief.lock(), capture_row("cap-2")).value_or(WriteOutcome::Committed),
              WriteOutcome::Kept);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_metadata"), 0);
    brief.lock()->retry_deferred_writes();
    EXPECT_EQ(brief.lock()->deferred_writes(), 0U);
    brief.lock()->retry_deferred_writes();
    // Nothing waits any more: a write lands at once and says so.
    EXPECT_EQ(save_artifact_metadata(*brief.lock(), capture_row("cap-3")).value_or(WriteOutcome::Kept),
              WriteOutcome::Committed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_metadata"), 3);

    const auto guard = shared().lock();
    const auto findings = finding_events_since(*guard, 0);
    ASSERT_EQ(findings.size(), 2U);
    // In the order they were made, each stamped when it was made.
    EXPECT_EQ(findings[0].score + findings[1].score, 140U);
    EXPECT_EQ(count("SELECT score FROM findings_log ORDER BY id LIMIT 1"), 60);
    EXPECT_THAT(compact_history_since(*guard, 0), ElementsAre(::testing::Field(&CompactHistoryRecord::period_end_ms, 2)));
    EXPECT_THAT(load_baselines(*guard), ElementsAre(BaselineRecord{"grower", 30, 10, 20, 1}));
    EXPECT_EQ(recent_actions(*guard, 10).size(), 1U);
}

TEST_F(KeptWrites, AFullWaitWriteIsRefusedNotKept) {
    Holder holder;
    const auto guard = shared().lock();
    guard->set_busy_timeout(std::chrono::milliseconds(0));
    const log::Capture warnings("warn");
    EXPECT_FALSE(save_artifact_metadata(*guard, capture_row("cap-1")));
    log_finding(*guard, "grower", 60, Verdict::LeakSuspect, Confidence::Medium, {}, {});
    EXPECT_EQ(guard->deferred_writes(), 0U);
    EXPECT_TRUE(guard->write_failure());
    EXPECT_THAT(warnings.text(), HasSubstr("log_finding insert failed: database is locked"));
}

TEST_F(KeptWrites, AKeptWriteTheDatabaseRefusesForItsOwnReasonIsDroppedAndTheRestLand) {
    const SharedStore brief = shared().brief();
    {
        Holder holder;
        const auto guard = brief.lock();
        save_compact_history(*guard, {.app_group_key = "a", .period_end_ms = 1});
        log_finding(*guard, "b", 1, Verdict::Watch, Confidence::Low, {}, {});
        save_compact_history(*guard, {.app_group_key = "c", .period_end_ms = 3});
    }
    {
        SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON findings_log BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    const log::Capture warnings("warn");
    brief.lock()->retry_deferred_writes();
    EXPECT_EQ(brief.lock()->deferred_writes(), 0U);
    EXPECT_THAT(warnings.text(), HasSubstr("log_finding insert failed: refused by test"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM compact_history"), 2);
}

// More brief writes than may wait, while another connection holds the database: each is answered
// as what became of it. The first kDeferredWritesLimit are kept, the rest dropped with an error
// naming the database, none is answered as committed, and the log names what was dropped: each
// operation at its first drop, all of them by count once the kept writes land. Exactly the kept
// ones land.
TEST_F(KeptWrites, WhatWaitsIsBoundedAndEachWriteIsAnsweredAsWhatBecameOfIt) {
    constexpr std::size_t kCaptures = kDeferredWritesLimit + 3;
    const SharedStore brief = shared().brief();
    Holder holder;
    const log::Capture warnings("warn");
    std::size_t kept = 0;
    std::size_t committed_answers = 0;
    std::vector<std::string> dropped;
    {
        const auto guard = brief.lock();
        for (std::size_t i = 0; i < kCaptures; ++i) {
            const WriteResult answer = save_artifact_metadata(*guard, capture_row("cap-" + std::to_string(i)));
            if (!answer) {
                dropped.push_back(answer.error().to_string());
            } else if (*answer == WriteOutcome::Kept) {
                ++kept;
            } else {
                ++committed_answers;
            }
        }
        save_compact_history(*guard, {.app_group_key = "k", .period_end_ms = 1});
        save_compact_history(*guard, {.app_group_key = "k", .period_end_ms = 2});
        EXPECT_EQ(guard->deferred_writes(), kDeferredWritesLimit);
        ASSERT_TRUE(guard->write_failure());
    }
    EXPECT_EQ(committed_answers, 0U);
    EXPECT_EQ(kept, kDeferredWritesLimit);
    EXPECT_THAT(dropped, ::testing::Each("writing " + db_path().string() +
                                         ": the database is busy; 20000 writes already wait for the database, so "
                                         "this one is dropped"));
    EXPECT_EQ(dropped.size(), 3U);
    EXPECT_THAT(warnings.text(), HasSubstr("save_artifact_metadata failed: the database is busy; 20000 writes already "
                                           "wait for the database, so this one is dropped, as is any more "
                                           "save_artifact_metadata write until it takes them"));
    EXPECT_THAT(warnings.text(), HasSubstr("save_compact_history insert failed: the database is busy; 20000 writes "
                                           "already wait for the database, so this one is dropped, as is any more "
                                           "save_compact_history write until it takes them"));

    holder.release();
    brief.lock()->retry_deferred_writes();
    EXPECT_THAT(warnings.text(), HasSubstr("the database took 20000 of the 20000 writes kept while it was busy; 5 more "
                                           "were dropped while they waited: 3 save_artifact_metadata, 2 "
                                           "save_compact_history"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_metadata"), static_cast<std::int64_t>(kDeferredWritesLimit));
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_metadata WHERE artifact_id IN ('cap-20000', 'cap-20001', "
                    "'cap-20002')"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM compact_history"), 0);
}

// Writes still kept when the store goes away (the service stops while the database is held) are
// lost, and the log says how many of each.
TEST_F(KeptWrites, KeptWritesLostWithTheStoreAreNamed) {
    Holder holder;
    {
        const SharedStore brief = shared().brief();
        const auto guard = brief.lock();
        log_finding(*guard, "grower", 60, Verdict::LeakSuspect, Confidence::Medium, {}, {});
        EXPECT_TRUE(save_artifact_metadata(*guard, capture_row("cap-1")));
        log_finding(*guard, "grower", 70, Verdict::LeakSuspect, Confidence::Medium, {}, {});
    }
    const log::Capture warnings("warn");
    shared_.reset();
    EXPECT_THAT(warnings.text(), HasSubstr("3 writes kept while the database was busy are lost with the connection to " +
                                           db_path().string() + ": 2 log_finding, 1 save_artifact_metadata"));
}

// The busy timeout each wait gives an operation: a request never waits behind a long one.
TEST_F(KeptWrites, EachWaitSetsItsBusyTimeout) {
    const SharedStore brief = shared().brief();
    struct Case {
        const char* name;
        std::function<void()> before;
        const SharedStore* handle;
        std::function<bool(int)> expected;
    };
    Holder holder;
    const Case cases[] = {
        {"a full wait", [] {}, &shared(), [](int ms) { return ms == kBusyTimeoutMs; }},
        {"a brief wait", [] {}, &brief, [](int ms) { return ms == kBriefBusyTimeoutMs; }},
        {"a brief wait once the database was found busy",
         [&] { log_finding(*brief.lock(), "k", 1, Verdict::Watch, Confidence::Low, {}, {}); }, &brief,
         [](int ms) { return ms == 0; }},
        {"a full wait beside it", [] {}, &shared(), [](int ms) { return ms == kBusyTimeoutMs; }},
        {"a brief wait after a retry that found it busy again", [&] { brief.lock()->retry_deferred_writes(); }, &brief,
         [](int ms) { return ms == 0; }},
        {"a full wait under a deadline a second away",
         [&] { shared().lock()->set_wait_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1)); },
         &shared(), [](int ms) { return ms > 0 && ms <= 1000; }},
        {"a full wait past its deadline",
         [&] { shared().lock()->set_wait_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1)); },
         &shared(), [](int ms) { return ms == 0; }},
    };
    for (const Case& c : cases) {
        c.before();
        const int ms = busy_timeout(*c.handle);
        EXPECT_TRUE(c.expected(ms)) << c.name << ": " << ms;
    }
}

}  // namespace
}  // namespace tembrix
