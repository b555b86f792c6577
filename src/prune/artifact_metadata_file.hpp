// Reading the metadata.json that describes each evidence capture directory. Pruning judges a
// capture by it, and the capture code reads a finished capture back through it before storing
// the record in the database.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix {

// Parses the text of a metadata.json: one JSON object, keys in any order, unknown keys skipped,
// `session_id` and `truncation_note` optional (absent or null), every other key required with
// its exact type; a key given twice or text after the object fails.
[[nodiscard]] Result<ArtifactMetadata> parse_artifact_metadata(std::string_view text);

// The most of a metadata.json that is read: a capture writes a few hundred bytes.
inline constexpr std::size_t kMetadataFileBound = std::size_t{1} << 20;

// Reads `<dir>/metadata.json` as UTF-8 text and parses it; the error names the file. Only a
// regular file of at most kMetadataFileBound is read, never through a link and without blocking
// (read_regular_file); anything else found under the name (a FIFO, a device or a link to one, a
// folder, a huge file) is skipped with a WARN line naming it.
[[nodiscard]] Result<ArtifactMetadata> read_artifact_metadata(const std::filesystem::path& dir);

}  // namespace tembrix
