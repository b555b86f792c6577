// The `artifact_metadata` table: one row per evidence capture, so the artifact list, the
// automatic-capture limits and the support bundle can work without scanning the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/enums.hpp"
#include "store/store.hpp"
#include "store/uuid.hpp"

namespace tembrix {

// One capture; the field order is the table's column order and the key order of the
// capture's metadata.json.
struct ArtifactMetadata {
    std::string artifact_id;  // lower-case hyphenated UUID v4
    std::int64_t captured_at_ms = 0;
    ArtifactOrigin origin = ArtifactOrigin::Manual;
    ArtifactTier tier = ArtifactTier::SummaryOnly;
    Confidence confidence = Confidence::Low;
    std::uint32_t score_at_capture = 0;
    std::string app_group_key;
    std::optional<Uuid> session_id;
    std::string dir_path;
    std::uint64_t size_bytes = 0;  // metadata.json excluded
    bool truncated = false;
    std::optional<std::string> truncation_note;

    bool operator==(const ArtifactMetadata&) const = default;
};

inline constexpr std::int64_t kAutoCaptureDayMs = 86400000;

// Inserts the record or replaces the row with the same artifact_id: Committed, or, under a brief
// wait on a busy database, Kept for later. The error (refused, or dropped with too many writes
// waiting) names the database and the cause; it is also logged, so a caller that has no one to
// tell may drop it.
WriteResult save_artifact_metadata(Store& store, const ArtifactMetadata& record);
// Every readable row, in the database's order.
[[nodiscard]] std::vector<ArtifactMetadata> load_artifact_metadata(Store& store);
// Automatic captures of the session; 0 when the count fails.
[[nodiscard]] std::uint32_t count_auto_captures_for_session(Store& store, const Uuid& session_id);
// Automatic captures of the group taken less than 24 hours ago; 0 when the count fails.
[[nodiscard]] std::uint32_t count_auto_captures_today(Store& store, const std::string& app_group_key);

}  // namespace tembrix
