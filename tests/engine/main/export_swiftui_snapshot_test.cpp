// export-swiftui-snapshot: the whole document for a seeded store against a golden file (built
// in-process with a fixed clock and a fixed machine), bad stored data and bad options that must
// still give a document, and the command as a process: one document, one newline, exit 0.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "main/commands.hpp"
#include "run_engine.hpp"
#include "platform/fake_platform.hpp"
#include "store/action_log.hpp"
#include "store/artifact_metadata.hpp"
#include "store/findings.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"
#include "store/uuid.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"

namespace tembrix {
namespace {

// The moment, in milliseconds, at which the golden document is built. Seeded times are offsets
// back from it, so changing it or an offset can change the golden file.
constexpr std::int64_t kNow = 1'760'000'000'000;
// The ULL suffix makes products such as 16 * kGiB 64-bit; that one is 17179869184, too large for
// 32 bits.
constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// Each call builds a new fake, so no state passes from one case to the next.
std::shared_ptr<platform::FakePlatform> machine() {
    auto fake = std::make_shared<platform::FakePlatform>();
    fake->set_ram(16 * kGiB, 5 * kGiB);
    return fake;
}

// Worked out on each call instead of being kept in a constant, because each test has a HOME of its
// own.
std::filesystem::path database_file() { return data_dir() / kDatabaseFileName; }

// Findings, actions, an artifact whose directory is gone, a running session (the open detail)
// and a config.
void seed_store(clock::ScopedTestClock& clock) {
    // A failed ASSERT leaves only this function, not the test that called it, so the export still
    // runs and may report further failures.
    ASSERT_TRUE(ensure_data_dirs());
    TembrixConfig config;
    // The first root is also the one inside the key of the second finding below,
    // "workspace:/src/api::server".
    config.workspace_roots = {"/src/api", "/src/web"};
    config.auto_manage_enabled = true;
    ASSERT_TRUE(save_config(config));
    auto store = open_store();
    ASSERT_TRUE(store) << store.error().message();

    // Oldest first: an hour, half an hour, ten minutes and ninety seconds before kNow. The editor
    // appears twice, with its score rising from 41 to 78, so one key has more than one finding.
    const struct {
        std::int64_t ago_ms;
        const char* key;
        std::uint32_t score;
        Verdict verdict;
    } findings[] = {
        {3'600'000, "com.example.Editor", 41, Verdict::Watch},
        {1'800'000, "workspace:/src/api::server", 91, Verdict::CriticalRunaway},
        {600'000, "com.example.Editor", 78, Verdict::ProbableLeak},
        {90'000, "com.example.Chat", 62, Verdict::LeakSuspect},
    };
    for (const auto& f : findings) {
        // log_finding is given no time, so the clock is moved before each call. The first row
        // lands at 1'760'000'000'000 - 3'600'000 = 1'759'996'400'000.
        clock.set(kNow - f.ago_ms);
        log_finding(*store, f.key, f.score, f.verdict, Confidence::Medium, {"steady growth"}, {Tag::LeakSuspect});
    }
    // Without this the clock would stay ninety seconds back, at the last finding, and the document
    // would be built for that moment.
    clock.set(kNow);

    ActionRecord restart;
    restart.timestamp_ms = kNow - 300'000;
    restart.app_group_key = "com.example.Editor";
    restart.pid = 4242;
    restart.action = ActionKind::RestartApp;
    restart.reason = "user restart";
    restart.success = true;
    restart.pre_footprint_bytes = 3 * kGiB;
    restart.post_footprint_bytes = kGiB;
    // Stored as plain text, not worked out here, so it has to be kept in step with the two
    // footprints: 3 GiB before less 1 GiB after is 2 GiB.
    restart.outcome_summary = "freed 2.0 GB";
    log_action(*store, restart);

    ArtifactMetadata artifact;
    artifact.artifact_id = "6f1c2a9e-7d3b-4e5a-9c8d-0a1b2c3d4e5f";
    artifact.captured_at_ms = kNow - 240'000;
    artifact.tier = ArtifactTier::ExternalToolEvidence;
    artifact.confidence = Confidence::Medium;
    artifact.score_at_capture = 78;
    artifact.app_group_key = "com.example.Editor";
    // This folder is never created. The path lies under the temporary HOME, which normalised
    // replaces wherever it shows up in the document.
    artifact.dir_path = (data_dir() / "artifacts" / "gone").string();
    artifact.size_bytes = 3 * 1024 * 1024;
    save_artifact_metadata(*store, artifact);

    SessionRecord session;
    // Has to match the id in the "session:" key that the golden test passes, or that key would no
    // longer name this session. The parsed value is dereferenced unchecked, so the text must
    // remain a valid UUID.
    session.id = *Uuid::parse("0d5e3c1a-2b4f-4a6e-8c9d-1e2f3a4b5c6d");
    session.root_pid = 4'000'000;
    session.launch_time_ms = kNow - 900'000;
    session.command_line = "node server.js";
    session.command_argv = {"node", "server.js"};
    session.status = SessionStatus::Running;
    save_session(*store, session);
}

// The temporary HOME and the measured database size differ from run to run; nothing else may.
std::string normalised(std::string document, const std::filesystem::path& home) {
    const std::string home_text = home.string();
    // The search resumes where the replacement begins. That ends because "$HOME" does not contain
    // the path: with a home of /tmp/x, "/tmp/x/a" becomes "$HOME/a" and the next search moves on.
    for (auto at = document.find(home_text); at != std::string::npos; at = document.find(home_text, at)) {
        document.replace(at, home_text.size(), "$HOME");
    }
    // The pattern cannot cross a quote, so it stays inside one JSON string. What follows "used of
    // " is kept and still compared with the golden file.
    return std::regex_replace(document, std::regex(R"("Storage: [^"]* used of )"), "\"Storage: <measured> used of ");
}

// Reads in binary so the comparison sees the exact bytes. A file that cannot be opened gives an
// empty string, which then shows up as a mismatch.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ExportSwiftuiSnapshot, SeededStoreMatchesTheGoldenDocument) {
    // Has to come before seeding, so that the store and the config are written under the temporary
    // HOME.
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    seed_store(clock);
    const auto document = export_swiftui_snapshot_document(std::string("session:0d5e3c1a-2b4f-4a6e-8c9d-1e2f3a4b5c6d"), machine());
    ASSERT_TRUE(document) << document.error().message();
    const std::string actual = normalised(*document, home.path());

    const std::filesystem::path golden = std::filesystem::path(TEMBRIX_GOLDEN_DIR) / "export_snapshot_e2e.json";
    // Setting the variable, even to an empty value, rewrites the golden file from this run. The
    // unnamed stream closes at the end of its statement, so the comparison below already reads the
    // new content.
    if (std::getenv("TEMBRIX_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << actual;
    }
    EXPECT_EQ(actual, read_file(golden));
}

// Stored rows the engine did not write itself: wrong column types and bytes that are not UTF-8.
void seed_broken_rows() {
    // Opened without the create flag, so open_store must have made the database and its tables
    // beforehand.
    SQLite::Database db(database_file().string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) "
            "VALUES ('soon', 'k', 'high', 'x', 'x', 'x', 'x')");
    // 4294967296 is 2^32, one more than a 32-bit score can hold; cut to 32 bits it would turn into
    // 0. The key is a blob, not text.
    db.exec("INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) "
            "VALUES (1, X'C3280A', 4294967296, X'FF', '\"Low\"', '[]', '[]')");
    // The cast makes the key real TEXT, so its type is right and only its bytes are wrong: FE
    // never occurs in UTF-8.
    db.exec("INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) "
            "VALUES (2, CAST(X'6B65792E' || X'FE' AS TEXT), 77, X'22FF22', '\"Low\"', '[]', '[]')");
    // Without a column list the values must match the table's columns in number and order, so a
    // column added to the table makes this statement fail.
    db.exec("INSERT INTO artifact_metadata VALUES ('a', 'yesterday', 'Manual', 'SummaryOnly', 'Low', 1, 'k', NULL, "
            "'/nowhere', -5, 0, NULL)");
    db.exec("INSERT INTO action_log (timestamp_ms, app_group_key, action, reason, success) "
            "VALUES (3, 'k', 'Teleport', 'x', 'maybe')");
}

TEST(ExportSwiftuiSnapshot, BadStoredDataAndOptionsStillGiveADocument) {
    const std::string long_key(10 * 1024, 'k');
    const struct {
        const char* name;
        int setup;  // 0 fresh HOME, 1 broken rows, 2 broken config.json
        std::optional<std::string> detail_key;
    } cases[] = {
        {"fresh HOME", 0, std::nullopt},
        {"fresh HOME, key matching nothing", 0, std::string("nothing")},
        {"empty key", 0, std::string()},
        {"10 KB key", 0, long_key},
        {"rows of the wrong type and invalid UTF-8", 1, std::string("k")},
        {"broken config.json", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop so that no case sees another's files. Setup 0 adds nothing, which
        // leaves the export to start from an empty HOME.
        const testing::ScopedHome home;
        if (c.setup == 1) {
            ASSERT_TRUE(ensure_data_dirs());
            // Opened only to create the database; the result is not kept, and the bad rows go in
            // through a separate connection.
            ASSERT_TRUE(open_store());
            seed_broken_rows();
        } else if (c.setup == 2) {
            ASSERT_TRUE(ensure_data_dirs());
            std::filesystem::create_directories(config_path().parent_path());
            // The text stops inside an array, so it is not valid JSON at all, besides giving the
            // interval as a word.
            std::ofstream(config_path()) << "{\"enumerate_interval_secs\": \"fast\", \"storage\": [";
        }
        const auto document = export_swiftui_snapshot_document(c.detail_key, machine());
        ASSERT_TRUE(document) << document.error().message();
        nlohmann::ordered_json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::ordered_json::parse(*document));
        // Counts the top-level keys, so adding one to the document means changing this number. It
        // comes before the lookups below because [] on a missing key would insert it as null.
        EXPECT_EQ(parsed.size(), 16u);
        EXPECT_TRUE(parsed["recentFindings"].is_array());
        EXPECT_EQ(parsed["refreshIntervalMs"], 1000);
    }
}

struct ProcessCase {
    const char* name;
    std::vector<std::string> args;
};

TEST(ExportSwiftuiSnapshotProcess, PrintsOneDocumentAndMakesAPrivateDataDirectory) {
    const ProcessCase cases[] = {
        {"no option", {"export-swiftui-snapshot"}},
        {"key matching nothing", {"export-swiftui-snapshot", "--detail-key", "nothing"}},
        {"empty key", {"export-swiftui-snapshot", "--detail-key", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir home;
        const testing::EngineRun run = testing::run_engine(c.args, {.env = {{"HOME", home.path().string()}}});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // Stops the test on short output, since the positions size() - 2 and size() - 1 below need
        // at least two characters.
        ASSERT_TRUE(run.out.ends_with("}\n")) << run.out;
        EXPECT_EQ(run.out.find('\n', run.out.size() - 2), run.out.size() - 1);
        const std::string body = run.out.substr(0, run.out.size() - 1);
        // The parser rejects anything after the first value, so success means the body holds
        // exactly one document.
        EXPECT_NO_THROW((void)nlohmann::ordered_json::parse(body));
        EXPECT_TRUE(body.starts_with("{\n"));

        const std::filesystem::path dir = home.path() / ".local/share/tembrix";
        for (const auto& sub : {dir, dir / "logs", dir / "artifacts", dir / "reports"}) {
            struct stat st {};
            ASSERT_EQ(stat(sub.c_str(), &st), 0) << sub;
            // The mask drops the file type bits and keeps the permissions, which must give the
            // owner full access and everyone else none.
            EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
        }
    }
}

TEST(ExportSwiftuiSnapshotProcess, WarningsNeverReachStandardOutput) {
    const testing::TempDir home;
    const std::map<std::string, std::optional<std::string>> env{{"HOME", home.path().string()},
                                                                {"TEMBRIX_LOG", "debug"}};
    // First run creates the store; then the stored data and the config are broken behind its back.
    ASSERT_EQ(testing::run_engine({"export-swiftui-snapshot"}, {.env = env}).exit_status, 0);
    const std::filesystem::path dir = home.path() / ".local/share/tembrix";
    {
        // The surrounding block closes this connection before the engine is started again on the
        // same file.
        SQLite::Database db((dir / kDatabaseFileName).string(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) "
                "VALUES ('soon', X'FF', 'high', X'FF', 'x', 'x', 'x')");
        // Goes further than a bad row: the whole table is gone, and the next run must still exit
        // with 0.
        db.exec("DROP TABLE action_log");
    }
    const std::filesystem::path config = home.path() / ".config/tembrix/config.json";
    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config) << "not json";

    const testing::EngineRun run = testing::run_engine({"export-swiftui-snapshot", "--detail-key", "k"}, {.env = env});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(run.out.ends_with("}\n"));
    // A warning line mixed into standard output would make this parse fail, which is how a stray
    // message is noticed.
    EXPECT_NO_THROW((void)nlohmann::ordered_json::parse(run.out.substr(0, run.out.size() - 1)));
}

TEST(ExportSwiftuiSnapshotProcess, ADatabaseThatCannotBeOpenedIsAnError) {
    const testing::TempDir home;
    const std::filesystem::path dir = home.path() / ".local/share/tembrix";
    std::filesystem::create_directories(dir);
    // Replaces the database with 4096 bytes that lack the SQLite header, so SQLite does not accept
    // the file as a database. Unlike bad rows, this must end the command with status 1.
    std::ofstream(dir / kDatabaseFileName) << std::string(4096, 'x');
    const testing::EngineRun run =
        testing::run_engine({"export-swiftui-snapshot"}, {.env = {{"HOME", home.path().string()}}});
    EXPECT_EQ(run.exit_status, 1);
    // A caller reading standard output gets nothing at all instead of part of a document.
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
}

}  // namespace
}  // namespace tembrix
