// Traced wraps started at once on one core beside a running `ui-backend`, while another program
// holds the history database (a database browser with unsaved edits): the runs end while it is
// held, and leave their closings in their folders; the service closes them as the database lets
// it go for moments, its other writes waiting in memory; and the service is stopped while the
// database is held again. Once the engine has started again, every capture on disk has its row in
// the history, each once, and no run's records are left in its folder.
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "engine/service/engine_session.hpp"
#include "engine/session/wrap_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "session/start_record.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/one_core.hpp"
#include "support/wait.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session::wrap_test::Engine;

// Holds the database from a process of its own as told by a line on its input: "hold" (until told
// otherwise), "flicker" (held 0.3 s, let go 0.05 s, over and over) or "free"; it answers each
// line with the line. It lets go at the end of its input, or after ten minutes at the latest.
constexpr const char* kFlickerScript = R"py(
import sqlite3, sys, select, time
con = sqlite3.connect(sys.argv[1], timeout=60, isolation_level=None)
held = False
def hold(want):
    global held
    if want and not held:
        con.execute("BEGIN IMMEDIATE")
    if not want and held:
        con.execute("ROLLBACK")
    held = want
mode = "free"
end = time.monotonic() + 600
while time.monotonic() < end:
    if mode == "flicker":
        hold(True)
        ready = select.select([sys.stdin], [], [], 0.3)[0]
        if not ready:
            hold(False)
            ready = select.select([sys.stdin], [], [], 0.05)[0]
    else:
        ready = select.select([sys.stdin], [], [], 1)[0]
    if ready:
        line = sys.stdin.readline()
        if not line:
            break
        mode = line.strip()
        hold(mode == "hold")
        print(mode, flush=True)
hold(False)
)py";

class DatabaseHolder {
public:
    explicit DatabaseHolder(const fs::path& database) {
        auto child = platform::spawn(platform::SpawnOptions{.program = "python3",
                                                            .args = {"-c", kFlickerScript, database.string()},
                                                            .input = platform::InputMode::Pipe});
        if (child) child_.emplace(std::move(*child));
    }
    ~DatabaseHolder() {
        if (!child_) return;
        child_->close_input();
        (void)child_->drain(clock::Deadline(30s));
        (void)child_->wait();
    }
    DatabaseHolder(const DatabaseHolder&) = delete;
    DatabaseHolder& operator=(const DatabaseHolder&) = delete;

    [[nodiscard]] bool started() const { return child_.has_value(); }
    // Tells it `mode` and waits (bounded) for its answer.
    bool set(const std::string& mode) {
        (void)child_->write_input(mode + "\n");
        answers_ += mode + "\n";
        const clock::Deadline deadline(60s);
        while (!child_->stdout_data().ends_with(answers_)) {
            if (deadline.passed() || !child_->output_open()) return false;
            (void)child_->pump(20ms);
        }
        return true;
    }
    [[nodiscard]] std::string err() const { return child_->stderr_data(); }

private:
    std::optional<platform::Child> child_;
    std::string answers_;
};

// The sessions on record by status, read without getting in anyone's way.
struct SessionCounts {
    std::int64_t all = 0;
    std::int64_t running = 0;
};

SessionCounts session_counts(const fs::path& database) {
    try {
        SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(kBusyTimeoutMs);
        return {.all = db.execAndGet("SELECT COUNT(*) FROM sessions").getInt64(),
                .running = db.execAndGet("SELECT COUNT(*) FROM sessions WHERE status = '\"Running\"'").getInt64()};
    } catch (const std::exception&) {
        return {};
    }
}

class HeldHistoryWraps : public session::wrap_test::WrapTest {};

TEST_F(HeldHistoryWraps, EveryCaptureOnDiskHasItsRowOnceTheEngineStartsAgain) {
    if (!platform::find_program_on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    // Enough runs that the service closes several in one pass, few enough to stay quick on one
    // core under the sanitizers.
    constexpr std::int64_t kRuns = 12;
    const std::string tracer = session::wrap_test::tracers().back();
    write_config(R"({"enumerate_interval_secs": 0.5, "active_sample_interval_secs": 1, "auto_capture_wrapped": false})");
    const fs::path go = home_.path() / "go";
    const std::string alloc = ::tembrix::testing::helper_program("tembrix_test_alloc").string();

    std::vector<std::unique_ptr<Engine>> wraps;
    {
        // The service and the runs share one core: each one's writes come when the others let it.
        test::OneCore one_core;
        ASSERT_TRUE(one_core.pinned());
        testing::EngineSession backend(home_.path());
        ASSERT_TRUE(backend.request(R"({"kind":"getSnapshot"})")) << backend.err();
        DatabaseHolder holder(database());
        ASSERT_TRUE(holder.started());
        for (std::int64_t i = 0; i < kRuns; ++i) {
            wraps.push_back(std::make_unique<Engine>(home_.path(),
                                                     std::vector<std::string>{"wrap", "--", alloc, "2000", "--hold",
                                                                              go.string()},
                                                     false, tracer));
        }
        one_core.unpin_self();
        ASSERT_TRUE(::tembrix::testing::wait_until([&] { return session_counts(database()).running == kRuns; }, 300s))
            << wraps.front()->err();

        // Every command ends while the database is held: no run can close its session or file its
        // capture, and each leaves them in its folder.
        ASSERT_TRUE(holder.set("hold")) << holder.err();
        ::tembrix::testing::write_text(go, "");
        for (std::size_t i = 0; i < wraps.size(); ++i) {
            const auto status = wraps[i]->finish(300s);
            ASSERT_TRUE(status) << "run " << i << " did not end";
            EXPECT_EQ(status->code, 0) << "run " << i << ": " << wraps[i]->err();
        }
        ASSERT_TRUE(holder.set("flicker")) << holder.err();
        // The service closes, as the database lets it, the sessions whose closing their runs left
        // in their folders; however far it got, the database is then held as the service stops.
        (void)::tembrix::testing::wait_until([&] { return session_counts(database()).running == 0; }, 60s);
        ASSERT_TRUE(holder.set("hold")) << holder.err();
        EXPECT_EQ(backend.finish(), 0) << backend.err();
        ASSERT_TRUE(holder.set("free")) << holder.err();
    }

    // One more start.
    testing::EngineSession again(home_.path());
    ASSERT_TRUE(again.request(R"({"kind":"getSnapshot"})")) << again.err();
    EXPECT_EQ(again.finish(), 0) << again.err();

    EXPECT_EQ(session_counts(database()).all, kRuns);
    const std::vector<ArtifactMetadata> rows = captures();
    std::int64_t folders = 0;
    for (const auto& entry : fs::directory_iterator(data() / "artifacts" / "sessions")) {
        const fs::path dir = entry.path();
        SCOPED_TRACE(dir.string());
        EXPECT_FALSE(fs::exists(dir / session::kStartRecordName));
        EXPECT_FALSE(fs::exists(dir / session::kClosingRecordName));
        const fs::path metadata = dir / "metadata.json";
        if (!fs::exists(metadata)) continue;
        ++folders;
        const std::string id = nlohmann::json::parse(::tembrix::testing::read_text(metadata)).at("artifact_id");
        EXPECT_EQ(std::ranges::count(rows, id, &ArtifactMetadata::artifact_id), 1) << "capture " << id;
    }
    EXPECT_EQ(folders, kRuns) << "each run's final capture is on disk";
}

}  // namespace
}  // namespace tembrix::service
