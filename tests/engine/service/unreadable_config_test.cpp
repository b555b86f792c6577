// The person's config.json through the real `ui-backend`: a file the engine cannot read is never
// rewritten by a settings change, the reply is an error banner naming the file, and the trust
// block says the defaults are in use; a link to the person's own file stays a link.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file.hpp"
#include "config/config.hpp"
#include "engine/service/engine_session.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using testing::EngineSession;
using tembrix::testing::TempDir;

constexpr std::string_view kToLowStorage = R"({"kind":"updateStorageMode","storageMode":"low"})";

fs::path config_json_under(const fs::path& home) { return home / ".config/tembrix/config.json"; }

// The kind of what stands at a path and, for a regular file, its bytes.
std::string what_stands_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISREG(st.st_mode)) return "file:" + tembrix::testing::read_text(path);
    return std::string(file_kind(st.st_mode));
}

nlohmann::json reply_snapshot(const std::optional<std::string>& line) {
    if (!line) throw std::runtime_error("no reply");
    const auto reply = nlohmann::json::parse(*line);
    if (reply.at("kind") != "ack" && reply.at("kind") != "snapshot") throw std::runtime_error(*line);
    return reply.at("snapshot");
}

TEST(UnreadableConfigInService, AChangeLeavesTheFileAsItIsAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string reason;
    };
    const Case cases[] = {
        {"a syntax error",
         [](const fs::path& p) { tembrix::testing::write_text(p, "{\n  \"denylist_patterns\": [\"x\"],\n}"); },
         "parse error at line 3, column 1"},
        {"a wrong type",
         [](const fs::path& p) { tembrix::testing::write_text(p, R"({"suspect_threshold": "fifty"})"); },
         "`suspect_threshold`"},
        {"a byte order mark", [](const fs::path& p) { tembrix::testing::write_text(p, "\xEF\xBB\xBF{}"); },
         "byte order mark"},
        {"a file over the size bound",
         [](const fs::path& p) { tembrix::testing::write_text(p, "{}" + std::string(kMaxConfigBytes, '\n')); },
         "larger than"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
    };
    const TempDir home;
    const fs::path file = config_json_under(home.path());
    fs::create_directories(file.parent_path());
    cases[0].plant(file);
    EngineSession engine(home.path());

    // Started on an unreadable file, the service says so before anything is asked of it.
    const auto first = reply_snapshot(engine.request(R"({"kind":"getSnapshot"})"));
    const std::string line = first.at("trustAccess").at("configUnreadableLine").get<std::string>();
    EXPECT_TRUE(line.starts_with("Defaults in use: " + file.string() + " could not be read (")) << line;
    EXPECT_NE(line.find(cases[0].reason), std::string::npos) << line;

    // Each change reads the file again, so the person's later mistakes are refused the same way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(file, ignored);
        c.plant(file);
        const std::string before = what_stands_at(file);

        const auto snapshot = reply_snapshot(engine.request(kToLowStorage));
        const auto& feedback = snapshot.at("actionFeedback");
        ASSERT_TRUE(feedback.is_object()) << snapshot.dump();
        EXPECT_EQ(feedback.at("kind"), "error");
        EXPECT_EQ(feedback.at("title"), "Storage mode not updated");
        const std::string message = feedback.at("message").get<std::string>();
        EXPECT_TRUE(message.starts_with(file.string() + " could not be read (")) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // Neither the running configuration nor what the app shows took the change, and the note
        // on the defaults names what is wrong with the file now.
        EXPECT_EQ(snapshot.at("settings").at("storageMode"), "balanced");
        const std::string note = snapshot.at("trustAccess").at("configUnreadableLine").get<std::string>();
        EXPECT_NE(note.find(c.reason), std::string::npos) << note;

        EXPECT_EQ(what_stands_at(file), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
    }

    // Mended, the file is what the next change builds on, and the defaults note goes.
    fs::remove(file);
    tembrix::testing::write_text(file, R"({"suspect_threshold": 42})");
    const auto mended = reply_snapshot(engine.request(kToLowStorage));
    EXPECT_EQ(mended.at("settings").at("storageMode"), "low");
    EXPECT_FALSE(mended.at("trustAccess").contains("configUnreadableLine"));
    const auto written = nlohmann::json::parse(tembrix::testing::read_text(file));
    EXPECT_EQ(written.at("suspect_threshold"), 42);
    EXPECT_EQ(written.at("storage_mode"), "low");
    EXPECT_EQ(engine.finish(), 0) << engine.err();
}

// The person's own members and the file's mode survive a change made through the service, as
// they do one made by the Settings window (both send the same request).
TEST(UnreadableConfigInService, ALinkToTheUsersOwnFileStaysALinkWithTheNewContent) {
    const TempDir home;
    const fs::path file = config_json_under(home.path());
    const fs::path target = home.path() / "dotfiles/tembrix.json";
    fs::create_directories(target.parent_path());
    fs::create_directories(file.parent_path());
    tembrix::testing::write_text(target, R"({"_comment": "work laptop, see OPS-42", "denylist_patterns": ["Safari"]})");
    fs::permissions(target, fs::perms(0664));
    fs::create_symlink(target, file);

    EngineSession engine(home.path());
    const auto snapshot = reply_snapshot(engine.request(kToLowStorage));
    EXPECT_TRUE(snapshot.at("actionFeedback").is_null()) << snapshot.at("actionFeedback").dump();
    EXPECT_EQ(snapshot.at("settings").at("storageMode"), "low");
    EXPECT_EQ(engine.finish(), 0) << engine.err();

    ASSERT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), target);
    const auto written = nlohmann::json::parse(tembrix::testing::read_text(target));
    EXPECT_EQ(written.at("storage_mode"), "low");
    EXPECT_EQ(written.at("denylist_patterns"), nlohmann::json::array({"Safari"}));
    EXPECT_EQ(written.at("_comment"), "work laptop, see OPS-42");
    // In its place: first, as the person wrote it.
    EXPECT_EQ(nlohmann::ordered_json::parse(tembrix::testing::read_text(target)).begin().key(), "_comment");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
}

}  // namespace
}  // namespace tembrix::service
