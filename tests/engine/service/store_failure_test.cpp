// A history database that refuses writes, seen from the app's side of the real service: an
// action whose rule or record is not saved replies with the error, and the storage line says
// that history is not being saved and why.
#include <signal.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/rescan.hpp"
#include "engine/service/engine_session.hpp"
#include "platform/spawn.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "support/unwritable.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using testing::EngineSession;
using tembrix::testing::TempDir;

constexpr const char* kReadOnlyCause = "attempt to write a readonly database";

struct Sleeper {
    platform::Child child;
    Sleeper() : child(start()) {}
    static platform::Child start() {
        auto child = platform::spawn(platform::SpawnOptions{.program = "/bin/sleep", .args = {"300"}});
        if (!child) throw std::runtime_error(child.error().to_string());
        return std::move(*child);
    }
    ~Sleeper() {
        const auto ended = child.try_wait();
        if (ended && ended->has_value()) return;
        (void)child.kill(SIGKILL);
        (void)child.wait();
    }
};

nlohmann::json snapshot_of(const std::optional<std::string>& reply) {
    if (!reply) return nlohmann::json::object();
    const auto parsed = nlohmann::json::parse(*reply);
    return parsed.contains("snapshot") ? parsed.at("snapshot") : nlohmann::json::object();
}

TEST(UiBackendStoreFailure, AReadOnlyDatabaseMakesIgnoreFailAndTheStorageLineSaySo) {
    const TempDir home;
    const fs::path data = home.path() / ".local/share/tembrix";
    fs::create_directories(data);
    const fs::path database = data / kDatabaseFileName;
    ASSERT_TRUE(open_store_at(database));
    const tembrix::testing::Unwritable read_only(database);
    if (!read_only.held()) GTEST_SKIP() << "this system cannot make the database read-only";

    Sleeper target;
    EngineSession engine(home.path(), {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", std::to_string(target.child.pid())}});
    const std::string not_saved =
        fmt::format("History is not being saved: cannot write {}: {}", database.string(), kReadOnlyCause);
    // Known from the first reply on, before anything has tried to write.
    const auto first = snapshot_of(engine.request(R"({"kind":"getSnapshot"})"));
    EXPECT_EQ(first.at("footerTelemetry").at("storageText"), not_saved);

    const auto reply = engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"ignore","targetKey":"{}"}})", app::kRecoverySmokeKey));
    ASSERT_TRUE(reply) << engine.err();
    const auto snapshot = snapshot_of(reply);
    ASSERT_TRUE(snapshot.is_object() && snapshot.contains("actionFeedback")) << *reply;
    const auto& feedback = snapshot.at("actionFeedback");
    ASSERT_TRUE(feedback.is_object()) << *reply;
    EXPECT_EQ(feedback.at("kind"), "error") << *reply;
    const std::string message = feedback.at("message").get<std::string>();
    EXPECT_NE(message.find(database.string()), std::string::npos) << message;
    EXPECT_NE(message.find(kReadOnlyCause), std::string::npos) << message;
    EXPECT_EQ(message.find("Ignored for 24 hours"), std::string::npos) << message;

    const std::string storage = snapshot.at("footerTelemetry").at("storageText").get<std::string>();
    EXPECT_EQ(storage, not_saved);
    // Every later reply says so too, as long as the database refuses writes.
    const auto later = snapshot_of(engine.request(R"({"kind":"getSnapshot"})"));
    EXPECT_EQ(later.at("footerTelemetry").at("storageText"), storage);

    // An action that goes through but cannot be recorded says what it did and that it was not
    // recorded, in the failure look.
    const auto recovered = snapshot_of(engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"recover","targetKey":"{}"}})", app::kRecoverySmokeKey),
        [&] { (void)target.child.try_wait(); }));
    ASSERT_TRUE(recovered.contains("actionFeedback")) << recovered.dump();
    const auto& recovery = recovered.at("actionFeedback");
    EXPECT_EQ(recovery.at("kind"), "error") << recovery.dump();
    EXPECT_EQ(recovery.at("title"), "Recovery completed") << recovery.dump();
    const std::string recovery_message = recovery.at("message").get<std::string>();
    EXPECT_NE(recovery_message.find(fmt::format("It was not recorded in the history: writing {}: {}.",
                                                database.string(), kReadOnlyCause)),
              std::string::npos)
        << recovery_message;
    EXPECT_EQ(recovered.at("footerTelemetry").at("storageText"), not_saved);

    ASSERT_EQ(engine.finish(), 0) << engine.err();
    auto store = open_store_at(database);
    ASSERT_TRUE(store);
    EXPECT_TRUE(load_ignore_rules(*store).empty());
}

// The same group action against a store that takes writes: the rule is saved and the reply says
// so, and the storage line shows the usage.
TEST(UiBackendStoreFailure, AWritableDatabaseSavesTheRuleAndShowsTheUsage) {
    const TempDir home;
    const Sleeper target;
    EngineSession engine(home.path(), {{"TEMBRIX_UI_RECOVERY_SMOKE_PID", std::to_string(target.child.pid())}});
    const auto snapshot = snapshot_of(engine.request(
        fmt::format(R"({{"kind":"dispatchAction","actionId":"ignore","targetKey":"{}"}})", app::kRecoverySmokeKey)));
    ASSERT_TRUE(snapshot.contains("actionFeedback")) << snapshot.dump();
    EXPECT_EQ(snapshot.at("actionFeedback").at("title"), "Ignored for 24 hours");
    const std::string storage = snapshot.at("footerTelemetry").at("storageText").get<std::string>();
    EXPECT_EQ(storage.find("not being saved"), std::string::npos) << storage;
    ASSERT_EQ(engine.finish(), 0) << engine.err();
    auto store = open_store_at(home.path() / ".local/share/tembrix" / kDatabaseFileName);
    ASSERT_TRUE(store);
    EXPECT_EQ(load_ignore_rules(*store).size(), 1u);
}

}  // namespace
}  // namespace tembrix::service
