// A config.json the engine cannot read is the person's, not garbage: a change or a save leaves it
// exactly as it is and says which file and what is wrong. A link to the person's own file (a
// dotfiles setup) stays a link; a link to anything else is never written through.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "config_home.hpp"
#include "support/files.hpp"

namespace tembrix {
namespace {

namespace fs = std::filesystem;
using testing::ConfigHome;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void to_low_storage(TembrixConfig& config) {
    config.storage_mode = StorageMode::Low;
    config.storage = storage_budget_for_mode(StorageMode::Low);
}

// What stands at a path, so that a test can tell it was left alone: its kind and, for a regular
// file, its bytes.
std::string what_stands_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISREG(st.st_mode)) return "file:" + testing::read_text(path);
    if (S_ISLNK(st.st_mode)) return "link:" + fs::read_symlink(path).string();
    return std::string(file_kind(st.st_mode));
}

TEST(UnreadableConfig, IsNeverReplacedAndTheRefusalSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string reason;  // a part of what the refusal and the reading say is wrong
    };
    const Case cases[] = {
        {"a trailing comma",
         [](const fs::path& p) { testing::write_text(p, "{\n  \"suspect_threshold\": 40,\n}"); },
         "line 3, column 1: syntax error"},
        {"a word for a number", [](const fs::path& p) { testing::write_text(p, R"({"suspect_threshold": "fifty"})"); },
         "`suspect_threshold`: invalid type: string \"fifty\""},
        {"a number beyond its key's width",
         [](const fs::path& p) { testing::write_text(p, R"({"critical_threshold": 4294967296})"); },
         "`critical_threshold`: invalid value"},
        {"a byte order mark", [](const fs::path& p) { testing::write_text(p, "\xEF\xBB\xBF{}"); },
         "line 1, column 1: unexpected byte order mark"},
        {"a file over the size bound",
         [](const fs::path& p) { testing::write_text(p, "{}" + std::string(kMaxConfigBytes, ' ')); },
         "it is larger than 1048576 bytes"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigHome home;
        fs::create_directories(home.config_file().parent_path());
        c.plant(home.config_file());
        const std::string before = what_stands_at(home.config_file());

        const log::Capture capture;
        const ConfigReading reading = read_config();
        ASSERT_TRUE(reading.unreadable);
        EXPECT_EQ(reading.config, TembrixConfig{});
        EXPECT_NE(unreadable_reason(*reading.unreadable).find(c.reason), std::string::npos)
            << unreadable_reason(*reading.unreadable);

        const auto changed = change_config(to_low_storage);
        ASSERT_FALSE(changed);
        const std::string& message = changed.error().message();
        EXPECT_TRUE(message.starts_with(home.config_file().string() + " could not be read (")) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find("it was left as it is"), std::string::npos) << message;
        EXPECT_TRUE(changed.error().causes().empty()) << "a banner shows the outer message only";

        // A whole record saved over it is refused the same way.
        EXPECT_FALSE(save_config(TembrixConfig{}));

        EXPECT_EQ(what_stands_at(home.config_file()), before);
        EXPECT_EQ(names_in(home.config_file().parent_path()), std::vector<std::string>{"config.json"});
    }
}

TEST(ChangeConfig, BuildsOnTheFileAsItIsNow) {
    const ConfigHome home;
    // No file yet: the defaults with the change, and the file is made.
    auto first = change_config([](TembrixConfig& c) { c.auto_capture_wrapped = false; });
    ASSERT_TRUE(first) << first.error().to_string();
    TembrixConfig expected;
    expected.auto_capture_wrapped = false;
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(load_config(), expected);

    // The person edits the file by hand: the next change keeps the edit and adds its own.
    home.write_config(R"({"suspect_threshold": 42, "denylist_patterns": ["Safari"], "enumerate_interval_secs": 3})");
    auto second = change_config([](TembrixConfig& c) { c.enumerate_interval_secs = 25.0; });
    ASSERT_TRUE(second) << second.error().to_string();
    expected = TembrixConfig{};
    expected.suspect_threshold = 42;
    expected.denylist_patterns = {"Safari"};
    expected.enumerate_interval_secs = 10.0;  // clamped as a save clamps it
    EXPECT_EQ(*second, expected);
    EXPECT_EQ(load_config(), expected);
}

TEST(ChangeConfig, ALinkToTheUsersOwnFileStaysALink) {
    const ConfigHome home;
    const fs::path dotfiles = home.path() / "dotfiles/tembrix";
    fs::create_directories(dotfiles);
    testing::write_text(dotfiles / "config.json", R"({"suspect_threshold": 42})");
    fs::create_directories(home.config_file().parent_path());
    // Relative, as dotfiles managers make them: it is followed from the link's own folder.
    const fs::path link_text = "../../dotfiles/tembrix/config.json";
    fs::create_symlink(link_text, home.config_file());

    const auto changed = change_config(to_low_storage);
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(fs::is_symlink(home.config_file()));
    EXPECT_EQ(fs::read_symlink(home.config_file()), link_text);
    TembrixConfig expected;
    expected.suspect_threshold = 42;
    to_low_storage(expected);
    EXPECT_EQ(*changed, expected);
    EXPECT_EQ(load_config(), expected);
    EXPECT_NE(testing::read_text(dotfiles / "config.json").find("\"storage_mode\": \"low\""), std::string::npos);
    // The new text was written beside the target and renamed over it: nothing else is left.
    EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"config.json"});
    EXPECT_EQ(names_in(home.config_file().parent_path()), std::vector<std::string>{"config.json"});
}

TEST(ChangeConfig, NeverWritesThroughALinkToAnythingElse) {
    struct Case {
        const char* name;
        // Makes the link's target under `dir` and returns it.
        std::function<fs::path(const fs::path& dir)> target;
        std::string why;
    };
    const Case cases[] = {
        {"a device", [](const fs::path&) { return fs::path("/dev/null"); },
         "is a link to /dev/null, which is a character device, not a regular file"},
        {"a FIFO",
         [](const fs::path& dir) {
             const auto fifo = dir / "fifo";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         "which is a FIFO, not a regular file"},
        {"a directory",
         [](const fs::path& dir) {
             fs::create_directory(dir / "folder");
             return dir / "folder";
         },
         "which is a directory, not a regular file"},
        {"a missing target", [](const fs::path& dir) { return dir / "gone.json"; }, "which does not exist"},
        {"another user's file",
         [](const fs::path& dir) {
             const auto file = dir / "theirs.json";
             testing::write_text(file, R"({"suspect_threshold": 42})");
             EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             return file;
         },
         "which belongs to uid 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "another user's file" && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] another user's file: giving a file away needs root\n";
            continue;
        }
        const ConfigHome home;
        const fs::path target = c.target(home.path());
        const std::string target_before = what_stands_at(target);
        fs::create_directories(home.config_file().parent_path());
        fs::create_symlink(target, home.config_file());

        const auto changed = change_config(to_low_storage);
        ASSERT_FALSE(changed);
        const std::string& message = changed.error().message();
        EXPECT_TRUE(message.starts_with(home.config_file().string() + " is a link to ")) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        EXPECT_FALSE(save_config(TembrixConfig{}));

        EXPECT_EQ(what_stands_at(home.config_file()), "link:" + target.string());
        EXPECT_EQ(what_stands_at(target), target_before);
        EXPECT_EQ(names_in(home.config_file().parent_path()), std::vector<std::string>{"config.json"});
    }
}

}  // namespace
}  // namespace tembrix
