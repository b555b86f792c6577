/*
 * Turns a capture's record into the text of its metadata.json by filling an ordered JSON object
 * field by field and handing it to the shared writer. The order of the assignments is the order of
 * the keys in the file, and enums go out by name.
 */
#include "artifacts/metadata_json.hpp"

#include "common/json.hpp"

namespace tembrix::artifacts {

std::string artifact_metadata_to_json(const ArtifactMetadata& record) {
    json::Ordered out = json::Ordered::object();
    out["artifact_id"] = record.artifact_id;
    out["captured_at_ms"] = record.captured_at_ms;
    out["origin"] = std::string(name_of(record.origin));
    out["tier"] = std::string(name_of(record.tier));
    out["confidence"] = std::string(name_of(record.confidence));
    out["score_at_capture"] = record.score_at_capture;
    out["app_group_key"] = record.app_group_key;
    // Both branches are made JSON values so that the conditional has one type and a missing id
    // becomes null, with its key still present.
    out["session_id"] = record.session_id ? json::Ordered(record.session_id->to_string()) : json::Ordered(nullptr);
    out["dir_path"] = record.dir_path;
    out["size_bytes"] = record.size_bytes;
    out["truncated"] = record.truncated;
    out["truncation_note"] =
        record.truncation_note ? json::Ordered(*record.truncation_note) : json::Ordered(nullptr);
    // The writer repairs text that is not UTF-8, so every string above is safe to hand over raw.
    return json::write(out, json::Layout::Indented);
}

}  // namespace tembrix::artifacts
