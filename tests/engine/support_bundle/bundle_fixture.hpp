// A data directory laid out as a user's would look after some trouble: a configuration with
// local paths and a token, relaunch logs, and a database with findings, an action and an
// artifact; all under a fresh HOME with a fixed wall clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "platform/fake_platform.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::support_bundle::fixture {

// 2025-01-02T03:04:05.123Z
inline constexpr std::int64_t kNowMs = 1'735'787'045'123;
inline constexpr std::uint64_t kTotalRam = 51'539'607'552;

// Texts of the fixture that must never leave the machine in a bundle.
inline const std::vector<std::string> kPrivateTexts{
    "fennick", "/home/", "/Users/", "sk-live-", "hunter2", "example.org", "example.com"};

class DataDirFixture {
public:
    DataDirFixture();

    [[nodiscard]] std::filesystem::path data() const;
    [[nodiscard]] std::filesystem::path config_file() const;
    [[nodiscard]] const std::filesystem::path& home() const { return home_.path(); }
    [[nodiscard]] const platform::FakePlatform& platform() const { return platform_; }
    // Fills config.json, logs/ and the database.
    void write_config() const;
    void write_logs() const;
    void write_database() const;
    void write_everything() const;

    clock::ScopedTestClock clock{kNowMs};

private:
    testing::ScopedHome home_;
    platform::FakePlatform platform_;
};

// Every file of a directory by name, with its content.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> files_of(const std::filesystem::path& dir);

}  // namespace tembrix::support_bundle::fixture
