// What someone else may put in place of a file of the data directory (a FIFO, a link to a device,
// a huge sparse file, a folder) never stops the engine: the service answers as soon as it does
// with an ordinary file there and still ends cleanly on SIGTERM, and the one-shot commands finish
// as they do with an ordinary file.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifacts/metadata_json.hpp"
#include "common/clock.hpp"
#include "engine/service/engine_session.hpp"
#include "platform/spawn.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using testing::EngineSession;
using tembrix::testing::TempDir;

// How much slower than with an ordinary file a run may be: generous, since what is caught is a
// run that never ends or spins for as long as it is let.
constexpr double kSlowerFactor = 20.0;

fs::path data_dir_of(const fs::path& home) { return home / ".local/share/tembrix"; }

// A session's evidence folder as a run leaves it, its metadata.json made by `plant`.
fs::path plant_session_folder(const fs::path& home, const std::function<void(const fs::path&)>& plant) {
    const fs::path dir = data_dir_of(home) / "artifacts/sessions/0a1b2c3d";
    fs::create_directories(dir);
    tembrix::testing::write_text(dir / "summary.json", R"({"note": "kept"})");
    plant(dir / artifacts::kMetadataFileName);
    return dir;
}

void plain_metadata(const fs::path& path) {
    ArtifactMetadata record;
    record.artifact_id = "0a1b2c3d-0000-4000-8000-000000000001";
    record.captured_at_ms = clock::now_ms();
    record.origin = ArtifactOrigin::Automatic;
    record.app_group_key = "app:test";
    record.dir_path = path.parent_path().string();
    tembrix::testing::write_text(path, artifacts::artifact_metadata_to_json(record));
}

struct ServiceRun {
    Seconds first_reply{};
    std::string err;
};

// The time from the service's start to its first reply; then it is sent SIGTERM and must end as
// it always does on one: exit status 0, its lock released, its store closed.
ServiceRun serve_first_reply_then_terminate(const fs::path& home) {
    ServiceRun out;
    const auto started = std::chrono::steady_clock::now();
    EngineSession engine(home);
    const auto reply = engine.request(R"({"kind":"getSnapshot"})");
    out.first_reply = std::chrono::steady_clock::now() - started;
    out.err = engine.err();
    // Left to the session's end, which kills it: a service that gives no reply may not end on
    // SIGTERM either.
    if (!reply) {
        ADD_FAILURE() << "no first reply: " << engine.err();
        return out;
    }
    EXPECT_EQ(::kill(engine.pid(), SIGTERM), 0);
    // Its output ends as it ends; one deaf to SIGTERM is left to the session's end too.
    constexpr auto kBound = std::chrono::seconds(120);
    const auto signalled = std::chrono::steady_clock::now();
    while (engine.read_line({}, kBound)) {
    }
    if (std::chrono::steady_clock::now() - signalled >= kBound) {
        ADD_FAILURE() << "SIGTERM did not end the service: " << engine.err();
        return out;
    }
    int signal = 0;
    EXPECT_EQ(engine.wait_for_exit(&signal), 0) << "ended by signal " << signal << ": " << engine.err();
    out.err = engine.err();
    const fs::path data = data_dir_of(home);
    EXPECT_FALSE(fs::exists(data / "app.lock"));
    for (const char* suffix : {"-wal", "-shm"}) {
        EXPECT_FALSE(fs::exists(data / (std::string(kDatabaseFileName) + suffix))) << suffix << " is left";
    }
    return out;
}

struct CommandRun {
    Seconds took{};
    bool finished = false;
    int exit_code = -1;
    std::string err;
};

CommandRun run_command(const fs::path& home, const std::string& command) {
    platform::SpawnOptions options;
    options.program = TEMBRIX_ENGINE_BIN;
    options.args = {command};
    options.extra_env = ::tembrix::testing::home_environment(home);
    options.extra_env.emplace_back("NO_COLOR", "1");
    const auto started = std::chrono::steady_clock::now();
    const platform::RunResult run = platform::run(options, std::chrono::minutes(5));
    CommandRun out;
    out.took = std::chrono::steady_clock::now() - started;
    out.finished = !run.start_error && !run.io_error && !run.timed_out && run.status.code.has_value();
    out.exit_code = run.status.code.value_or(-1);
    out.err = run.stderr_data;
    return out;
}

TEST(DataFolderFiles, AnythingButARegularFileAsMetadataJsonNeitherHoldsUpNorStopsTheEngine) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string warned;  // what the service's warning says of the file
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "it is a symbolic link, not a regular file"},
        {"a sparse 100 MB file",
         [](const fs::path& p) {
             tembrix::testing::write_text(p, "{");
             fs::resize_file(p, std::uintmax_t{100} << 20);
         },
         "it is larger than"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
    };

    // The same runs with an ordinary metadata.json are what each is measured against.
    const TempDir plain_home;
    plant_session_folder(plain_home.path(), plain_metadata);
    const ServiceRun plain_service = serve_first_reply_then_terminate(plain_home.path());
    const CommandRun plain_report = run_command(plain_home.path(), "export-report");
    const CommandRun plain_bundle = run_command(plain_home.path(), "support-bundle");
    ASSERT_TRUE(plain_report.finished && plain_bundle.finished);
    std::cout << "with an ordinary metadata.json: first reply " << plain_service.first_reply.count()
              << " s, export-report " << plain_report.took.count() << " s, support-bundle " << plain_bundle.took.count() << " s\n";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir home;
        const fs::path dir = plant_session_folder(home.path(), c.plant);
        const fs::path planted = dir / artifacts::kMetadataFileName;

        // The commands first: the service's start-up prune may remove the folder.
        for (const auto& [command, plain] :
             {std::pair{"export-report", &plain_report}, std::pair{"support-bundle", &plain_bundle}}) {
            SCOPED_TRACE(command);
            const CommandRun run = run_command(home.path(), command);
            ASSERT_TRUE(run.finished) << run.err;
            EXPECT_EQ(run.exit_code, plain->exit_code) << run.err;
            EXPECT_LE(run.took.count(), plain->took.count() * kSlowerFactor);
        }

        const ServiceRun served = serve_first_reply_then_terminate(home.path());
        EXPECT_LE(served.first_reply.count(), plain_service.first_reply.count() * kSlowerFactor);
        // Skipped, and said so, naming the file.
        EXPECT_NE(served.err.find("reading " + planted.string() + ": " + c.warned), std::string::npos) << served.err;
    }
}

}  // namespace
}  // namespace tembrix::service
