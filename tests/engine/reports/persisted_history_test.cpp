/*
 * Checks the reader that turns stored findings, actions and artifact records from a SQLite file
 * into one JSON context for reports. Most tests write a database, with the engine's schema or one
 * made by hand, and compare the JSON read back from it. The reader gives way piece by piece: a
 * table it cannot use becomes an empty list and a sentence in limitations, while a single
 * unreadable row is dropped without one. The pressure level is then taken from the actions that
 * were read. The last two tests call the context builder and the text decoder directly, without a
 * database.
 */
#include "reports/persisted_history.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "config/data_dir.hpp"
#include "reports/redaction.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::reports {
namespace {

using json::Sorted;
using tembrix::testing::ScopedHome;
using tembrix::testing::TempDir;
using tembrix::testing::write_text;

// Must match the reader's sentence word for word. It stands last in limitations and appears
// exactly when no level was found.
constexpr std::string_view kLevelLimitation =
    "pressure level is not persisted unless a pressure-aware action record exists";

// A database file laid out by hand, so that tests can store what the engine never writes.
class HandMadeDatabase {
public:
    // The connection is a local, so it is closed when the constructor ends; exec opens its own in
    // the same way. No writer is left open when read() looks at the file.
    explicit HandMadeDatabase(const std::string& schema) : path_(dir_.path() / "tembrix.sqlite3") {
        SQLite::Database db(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(schema);
    }
    void exec(const std::string& sql) const {
        // Opened without OPEN_CREATE, so a missing file throws here and is not silently made anew.
        SQLite::Database db(path_.string(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }
    [[nodiscard]] Sorted read() const { return read_persisted_history_at(path_); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    // Has to stay declared before path_: members are initialized in order of declaration, and
    // path_ is built from dir_.path().
    TempDir dir_;
    std::filesystem::path path_;
};

// The engine's own schema, as the store creates it.
class EngineDatabase : public HandMadeDatabase {
public:
    // The tables come from open_store_at, and the store is closed again when the constructor ends.
    // A constructor can neither return an error nor use ASSERT, so a failed open throws.
    EngineDatabase() : HandMadeDatabase("") {
        auto store = open_store_at(path());
        if (!store) throw std::runtime_error(store.error().to_string());
    }
};

// The order of the sentences is kept, so comparisons with this list check the order as well as the
// wording.
std::vector<std::string> limitations(const Sorted& context) {
    return context["limitations"].get<std::vector<std::string>>();
}

TEST(PersistedHistory, NoDatabaseFile) {
    // The reader called without a path looks in the data directory, so the home must be replaced
    // first. It has to last until the final check, which calls data_dir() too.
    const ScopedHome home;
    const Sorted context = read_persisted_history();
    // Comparing the whole document also catches extra keys. A missing file is reported by one
    // sentence of its own and not by one for each table.
    EXPECT_EQ(context, Sorted::parse(R"({
        "artifact_summary": {"recent": [], "total_count": 0},
        "limitations": [
            "tembrix.sqlite3 was not present; persisted pressure context is unavailable",
            "pressure level is not persisted unless a pressure-aware action record exists"
        ],
        "pressure_level": null,
        "pressure_level_source": "not_persisted",
        "recent_actions": [],
        "recent_findings": [],
        "schema": "tembrix-pressure-context-v1"
    })"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "tembrix.sqlite3")) << "a missing file is not created";
}

TEST(PersistedHistory, FilesThatAreNoDatabaseLackEveryTable) {
    const std::vector<std::string> absent{
        "findings_log table is absent; recent findings are unavailable",
        "action_log table is absent; recent actions are unavailable",
        "artifact_metadata table is absent; artifact summary is unavailable",
        std::string(kLevelLimitation),
    };
    for (const std::string contents : {"this is not a database, just text", ""}) {
        SCOPED_TRACE(contents);
        const TempDir dir;
        const auto path = dir.path() / "tembrix.sqlite3";
        write_text(path, contents);
        // SQLite does not check the contents when it opens a file, so a bad file shows itself at
        // the first query. The reader has to turn that into absent tables and must not throw.
        const Sorted context = read_persisted_history_at(path);
        EXPECT_EQ(limitations(context), absent);
        EXPECT_EQ(context["artifact_summary"]["total_count"], 0);
        EXPECT_EQ(tembrix::testing::read_text(path), contents) << "the reader writes nothing";
    }
}

TEST(PersistedHistory, NewestRowsOfTheEngineSchema) {
    const EngineDatabase db;
    std::string sql;
    // More rows than the list holds. Time, key and score all come from i, so a row can be
    // recognised by any of them: i = 30 gives 30000, g30 and 30.
    for (int i = 1; i <= 30; ++i) {
        sql += "INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) "
               "VALUES (" + std::to_string(i * 1000) + ", 'g" + std::to_string(i) + "', " + std::to_string(i) +
               ", '\"LeakSuspect\"', '\"Low\"', '[]', '[]');";
    }
    // The first verdict is a JSON string with spaces around it and an escaped L, so it has to be
    // parsed and not just stripped of its quotes. The second is no JSON and must come through as
    // stored.
    sql += "UPDATE findings_log SET verdict = ' \"Probable\\u004ceak\" ' WHERE timestamp_ms = 30000;"
           "UPDATE findings_log SET verdict = 'Plain' WHERE timestamp_ms = 29000;"
           "INSERT INTO action_log (timestamp_ms, app_group_key, pid, action, reason, success, pre_footprint_bytes,"
           " post_footprint_bytes, pre_pressure_level, post_pressure_level, outcome_summary) VALUES"
           " (5, 'a', 42, '\"TryRecovery\"', 'asked by ann@example.com in /home/ann', 1, 100, NULL, NULL, 'high',"
           "  'token=abc'),"
           " (6, 'b', NULL, '\"RestartApp\"', 'auto', 0, NULL, NULL, NULL, NULL, NULL);"
           "INSERT INTO artifact_metadata VALUES"
           " ('id-1', 10, '\"Manual\"', '\"ExternalToolEvidence\"', '\"High\"', 80, 'a', NULL,"
           "  '/home/ann/.local/artifacts/snapshots/a_10/', -5, 1, 'cut at /tmp/x'),"
           " ('id-2', 20, '\"Automatic\"', '\"SummaryOnly\"', '\"Low\"', 0, 'b', 'sess', '   ', 7, 0, NULL),"
           " ('id-3', 30, '\"Automatic\"', '\"SummaryOnly\"', '\"Low\"', 0, 'b', NULL, '', 7, 0, NULL);";
    db.exec(sql);

    const Sorted context = db.read();
    // All three tables are there and one action carries a level, so nothing is left to report as
    // unavailable.
    EXPECT_TRUE(limitations(context).empty()) << context.dump();

    const Sorted& findings = context["recent_findings"];
    ASSERT_EQ(findings.size(), 12u);
    EXPECT_EQ(findings[0], Sorted::parse(R"({"app_group_key": "g30", "score": 30, "timestamp_ms": 30000,
                                             "verdict": "ProbableLeak"})"));
    EXPECT_EQ(findings[1]["verdict"], "Plain");
    EXPECT_EQ(findings[2]["verdict"], "LeakSuspect");
    // Twelve findings are kept, newest first: from 30000 down to 19000, since 30 - 12 + 1 = 19.
    EXPECT_EQ(findings[11]["timestamp_ms"], 19000);

    const Sorted& actions = context["recent_actions"];
    ASSERT_EQ(actions.size(), 2u);
    // The action at time 6 comes before the one at time 5. NULL columns become JSON nulls, the
    // stored quotes around the action are gone, and success 0 becomes false.
    EXPECT_EQ(actions[0], Sorted::parse(R"({"action": "RestartApp", "app_group_key": "b", "outcome_summary": null,
        "pid": null, "post_footprint_bytes": null, "post_pressure_level": null, "pre_footprint_bytes": null,
        "pre_pressure_level": null, "reason": "auto", "success": false, "timestamp_ms": 6})"));
    // Free text is redacted on reading. The mail address and the path are each replaced whole,
    // while token= keeps its name and loses just its value.
    EXPECT_EQ(actions[1], Sorted::parse(R"({"action": "TryRecovery", "app_group_key": "a",
        "outcome_summary": "token=[REDACTED]", "pid": 42, "post_footprint_bytes": null,
        "post_pressure_level": "high", "pre_footprint_bytes": 100, "pre_pressure_level": null,
        "reason": "asked by [REDACTED] in [REDACTED_LOCAL_PATH]", "success": true, "timestamp_ms": 5})"));
    // The newest action carries no level; the older one's level after the action is the one.
    EXPECT_EQ(context["pressure_level"], "high");
    EXPECT_EQ(context["pressure_level_source"], "recent_actions.post_pressure_level");

    const Sorted& summary = context["artifact_summary"];
    EXPECT_EQ(summary["total_count"], 3);
    ASSERT_EQ(summary["recent"].size(), 3u);
    // The oldest artifact comes last. Its dir_name is the last part of the stored path, found
    // despite the closing slash and kept although the path itself is redacted; the negative size
    // -5 is raised to 0.
    EXPECT_EQ(summary["recent"][2], Sorted::parse(R"({"app_group_key": "a", "artifact_id": "id-1",
        "captured_at_ms": 10, "confidence": "High", "dir_name": "a_10", "dir_path": "[REDACTED_LOCAL_PATH]",
        "origin": "Manual", "score_at_capture": 80, "session_id": null, "size_bytes": 0,
        "tier": "ExternalToolEvidence", "truncated": true, "truncation_note": "cut at [REDACTED_LOCAL_PATH]"})"));
    // Indexes 0 and 1 are id-3 and id-2. Their stored paths are blank, which reads as no path, so
    // there is no directory name either.
    for (const int blank : {0, 1}) {
        EXPECT_EQ(summary["recent"][blank]["dir_path"], nullptr);
        EXPECT_EQ(summary["recent"][blank]["dir_name"], nullptr);
    }
    EXPECT_EQ(summary["recent"][1]["session_id"], "sess");

    // What the bundle writes: every dir_path reads as a redacted path, the missing ones too.
    const Sorted written = redacted_copy(context);
    for (const Sorted& artifact : written["artifact_summary"]["recent"]) {
        EXPECT_EQ(artifact["dir_path"], "[REDACTED_LOCAL_PATH]");
    }
}

TEST(PersistedHistory, RowsThatCannotBeReadAreLeftOut) {
    const EngineDatabase db;
    // SQLite column types are preferences and not checks, so these odd values are stored as given.
    // A score must fit 32 unsigned bits: 4294967295 is kept, while 4294967296 and -1 are not. The
    // other findings fail on a fractional time, a text score, a byte that is not valid UTF-8 and a
    // blob verdict. Each bad row breaks one thing, so each check is tested by itself.
    db.exec(
        "INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) VALUES"
        " (1, 'ok', 4294967295, '\"Watch\"', '', '', ''),"
        " (2, 'too big', 4294967296, '\"Watch\"', '', '', ''),"
        " (3, 'negative', -1, '\"Watch\"', '', '', ''),"
        " (4.5, 'real time', 1, '\"Watch\"', '', '', ''),"
        " (5, 'text score', 'seven', '\"Watch\"', '', '', ''),"
        " (6, CAST(x'ff' AS TEXT), 1, '\"Watch\"', '', '', ''),"
        " (7, 'blob verdict', 1, x'00', '', '', '');"
        "INSERT INTO action_log (timestamp_ms, app_group_key, action, reason, success) VALUES"
        " (1, 'ok', '\"Ignore24h\"', 'r', 1),"
        " (2, 'real success', '\"Ignore24h\"', 'r', 1.5),"
        " (3, 'text pid', '\"Ignore24h\"', 'r', 1);"
        "UPDATE action_log SET pid = 'x' WHERE timestamp_ms = 3;"
        "INSERT INTO artifact_metadata VALUES"
        " ('ok', 1, '\"Manual\"', '\"SummaryOnly\"', '\"Low\"', 0, 'a', NULL, '/x', 0, 0, NULL),"
        " ('big score', 2, '\"Manual\"', '\"SummaryOnly\"', '\"Low\"', 4294967296, 'a', NULL, '/x', 0, 0, NULL),"
        " ('text truncated', 3, '\"Manual\"', '\"SummaryOnly\"', '\"Low\"', 0, 'a', NULL, '/x', 0, 'no', NULL);");
    const Sorted context = db.read();

    ASSERT_EQ(context["recent_findings"].size(), 1u);
    // The largest value allowed must survive as an unsigned number and not turn negative.
    EXPECT_EQ(context["recent_findings"][0]["score"], 4294967295u);
    // Success must be stored as an integer, so 1.5 drops its row. A text pid drops its row as
    // well, although a NULL pid is accepted.
    ASSERT_EQ(context["recent_actions"].size(), 1u);
    EXPECT_EQ(context["recent_actions"][0]["app_group_key"], "ok");
    ASSERT_EQ(context["artifact_summary"]["recent"].size(), 1u);
    EXPECT_EQ(context["artifact_summary"]["recent"][0]["dir_name"], "x");
    EXPECT_EQ(context["artifact_summary"]["total_count"], 3) << "the count covers unreadable rows too";
    // Dropped rows leave no sentence of their own. The one here is due to the surviving action,
    // which has no pressure level.
    EXPECT_EQ(limitations(context), std::vector<std::string>{std::string(kLevelLimitation)});
}

// Findings an older engine kept of Tembrix's own programs (keyed by the path of its executable,
// here this test's) never leave the machine, and the user's older findings take their places in
// the list. A program of the user's that is merely named like the engine is no such program.
TEST(PersistedHistory, FindingsOfTembrixsOwnProgramsAreLeftOut) {
    // The reader runs inside this test process, so the link leads both to the same executable
    // path.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const EngineDatabase db;
    std::string sql;
    // Adds to sql by reference, so every call has to come before the text is executed. Apart from
    // time and key the rows are alike.
    const auto insert = [&](int at, const std::string& key) {
        sql += "INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) "
               "VALUES (" + std::to_string(at) + ", '" + key + "', 61, '\"LeakSuspect\"', '\"Low\"', '[]', '[]');";
    };
    // Fourteen user findings, two more than the list holds, so that older ones are at hand to fill
    // the places of those left out.
    for (int i = 1; i <= 14; ++i) insert(i * 1000, "g" + std::to_string(i));
    insert(15'000, self);
    insert(16'000, "/usr/local/bin/tembrix");
    // Linux adds " (deleted)" to the link's target once the running executable's file has been
    // removed. A key stored in that form still names the engine's own program.
    insert(17'000, self + " (deleted)");
    db.exec(sql);

    const Sorted context = db.read();
    const Sorted& findings = context["recent_findings"];
    // Of 17 rows two are the engine's own. The list is the program in /usr/local/bin followed by
    // g14 down to g4, 1 + 11 = 12. Rows must be left out before the limit applies: cutting to the
    // newest 12 first would leave just 10.
    ASSERT_EQ(findings.size(), 12u);
    EXPECT_EQ(findings.front()["app_group_key"], "/usr/local/bin/tembrix");
    EXPECT_EQ(findings[1]["app_group_key"], "g14");
    EXPECT_EQ(findings.back()["app_group_key"], "g4");
}

TEST(PersistedHistory, NullsInRequiredColumnsSkipTheRow) {
    // The columns are declared without NOT NULL, so SQLite accepts these rows. Each of the four
    // bad ones lacks a different column: key, score, time and verdict.
    const HandMadeDatabase db(
        "CREATE TABLE findings_log (timestamp_ms INTEGER, app_group_key TEXT, score INTEGER, verdict TEXT);"
        "INSERT INTO findings_log VALUES (1, 'ok', 1, 'v'), (2, NULL, 1, 'v'), (3, 'x', NULL, 'v'),"
        " (NULL, 'x', 1, 'v'), (4, 'x', 1, NULL);");
    const Sorted context = db.read();
    ASSERT_EQ(context["recent_findings"].size(), 1u);
    EXPECT_EQ(context["recent_findings"][0]["app_group_key"], "ok");
    // The sentences follow a fixed order: findings, actions, artifacts, then the pressure level.
    // The findings table exists, so it has none, even though four of its rows were dropped.
    EXPECT_EQ(limitations(context),
              (std::vector<std::string>{"action_log table is absent; recent actions are unavailable",
                                        "artifact_metadata table is absent; artifact summary is unavailable",
                                        std::string(kLevelLimitation)}));
}

TEST(PersistedHistory, AnActionLogFromBeforeTheOutcomeColumns) {
    // There are no columns for footprints, pressure levels or the outcome summary.
    const HandMadeDatabase db(
        "CREATE TABLE action_log (id INTEGER PRIMARY KEY, timestamp_ms INTEGER NOT NULL, app_group_key TEXT NOT NULL,"
        " pid INTEGER, action TEXT NOT NULL, reason TEXT NOT NULL, success INTEGER NOT NULL);"
        "INSERT INTO action_log (timestamp_ms, app_group_key, pid, action, reason, success)"
        " VALUES (9, 'g', 7, '\"WatchClosely\"', 'why', 1);");
    const Sorted context = db.read();
    ASSERT_EQ(context["recent_actions"].size(), 1u);
    // Missing optional columns read as null, just as stored NULLs do, and the row is kept.
    EXPECT_EQ(context["recent_actions"][0], Sorted::parse(R"({"action": "WatchClosely", "app_group_key": "g",
        "outcome_summary": null, "pid": 7, "post_footprint_bytes": null, "post_pressure_level": null,
        "pre_footprint_bytes": null, "pre_pressure_level": null, "reason": "why", "success": true,
        "timestamp_ms": 9})"));
    EXPECT_EQ(context["pressure_level_source"], "not_persisted");
    // The action table could be read, so its missing optional columns are not mentioned; they show
    // only through the pressure level that could not be found.
    EXPECT_EQ(limitations(context),
              (std::vector<std::string>{"findings_log table is absent; recent findings are unavailable",
                                        "artifact_metadata table is absent; artifact summary is unavailable",
                                        std::string(kLevelLimitation)}));
}

TEST(PersistedHistory, AnActionLogWithoutARequiredColumn) {
    // The action table lacks success, which the reader needs. The artifact table exists but has a
    // single column, which tests a query that fails on a table that is present.
    const HandMadeDatabase db(
        "CREATE TABLE action_log (timestamp_ms INTEGER, app_group_key TEXT, action TEXT, pre_pressure_level TEXT);"
        "INSERT INTO action_log VALUES (1, 'g', '\"TryRecovery\"', 'high');"
        "CREATE TABLE findings_log (timestamp_ms INTEGER, app_group_key TEXT, score INTEGER, verdict TEXT);"
        "CREATE TABLE artifact_metadata (artifact_id TEXT);");
    const Sorted context = db.read();
    // The stored row has a pressure level of high, but the table cannot be used, so the level is
    // lost with the row and its limitation appears below.
    EXPECT_TRUE(context["recent_actions"].empty());
    // The empty findings table is no limitation. For artifacts the sentence ends with SQLite's own
    // error text, which names the first column it could not find.
    EXPECT_EQ(limitations(context),
              (std::vector<std::string>{"action_log missing success; recent actions are unavailable",
                                        "could not query artifact metadata: no such column: captured_at_ms",
                                        std::string(kLevelLimitation)}));
}

TEST(PersistedHistory, ThePressureLevelComesFromTheNewestActionThatHasOne) {
    struct Case {
        std::string name;
        std::string actions;
        Sorted level;
        std::string source;
    };
    // Actions are listed newest first, and the search stops at the first one with a text level.
    // Within one action the level before it wins over the level after it, so elevated is chosen
    // over normal. In the third case the first action has none, the second gives emergency, and
    // the high of the third is never reached. Entries that are no objects, and levels that are no
    // text, are passed over.
    const std::vector<Case> cases{
        {"none", R"([{"pre_pressure_level": null, "post_pressure_level": null}])", nullptr, "not_persisted"},
        {"pre before post", R"([{"pre_pressure_level": "elevated", "post_pressure_level": "normal"}])", "elevated",
         "recent_actions.pre_pressure_level"},
        {"newest first", R"([{"post_pressure_level": null}, {"post_pressure_level": "emergency"},
                             {"pre_pressure_level": "high"}])",
         "emergency", "recent_actions.post_pressure_level"},
        {"an empty text is a level", R"([{"pre_pressure_level": ""}])", "", "recent_actions.pre_pressure_level"},
        {"as stored, not parsed", R"([{"pre_pressure_level": "Severe"}])", "Severe",
         "recent_actions.pre_pressure_level"},
        {"not an object", R"([3, "high", {"pre_pressure_level": 2}])", nullptr, "not_persisted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Findings and artifacts are left empty; the count 5 and the sentence "earlier" are there
        // to show that both pass through unchanged.
        const Sorted context = build_pressure_context({}, Sorted::parse(c.actions).get<std::vector<Sorted>>(), 5, {},
                                                      {"earlier"});
        EXPECT_EQ(context["pressure_level"], c.level);
        EXPECT_EQ(context["pressure_level_source"], c.source);
        std::vector<std::string> expected{"earlier"};
        // The sentence about the level is added after those handed in, so a case without a level
        // ends with two and the others with one.
        if (c.level.is_null()) expected.emplace_back(kLevelLimitation);
        EXPECT_EQ(limitations(context), expected);
        // The total is taken as given and is not counted from the list, which is empty here.
        EXPECT_EQ(context["artifact_summary"]["total_count"], 5);
        EXPECT_EQ(context["schema"], "tembrix-pressure-context-v1");
    }
}

TEST(PersistedHistory, DecodeStoredText) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const std::vector<Case> cases{
        {R"("LeakSuspect")", "LeakSuspect"},
        {" \t\r\n\"Watch\"\n", "Watch"},
        {R"("a\"b\u00e9")", "a\"b\u00e9"},
        {"LeakSuspect", "LeakSuspect"},
        {R"({"Ignore24h":null})", R"({"Ignore24h":null})"},
        {"3", "3"},
        {R"("a" "b")", R"("a" "b")"},
        {R"("unterminated)", R"("unterminated)"},
        {"\"", "\""},
        {"\xc2\xa0\"x\"", "\xc2\xa0\"x\""},  // only JSON white space may surround it
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_stored_text(c.stored), c.expected) << c.stored;
    }
}

}  // namespace
}  // namespace tembrix::reports
