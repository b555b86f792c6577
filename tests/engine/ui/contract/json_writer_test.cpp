/*
 * Pins the exact bytes that JsonWriter and append_json_string produce: number layout, string
 * escapes, indentation and commas. The writer tests drive a JsonWriter over a std::string they
 * own, then flush it or let it go out of scope before they read that string, because the text is
 * settled there only at those points. The string tests call append_json_string directly and hold
 * its output against literal text, json::quote and json::parse_strict. The drain tests add a
 * callback and a small limit, and check what the callback receives and how its failure comes back
 * from flush.
 */
#include "ui/contract/json_writer.hpp"

#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace tembrix::ui {
namespace {

std::string compact_fraction(double value) {
    std::string out;
    JsonWriter writer(out, Layout::Compact);
    writer.fraction(value);
    // Flush while the writer is still alive: the return value may be taken from `out` before the
    // writer's destructor runs, and unsettled text would then be missing from it.
    EXPECT_TRUE(writer.flush());
    return out;
}

// A whole value keeps its ".0", 0.00001 stays positional while 1e-7 and 1e+16 take an exponent,
// and minus zero keeps its sign. NaN and the infinities become null because JSON has no number for
// them.
TEST(JsonWriterNumbers, FractionLayoutOfTheContract) {
    struct Case {
        double value;
        const char* text;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const Case& c : {
             Case{0.25, "0.25"},
             Case{0.00001, "0.00001"},
             Case{12.5, "12.5"},
             Case{1.0, "1.0"},
             Case{100.0, "100.0"},
             Case{1e-7, "1e-7"},
             Case{0.00000015, "1.5e-7"},
             Case{1e16, "1e+16"},
             Case{0.5, "0.5"},
             Case{0.0, "0.0"},
             Case{-0.0, "-0.0"},
             Case{kNaN, "null"},
             Case{kInf, "null"},
             Case{-kInf, "null"},
         }) {
        EXPECT_EQ(compact_fraction(c.value), c.text) << c.text;
    }
}

TEST(JsonWriterNumbers, IntegersArePlainDecimal) {
    std::string out;
    JsonWriter writer(out, Layout::Compact);
    writer.begin_array();
    writer.unsigned_integer(0);
    writer.unsigned_integer(1000);
    // The extremes need separate signed and unsigned paths: this value does not fit a signed
    // 64-bit integer, and the signed minimum below has no positive counterpart, so its digits
    // cannot be had by plain negation.
    writer.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
    writer.signed_integer(-1);
    writer.signed_integer(std::numeric_limits<std::int64_t>::min());
    writer.end_array();
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(out, "[0,1000,18446744073709551615,-1,-9223372036854775808]");
}

TEST(JsonWriterStrings, EscapesOnlyQuoteBackslashAndControls) {
    struct Case {
        std::string raw;
        std::string written;
    };
    for (const Case& c : {
             Case{"", "\"\""},
             Case{"Code \"dev\" \\ path", "\"Code \\\"dev\\\" \\\\ path\""},
             Case{"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
             Case{std::string("\x00\x01\x0b\x1b\x1f", 5), "\"\\u0000\\u0001\\u000b\\u001b\\u001f\""},
             Case{"a/b\x7f", "\"a/b\x7f\""},
             // The builders' own punctuation stays raw: bullet, middle dot, ellipsis, arrow.
             Case{"\xE2\x80\xA2 \xC2\xB7 \xE2\x80\xA6 \xE2\x86\x92", "\"\xE2\x80\xA2 \xC2\xB7 \xE2\x80\xA6 \xE2\x86\x92\""},
             Case{"\xF0\x9F\x98\x80 \xE2\x80\xA8", "\"\xF0\x9F\x98\x80 \xE2\x80\xA8\""},
             // Bytes that are not UTF-8 come out as U+FFFD, one per maximal broken sequence.
             Case{"ab\xFF", "\"ab\xEF\xBF\xBD\""},
             Case{"\xE2\x82 x", "\"\xEF\xBF\xBD x\""},
             Case{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
             Case{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
             Case{"\"\xFF\n", "\"\\\"\xEF\xBF\xBD\\n\""},
         }) {
        std::string out;
        append_json_string(out, c.raw);
        EXPECT_EQ(out, c.written);
    }
}

// Whatever bytes a process name holds, the written string is valid UTF-8 without a raw control
// character, and it says what the engine's general writer says.
TEST(JsonWriterStrings, ArbitraryBytesAlwaysGiveValidJson) {
    // The fixed seed makes a failing round repeat on the next run with the same standard library.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    std::uniform_int_distribution<int> length(0, 64);
    for (int round = 0; round < 4000; ++round) {
        // Mostly plain text with the odd special byte, so special bytes land at every offset of the
        // eight-byte steps over plain text.
        std::string raw;
        const int n = length(random);
        // Runs from 1 to 12 over the rounds: at 1 each byte is drawn from the full range, at 12
        // about one in twelve is and the rest are printable.
        const int special_every = 1 + round % 12;
        for (int i = 0; i < n; ++i) {
            raw += static_cast<char>(random() % special_every == 0 ? byte(random) : printable(random));
        }
        std::string out;
        append_json_string(out, raw);
        ASSERT_TRUE(text::is_valid_utf8(out));
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fail the comparison.
        for (const char c : out) ASSERT_GE(static_cast<unsigned char>(c), 0x20);
        ASSERT_EQ(out, json::quote(raw));
        const auto parsed = json::parse_strict(out);
        ASSERT_TRUE(parsed.has_value());
        // Broken input cannot round-trip to its own bytes, so the parsed text is compared with the
        // repaired form of `raw`.
        EXPECT_EQ(parsed->get<std::string>(), text::repair_utf8(raw));
    }
}

TEST(JsonWriterLayout, IndentedNestingAndEmptyContainers) {
    std::string out;
    JsonWriter writer(out, Layout::Indented);
    writer.begin_object();
    writer.key("a");
    writer.begin_array();
    writer.begin_object();
    writer.key("b");
    writer.null();
    writer.end_object();
    writer.unsigned_integer(7);
    writer.end_array();
    writer.key("empty");
    writer.begin_array();
    writer.end_array();
    writer.key("none");
    writer.begin_object();
    writer.end_object();
    writer.key("flag");
    writer.boolean(false);
    writer.end_object();
    ASSERT_TRUE(writer.flush());
    // Each level adds two spaces, an empty container closes on the same line, and no newline
    // follows the last brace.
    EXPECT_EQ(out,
              "{\n"
              "  \"a\": [\n"
              "    {\n"
              "      \"b\": null\n"
              "    },\n"
              "    7\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": {},\n"
              "  \"flag\": false\n"
              "}");
}

TEST(JsonWriterLayout, CompactHasNoWhitespace) {
    std::string out;
    JsonWriter writer(out, Layout::Compact);
    writer.begin_object();
    writer.key("a");
    writer.begin_array();
    writer.string("x y");
    writer.boolean(true);
    writer.end_array();
    writer.key("b");
    writer.begin_array();
    writer.end_array();
    writer.end_object();
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(out, R"({"a":["x y",true],"b":[]})");
}

// The writer works ahead in the buffer's spare room; what the buffer held stays in front, and
// the text is settled there when the writer goes away, even across many growths.
TEST(JsonWriterLayout, AppendsToTheBufferAndSettlesWhenDone) {
    std::string out = "line: ";
    {
        // The inner scope ends the writer without a flush, so the checks below rest on its
        // destructor alone.
        JsonWriter writer(out, Layout::Compact);
        writer.begin_array();
        for (int i = 0; i < 5000; ++i) writer.unsigned_integer(7);
        writer.end_array();
    }
    // The prefix, two brackets, 5000 one-digit elements and the 4999 commas between them.
    EXPECT_EQ(out.size(), std::string("line: ").size() + 2 + 5000 + 4999);
    EXPECT_TRUE(out.starts_with("line: [7,7,"));
    EXPECT_TRUE(out.ends_with(",7]"));

    // Room a caller reserved (the previous document's size) is used as it is: the text is never
    // moved, and what lies beyond it is never part of the result.
    std::string reserved;
    reserved.reserve(1 << 16);
    // Taken after reserve, so an unchanged pointer at the end proves that the string never
    // reallocated.
    const char* const start = reserved.data();
    {
        JsonWriter writer(reserved, Layout::Compact);
        writer.begin_array();
        for (int i = 0; i < 5000; ++i) writer.string("ab");
        writer.end_array();
    }
    EXPECT_EQ(reserved.data(), start);
    // Each "ab" takes four bytes with its quotes, which gives 25001 in all, well inside the 65536
    // reserved.
    EXPECT_EQ(reserved.size(), 2 + 5000 * 4 + 4999);
    EXPECT_TRUE(reserved.ends_with(",\"ab\"]"));
}

TEST(JsonWriterDrain, StreamsThroughASmallBufferInOrder) {
    std::string buffer;
    std::string received;
    int drains = 0;
    // The strings and the counter are declared before the writer because it keeps using them until
    // it is destroyed.
    JsonWriter writer(buffer, Layout::Compact,
                      [&](std::string_view bytes) -> Status {
                          received += bytes;
                          ++drains;
                          return {};
                      },
                      16);
    writer.begin_array();
    for (int i = 0; i < 20; ++i) writer.string("element");
    writer.end_array();
    ASSERT_TRUE(writer.flush());
    EXPECT_TRUE(buffer.empty());
    // The array is 201 bytes long against a limit of 16, so a single drain at the flush would mean
    // that nothing had been streamed.
    EXPECT_GT(drains, 1);
    std::string expected = "[";
    for (int i = 0; i < 20; ++i) expected += i == 0 ? "\"element\"" : ",\"element\"";
    EXPECT_EQ(received, expected + "]");
}

TEST(JsonWriterDrain, AFailedDrainStopsOutputAndIsReported) {
    std::string buffer;
    int drains = 0;
    JsonWriter writer(buffer, Layout::Compact,
                      [&](std::string_view) -> Status {
                          ++drains;
                          return std::unexpected(Error("Broken pipe (os error 32)"));
                      },
                      8);
    writer.begin_array();
    writer.string("more than eight bytes");
    // The bracket and the quoted string make 24 bytes, past the limit of 8, so the failure shows
    // here before any flush.
    EXPECT_FALSE(writer.ok());
    writer.string("and more than eight bytes again");
    writer.end_array();
    const Status flushed = writer.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message(), "Broken pipe (os error 32)");
    // Neither the later elements nor the flush call the drain again; the flush returns the first
    // error that was kept.
    EXPECT_EQ(drains, 1);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace tembrix::ui
