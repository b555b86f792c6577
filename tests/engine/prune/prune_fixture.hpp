// A throw-away data directory under a fresh HOME, with a wall clock fixed at a known second,
// and helpers that lay out evidence captures, reports and logs with chosen ages.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "config/data_dir.hpp"
#include "store/enums.hpp"
#include "store/uuid.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::prune_test {

namespace fs = std::filesystem;

inline constexpr std::int64_t kSecondMs = 1000;
inline constexpr std::int64_t kDayMs = 86400000;
inline constexpr std::uint64_t kMiB = 1048576;

// The current second: files written during a test are never older than this "now".
inline std::int64_t current_second_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count() * 1000;
}

struct CaptureLayout {
    ArtifactOrigin origin = ArtifactOrigin::Automatic;
    Confidence confidence = Confidence::Low;
    std::int64_t captured_at_ms = 0;
    std::size_t payload_bytes = 100;             // size of the capture's reasons.txt
    std::optional<std::int64_t> age_ms;          // modification time of the directory, before now
    std::optional<Uuid> session_id;
};

class DataDirTest : public ::testing::Test {
protected:
    DataDirTest() : now_ms_(current_second_ms()), clock_(now_ms_) {}

    void SetUp() override {
        root_ = data_dir();
        for (const char* sub : {"logs", "artifacts/snapshots", "artifacts/sessions", "reports"}) {
            fs::create_directories(root_ / sub);
        }
    }

    fs::path artifacts() const { return root_ / "artifacts"; }
    fs::path snapshots() const { return root_ / "artifacts" / "snapshots"; }
    fs::path sessions() const { return root_ / "artifacts" / "sessions"; }
    fs::path logs() const { return root_ / "logs"; }
    fs::path reports() const { return root_ / "reports"; }

    static void write_bytes(const fs::path& path, std::size_t count, char fill = 'x') {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(count, fill);
        ASSERT_TRUE(out.good()) << path;
    }

    // Sets the modification time of `path` itself (not a link's target) to now − age.
    void set_age(const fs::path& path, std::int64_t age_ms) const { set_mtime(path, now_ms_ - age_ms); }

    static void set_mtime(const fs::path& path, std::int64_t mtime_ms) {
        timespec times[2];
        times[0].tv_sec = mtime_ms / 1000;
        times[0].tv_nsec = (mtime_ms % 1000) * 1000000;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    static std::string metadata_json(const CaptureLayout& layout, const fs::path& dir) {
        json::Ordered doc;
        doc["artifact_id"] = Uuid::new_v4().to_string();
        doc["captured_at_ms"] = layout.captured_at_ms;
        doc["origin"] = std::string(name_of(layout.origin));
        doc["tier"] = "ExternalToolEvidence";
        doc["confidence"] = std::string(name_of(layout.confidence));
        doc["score_at_capture"] = 60;
        doc["app_group_key"] = "com.example.app";
        doc["session_id"] = layout.session_id ? json::Ordered(layout.session_id->to_string()) : json::Ordered(nullptr);
        doc["dir_path"] = dir.string();
        doc["size_bytes"] = layout.payload_bytes;
        doc["truncated"] = false;
        doc["truncation_note"] = nullptr;
        return json::write(doc);
    }

    // A capture directory `<artifacts>/<kind>/<name>` with its metadata.json and a payload.
    fs::path make_capture(std::string_view kind, std::string_view name, const CaptureLayout& layout) const {
        const fs::path dir = artifacts() / kind / name;
        fs::create_directories(dir);
        write_bytes(dir / "reasons.txt", layout.payload_bytes);
        std::ofstream(dir / "metadata.json", std::ios::binary) << metadata_json(layout, dir);
        if (layout.age_ms) set_age(dir, *layout.age_ms);
        return dir;
    }

    std::int64_t now_ms_;
    clock::ScopedTestClock clock_;
    tembrix::testing::ScopedHome home_;
    fs::path root_;
};

}  // namespace tembrix::prune_test
