/*
 * Checks the JSON form of an artifact record from both sides: the exact text the writer gives, and
 * what the readers accept or refuse. The tests build on full_record(), changing either the record
 * before it is written or the text afterwards. The first three stay in memory with
 * artifact_metadata_to_json and parse_artifact_metadata. The last two put a metadata.json on disk
 * and call read_artifact_metadata, which takes the directory and not the file.
 */
#include "artifacts/metadata_json.hpp"

#include <gtest/gtest.h>

#include "evidence_fixture.hpp"

namespace tembrix::artifacts {
namespace {

using namespace testing;

// Sets both optional members and picks values that strain the format: the score and size are the
// largest 32-bit and 64-bit unsigned numbers, and the group key holds quotes that need escaping.
// The damage table below searches for these literals in the written text, so changing one here
// means changing it there too.
ArtifactMetadata full_record() {
    ArtifactMetadata record;
    record.artifact_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    record.captured_at_ms = 1700000000123;
    record.origin = ArtifactOrigin::Automatic;
    record.tier = ArtifactTier::ExternalToolEvidence;
    record.confidence = Confidence::Medium;
    record.score_at_capture = 4294967295u;
    record.app_group_key = "workspace:/src/app::vite \"dev\"";
    record.session_id = Uuid::parse("0a1b2c3d-0000-4000-8000-00000000000a");
    record.dir_path = "/home/u/.local/share/tembrix/artifacts/snapshots/x_1";
    record.size_bytes = 18446744073709551615u;
    record.truncated = true;
    record.truncation_note = "one or more outputs truncated at 16777216 byte soft cap";
    return record;
}

// The comparison is byte for byte, so key order, the two-space indent and the lack of a final
// newline are all fixed by it. Optionals without a value appear as null instead of being left out.
// The size has to be written as an integer: a double cannot hold 18446744073709551615 and would
// round it up by one.
TEST(ArtifactMetadataJson, WritesTheTwelveKeysInRecordOrder) {
    ArtifactMetadata record = full_record();
    record.session_id.reset();
    record.truncated = false;
    record.truncation_note.reset();
    EXPECT_EQ(artifact_metadata_to_json(record),
              "{\n"
              "  \"artifact_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"captured_at_ms\": 1700000000123,\n"
              "  \"origin\": \"Automatic\",\n"
              "  \"tier\": \"ExternalToolEvidence\",\n"
              "  \"confidence\": \"Medium\",\n"
              "  \"score_at_capture\": 4294967295,\n"
              "  \"app_group_key\": \"workspace:/src/app::vite \\\"dev\\\"\",\n"
              "  \"session_id\": null,\n"
              "  \"dir_path\": \"/home/u/.local/share/tembrix/artifacts/snapshots/x_1\",\n"
              "  \"size_bytes\": 18446744073709551615,\n"
              "  \"truncated\": false,\n"
              "  \"truncation_note\": null\n"
              "}");
}

TEST(ArtifactMetadataJson, ReadsBackWhatItWrites) {
    ArtifactMetadata bare = full_record();
    bare.session_id.reset();
    bare.truncation_note.reset();
    ArtifactMetadata negative_time = full_record();
    // A time before the epoch must survive, so the field has to be handled as signed, unlike the
    // size and the score.
    negative_time.captured_at_ms = -5;
    for (const auto& record : {full_record(), bare, negative_time}) {
        const auto parsed = parse_artifact_metadata(artifact_metadata_to_json(record));
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        EXPECT_EQ(*parsed, record);
    }
}

TEST(ArtifactMetadataJson, APathThatIsNotUtf8IsWrittenRepaired) {
    ArtifactMetadata record = full_record();
    // The byte FF cannot occur in UTF-8. It comes back as EF BF BD, the encoding of the
    // replacement character U+FFFD, so such a path does not round-trip to the original bytes.
    record.dir_path = "/tmp/a\xFFz";
    const auto parsed = parse_artifact_metadata(artifact_metadata_to_json(record));
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->dir_path, "/tmp/a\xEF\xBF\xBDz");
}

// A metadata.json on disk that someone (or something) damaged: each is refused with an error,
// never read as something else, and the directory's other files are untouched.
TEST(ReadArtifactMetadata, DamagedFilesAreRefused) {
    const std::string good = artifact_metadata_to_json(full_record());
    // Edits a new copy of the good text at the first match, so each case carries just its own
    // damage. The check on the position exposes a search string that no longer occurs in the
    // written record.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        return text;
    };
    struct Case {
        const char* label;
        std::optional<std::string> content;  // none: no metadata.json at all
    };
    // The numeric cases sit just outside the range: 18446744073709551616 and 4294967296 are one
    // more than the values in full_record(). Renaming dir_path leaves an unknown key behind, which
    // the reader tolerates, so that refusal has to come from the missing key.
    const Case cases[] = {
        {"missing file", std::nullopt},
        {"empty file", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"text after the object", good + " {}"},
        {"an array instead of an object", "[" + good + "]"},
        {"duplicate key", replaced("\"truncated\": true", "\"truncated\": true,\n  \"truncated\": false")},
        {"origin in lower case", replaced("\"Automatic\"", "\"automatic\"")},
        {"tier in another case", replaced("\"ExternalToolEvidence\"", "\"externaltoolevidence\"")},
        {"unknown confidence", replaced("\"Medium\"", "\"Moderate\"")},
        {"negative size", replaced("18446744073709551615", "-1")},
        {"size beyond 64 bits", replaced("18446744073709551615", "18446744073709551616")},
        {"score beyond 32 bits", replaced("4294967295", "4294967296")},
        {"negative score", replaced("4294967295", "-1")},
        {"fractional time", replaced("1700000000123", "1700000000123.5")},
        {"string for a number", replaced("1700000000123", "\"1700000000123\"")},
        {"session id that is no UUID", replaced("0a1b2c3d-0000-4000-8000-00000000000a", "unknown")},
        {"truncated as a number", replaced("\"truncated\": true", "\"truncated\": 1")},
        {"required key missing", replaced("\"dir_path\"", "\"dir_path_old\"")},
        {"not UTF-8", replaced("workspace:", "workspace:\xFF")},
    };
    ScopedHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = home.path() / "capture";
        // Starts each case from an empty directory; otherwise a metadata.json from the case before
        // would remain and the missing file case would depend on its place in the table.
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_text(dir / "reasons.txt", "kept");
        if (c.content) write_text(dir / "metadata.json", *c.content);
        const auto read = read_artifact_metadata(dir);
        EXPECT_FALSE(read);
        if (!read) {
            EXPECT_FALSE(read.error().to_string().empty());
        }
        EXPECT_EQ(read_text(dir / "reasons.txt"), "kept");
    }
}

TEST(ReadArtifactMetadata, ToleratesExtraKeysAndAbsentOptionals) {
    ScopedHome home;
    const fs::path dir = home.path() / "capture";
    fs::create_directories(dir);
    ArtifactMetadata record = full_record();
    record.session_id.reset();
    record.truncation_note.reset();
    std::string text = artifact_metadata_to_json(record);
    // Drop both optional members and add one this version does not know.
    for (const std::string_view line : {"  \"session_id\": null,\n", ",\n  \"truncation_note\": null"}) {
        // The two pieces take their commas from different sides. session_id has members after it
        // and goes with its own trailing comma, while truncation_note is last and goes with the
        // comma before it, so the text stays valid JSON.
        text.erase(text.find(line), line.size());
    }
    // Position 1 is just after the opening brace, and the trailing comma joins the new member to
    // artifact_id. Its nested value means the reader has to skip a whole object, not just a
    // scalar.
    text.insert(1, "\n  \"written_by\": {\"tool\": [1, 2]},");
    write_text(dir / "metadata.json", text);
    const auto read = read_artifact_metadata(dir);
    ASSERT_TRUE(read) << read.error().to_string() << "\n" << text;
    EXPECT_EQ(*read, record);
}

}  // namespace
}  // namespace tembrix::artifacts
