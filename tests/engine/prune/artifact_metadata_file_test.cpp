/*
 * Checks that the JSON text describing a captured artifact is read strictly into a struct. One
 * reference text is the base: most cases change a single spot in it, so a rejection can be traced
 * to that change. The parser is tested first on text alone, then through the function that takes a
 * capture directory and reads its metadata.json. Failures come back as an error value that can be
 * printed, not as an exception.
 */
#include "prune/artifact_metadata_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "prune_fixture.hpp"

namespace tembrix::prune_test {
namespace {

// A metadata.json as the capture code writes it, with `extra` spliced in before the last member.
std::string metadata_text(std::string_view extra = "", std::string_view session = R"("session_id": null,)") {
    // Both inserted pieces must bring their own trailing comma, since the members around them
    // supply none. An empty piece leaves only white space, which JSON ignores between members.
    return std::string(R"({
  "artifact_id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "captured_at_ms": 1700000000123,
  "origin": "Automatic",
  "tier": "FullHistoryProbe",
  "confidence": "Medium",
  "score_at_capture": 72,
  "app_group_key": "workspace:/src/app::node-vite",
  )") + std::string(session) + R"(
  "dir_path": "/data/artifacts/sessions/0a1b2c3d",
  "size_bytes": 4096,
  "truncated": true,
  )" + std::string(extra) + R"(
  "truncation_note": "one or more outputs truncated at 16777216 byte soft cap"
})";
}

// Replaces the first occurrence of `from` in the reference text.
std::string with(std::string_view from, std::string_view to) {
    // Works on the default reference text, so a replacement cannot be combined with `extra` or
    // with another session member.
    std::string text = metadata_text();
    const auto at = text.find(from);
    // This check does not stop the function. If `from` is missing, replace() throws
    // std::out_of_range on the next step, so a mistyped pattern fails the test and never passes
    // the unchanged text on to a case.
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return text;
}

// Compares the whole struct, so a field that is read wrongly or left at its default shows up. The
// session id is given in upper case and expected in lower case, because a UUID is compared by
// value and not by spelling.
TEST(ArtifactMetadataFile, ReadsEveryField) {
    const auto parsed = parse_artifact_metadata(
        metadata_text("", R"("session_id": "0A1B2C3D-0000-4000-8000-00000000000A",)"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    ArtifactMetadata expected;
    expected.artifact_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    expected.captured_at_ms = 1700000000123;
    expected.origin = ArtifactOrigin::Automatic;
    expected.tier = ArtifactTier::FullHistoryProbe;
    expected.confidence = Confidence::Medium;
    expected.score_at_capture = 72;
    expected.app_group_key = "workspace:/src/app::node-vite";
    expected.session_id = Uuid::parse("0a1b2c3d-0000-4000-8000-00000000000a");
    expected.dir_path = "/data/artifacts/sessions/0a1b2c3d";
    expected.size_bytes = 4096;
    expected.truncated = true;
    expected.truncation_note = "one or more outputs truncated at 16777216 byte soft cap";
    EXPECT_EQ(*parsed, expected);
}

TEST(ArtifactMetadataFile, AcceptsAndRejects) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The numeric cases sit at the type limits: 18446744073709551615 is 2^64 - 1 and still fits
    // the size, 4294967296 is 2^32 and one too many for 32 bits, and 9223372036854775808 is 2^63,
    // one above the largest signed 64-bit value. The deeply nested case has balanced brackets
    // under an unknown key, which is otherwise accepted, so its depth alone must cause the
    // rejection; the parser has to return an error there and not run out of stack.
    const Case cases[] = {
        {"unknown key with a nested value", metadata_text(R"("extra": {"a": [1, 2]},)"), true},
        {"optional members absent", with(R"("session_id": null,)", ""), true},
        {"braced session id", with(R"("session_id": null,)", R"("session_id": "{0a1b2c3d-0000-4000-8000-00000000000a}",)"), true},
        {"capture time before the epoch", with("1700000000123", "-5"), true},
        {"largest size", with(R"("size_bytes": 4096)", R"("size_bytes": 18446744073709551615)"), true},
        {"missing dir_path", with(R"("dir_path": "/data/artifacts/sessions/0a1b2c3d",)", ""), false},
        {"origin in lower case", with(R"("Automatic")", R"("automatic")"), false},
        {"unknown tier", with(R"("FullHistoryProbe")", R"("Probe")"), false},
        {"duplicate key", metadata_text(R"("origin": "Manual",)"), false},
        {"text after the object", metadata_text() + " {}", false},
        {"negative size", with(R"("size_bytes": 4096)", R"("size_bytes": -1)"), false},
        {"size written as a float", with(R"("size_bytes": 4096)", R"("size_bytes": 4096.0)"), false},
        {"score beyond 32 bits", with(R"("score_at_capture": 72)", R"("score_at_capture": 4294967296)"), false},
        {"capture time beyond 64 bits", with("1700000000123", "9223372036854775808"), false},
        {"session id that is no UUID", with(R"("session_id": null,)", R"("session_id": "unknown",)"), false},
        {"session id of the wrong type", with(R"("session_id": null,)", R"("session_id": 7,)"), false},
        {"truncated as a number", with(R"("truncated": true)", R"("truncated": 1)"), false},
        {"note of the wrong type", with(R"("one or more outputs truncated at 16777216 byte soft cap")", "5"), false},
        {"not an object", "[]", false},
        {"empty text", "", false},
        {"cut short", metadata_text().substr(0, 40), false},
        {"nested without bound", with(R"("truncated": true)", R"("truncated": true, "x": )" +
                                                                   std::string(100'000, '[') + std::string(100'000, ']')),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_artifact_metadata(c.text);
        // The error is asked for only when parsing failed, because a successful result holds none.
        EXPECT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().to_string());
    }
}

using ArtifactMetadataDirTest = DataDirTest;

// Goes through three states of the same directory in order: no file, a valid file, and a file with
// a bad byte.
TEST_F(ArtifactMetadataDirTest, ReadsTheFileOfACaptureDirectory) {
    const fs::path dir = home_.path() / "capture";
    fs::create_directories(dir);
    EXPECT_FALSE(read_artifact_metadata(dir).has_value());  // no metadata.json

    write_bytes(dir / "metadata.json", 0);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the read that follows.
    std::ofstream(dir / "metadata.json", std::ios::binary) << metadata_text();
    EXPECT_TRUE(read_artifact_metadata(dir).has_value());

    // Not UTF-8 inside a string value: rejected as text before any parsing.
    std::ofstream(dir / "metadata.json", std::ios::binary | std::ios::trunc) << with("node-vite", "node-\xff");
    // The byte 0xFF never occurs in UTF-8. It replaces part of a string value and leaves the JSON
    // structure intact, so the encoding is the only reason to reject the file.
    EXPECT_FALSE(read_artifact_metadata(dir).has_value());
}

}  // namespace
}  // namespace tembrix::prune_test
