// The metadata.json that describes every evidence capture directory, group snapshots and
// session captures alike. The reader lives with the pruning code, which judges captures by it;
// it is re-exported here so that capture callers find the whole file format in one place.
#pragma once

#include <string>
#include <string_view>

#include "prune/artifact_metadata_file.hpp"  // parse_artifact_metadata, read_artifact_metadata
#include "store/artifact_metadata.hpp"

namespace tembrix::artifacts {

inline constexpr std::string_view kMetadataFileName = "metadata.json";

// The text of metadata.json: the twelve fields as one object in record order, two-space
// indent, absent optionals as null, no final line feed. A path that is not UTF-8 is written
// with U+FFFD in place of the bad bytes.
[[nodiscard]] std::string artifact_metadata_to_json(const ArtifactMetadata& record);

}  // namespace tembrix::artifacts
