#include "artifacts/group_snapshot.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "artifacts/metadata_json.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/scoring.hpp"
#include "store/artifact_metadata.hpp"
#include "store/uuid.hpp"

namespace tembrix::artifacts {

namespace {

constexpr char kNeutral = '_';

// C0 controls, DEL and the C1 controls: none of them belongs in a file name a user may have to
// type or paste.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::filesystem::path snapshots_dir() { return data_dir() / "artifacts" / kSnapshotsDirName; }

std::string snapshot_dir_name(std::string_view group_key, std::int64_t captured_at_ms) {
    std::string safe;
    safe.reserve(group_key.size());
    for (std::size_t pos = 0; pos < group_key.size();) {
        char32_t c = 0;
        const std::size_t len = text::decode_utf8(group_key, pos, c);
        const std::string_view bytes = group_key.substr(pos, len);
        // Bytes that are not UTF-8 become the neutral character too: the name is then valid
        // UTF-8, so the directory path written into metadata.json names this very directory.
        if (c == U'/' || is_control(c) || !text::is_valid_utf8(bytes)) {
            safe += kNeutral;
        } else {
            safe += bytes;
        }
        pos += len;
    }
    return fmt::format("{}_{}", text::cut_at_char_boundary(safe, kSnapshotKeyMaxBytes), captured_at_ms);
}

std::string reasons_text(std::string_view group_key, const ScoreResult& score) {
    std::string out = fmt::format("Group: {}\nScore: {} ({})\nConfidence: {}\n\nReasons:\n", group_key, score.score,
                                  words_of(score.verdict), words_of(score.confidence));
    for (const auto& reason : score.reasons) out += fmt::format("  - {}\n", reason);
    if (!score.tags.empty()) {
        out += "\nTags:\n";
        for (const Tag tag : score.tags) out += fmt::format("  - {}\n", words_of(tag));
    }
    return out;
}

std::string summary_json(std::int64_t captured_at_ms, std::string_view group_key, std::span<const platform::Pid> pids,
                         const ScoreResult& score) {
    json::Sorted summary = json::Sorted::object();
    summary["captured_at_ms"] = captured_at_ms;
    summary["group_key"] = std::string(group_key);
    summary["pids"] = std::vector<platform::Pid>(pids.begin(), pids.end());
    summary["score"] = scoring::score_result_to_json(score);
    return json::write(summary, json::Layout::Indented);
}

Result<std::filesystem::path> capture_group_snapshot(const platform::ProcessPlatform& platform,
                                                     const std::string& group_key,
                                                     std::span<const platform::Pid> pids, const ScoreResult& score,
                                                     ArtifactOrigin origin, bool truncate, std::uint64_t soft_cap,
                                                     const SnapshotTools& tools) {
    const std::int64_t captured_at_ms = clock::now_ms();
    const std::filesystem::path dir = snapshots_dir() / snapshot_dir_name(group_key, captured_at_ms);
    // Evidence holds memory maps of the user's processes: private like the rest of the data
    // directory.
    if (auto created = create_private_dirs(dir); !created) return std::unexpected(std::move(created.error()));

    if (auto written = write_evidence_file(dir, "summary.json", summary_json(captured_at_ms, group_key, pids, score));
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto written = write_evidence_file(dir, "reasons.txt", reasons_text(group_key, score)); !written) {
        return std::unexpected(std::move(written.error()));
    }

    // The slots belong to the first three pids of the list: a process that has gone since the
    // tick gives up its slot rather than passing it to the fourth.
    std::vector<EvidenceTarget> targets;
    for (const platform::Pid pid : pids.first(std::min(pids.size(), kSnapshotToolSlots))) {
        targets.push_back({.pid = pid, .file_suffix = fmt::format("_{}", pid)});
    }

    ArtifactMetadata record;
    record.artifact_id = Uuid::new_v4().to_string();
    record.captured_at_ms = captured_at_ms;
    record.origin = origin;
    record.tier = ArtifactTier::ExternalToolEvidence;
    record.confidence = score.confidence;
    record.score_at_capture = score.score;
    record.app_group_key = group_key;
    record.dir_path = text::repair_utf8(dir.string());
    if (auto written = run_evidence_tools(platform, dir, targets, tools, {.truncate = truncate, .soft_cap = soft_cap},
                                          std::move(record));
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    return dir;
}

}  // namespace tembrix::artifacts
