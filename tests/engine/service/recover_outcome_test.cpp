// A real `tembrix ui-backend` over a leaking Python script that Recover ends and that is then
// started again by hand: the new instance runs under the same key with another pid, and the
// outcome of the recovery stays about the program it ended. Engine and script run under a uid of
// their own, so the engine sees this script alone.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/format_bytes.hpp"
#include "engine/service/nobody_programs.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service::recovered {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tembrix::testing::TempDir;
using namespace nobody;

constexpr std::string_view kUid = "65527";

// The one action logged for the key, as stored.
struct LoggedAction {
    std::optional<std::int64_t> pre_footprint;
    std::optional<std::int64_t> post_footprint;
    std::optional<std::string> summary;
    bool operator==(const LoggedAction&) const = default;
};

std::optional<LoggedAction> logged_action(const fs::path& home, const std::string& key) {
    SQLite::Database db((home / ".local/share/tembrix/tembrix.sqlite3").string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db,
                            "SELECT pre_footprint_bytes, post_footprint_bytes, outcome_summary FROM action_log "
                            "WHERE app_group_key = ?1");
    query.bind(1, key);
    if (!query.executeStep()) return std::nullopt;
    LoggedAction out;
    if (!query.getColumn(0).isNull()) out.pre_footprint = query.getColumn(0).getInt64();
    if (!query.getColumn(1).isNull()) out.post_footprint = query.getColumn(1).getInt64();
    if (!query.getColumn(2).isNull()) out.summary = query.getColumn(2).getString();
    EXPECT_FALSE(query.executeStep()) << "one action only";
    return out;
}

class RecoverOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the script under another uid";
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        open_to_everyone(root_.path());
        open_to_everyone(home_);
        open_to_everyone(jobs_);
        open_to_everyone(home_ / ".config");
        open_to_everyone(home_ / ".config/tembrix");
        // No startup grace and a short suspect hold, so that the leak leads within a minute.
        write_file(home_ / ".config/tembrix/config.json", R"({"startup_grace_secs": 0, "suspect_hold_secs": 2})");
        write_file(jobs_ / "slowleak.py", leaking_script(256));
    }

    // Starts (another instance of) the leak; the same script gives the same key every time.
    void start_leak(Reaped& slot) {
        auto options = as_nobody({kPython, (jobs_ / "slowleak.py").string()}, home_, jobs_, kUid);
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        slot.child.emplace(std::move(*started));
    }

    json request(const json& line) {
        for (Reaped* script : {&first_, &second_}) {
            if (script->child) (void)script->child->try_wait();
        }
        const auto reply = ask(*engine_.child, consumed_, line);
        if (!reply) {
            ADD_FAILURE() << "no reply to " << line.dump() << "\n" << engine_.child->stderr_data();
            return json::object({{"rows", json::array()}});
        }
        return reply->at("snapshot");
    }
    json snapshot() { return request(json{{"kind", "getSnapshot"}}); }

    // Snapshots until the key leads the card as a suspect (at most four minutes); the last one.
    json wait_for_suspect(const std::string& key) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        json last;
        while (std::chrono::steady_clock::now() < deadline) {
            last = snapshot();
            if (is_suspect(row_of(last, key)) && last.at("incident").at("key") == key) return last;
            // The engine samples once a second; asking faster would only repeat the same state.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ADD_FAILURE() << "the leak never became the lead suspect:\n" << last.dump(2);
        return last;
    }

    TempDir root_;
    fs::path home_ = root_.path() / "home";
    fs::path jobs_ = root_.path() / "jobs";
    // The scripts outlive nothing: each is killed and reaped with the test, as the engine is.
    Reaped first_;
    Reaped second_;
    Reaped engine_;
    std::size_t consumed_ = 0;
};

TEST_F(RecoverOutcome, ARecoveredProgramStaysEndedWhenANewInstanceStarts) {
    start_leak(first_);
    auto started = spawn_engine(home_, jobs_, kUid);
    ASSERT_TRUE(started) << started.error().to_string();
    engine_.child.emplace(std::move(*started));
    const std::string key = "script:python:" + (jobs_ / "slowleak.py").string();
    (void)wait_for_suspect(key);

    const json reply = request(json{{"kind", "dispatchAction"}, {"actionId", "recover"}, {"targetKey", key}});
    ASSERT_EQ(reply.at("actionFeedback").at("title"), "Recovery completed") << reply.dump(2);
    const auto ended = first_.child->wait();
    ASSERT_TRUE(ended.has_value()) << "the recovery ended the first instance";
    const std::optional<LoggedAction> written = logged_action(home_, key);
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->pre_footprint);
    EXPECT_EQ(written->post_footprint, std::nullopt);
    const std::string held = format_bytes(static_cast<std::uint64_t>(*written->pre_footprint));
    ASSERT_TRUE(written->summary);
    EXPECT_EQ(*written->summary, "Try recovery cleared the observed process tree (" + held +
                                     "); keep watching next samples.");

    // A new instance under the same key, with a pid of its own, watched over the collector ticks
    // that make it the lead suspect again.
    start_leak(second_);
    const json later = wait_for_suspect(key);
    const json& incident = later.at("incident");
    const std::string title = row_of(later, key)->at("title");
    const std::string change = incident.at("changeLine");
    EXPECT_TRUE(change.starts_with("Changed: " + title + " ended; it held " + held + "; ")) << change;
    EXPECT_EQ(change.find("dropped footprint"), std::string::npos) << change;

    // The row stands as written: no tick measured the new instance for the recovery.
    EXPECT_EQ(logged_action(home_, key), written);
}

}  // namespace
}  // namespace tembrix::service::recovered
