// Reading the metadata.json that describes each evidence capture directory. Pruning judges a
// capture by it, and the capture code reads a finished capture back through it before storing
// the record in the database.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix {

// Parses the text of a metadata.json: one JSON object, keys in any order, unknown keys skipped,
// `session_id` and `truncation_note` optional (absent or null), every other key required with
// its exact type; a key given twice or text after the object fails.
[[nodiscard]] Result<ArtifactMetadata> parse_artifact_metadata(std::string_view text);

// Reads `<dir>/metadata.json` as UTF-8 text and parses it.
[[nodiscard]] Result<ArtifactMetadata> read_artifact_metadata(const std::filesystem::path& dir);

}  // namespace tembrix
