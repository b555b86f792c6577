// The typed readers under every record: document parsing, integer widths, member paths.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "models/decode.hpp"

namespace tembrix::app_ui {
namespace {

// Exercises the decoding layer from the bottom up: text to document, then single numbers, object
// members and lists. Document parsing returns a result that holds either the value or an error,
// while the typed readers throw DecodeFailure, so the tests inspect one and catch the other. Both
// kinds of error carry the path of the offending member, and the tests check it as closely as the
// refusal itself.
TEST(ParseJsonDocument, RefusesWhatThePlainParserWouldAccept) {
    struct Case {
        std::string text;
        std::string path;  // where the failure is reported; empty for the document
    };
    // Paths join members with dots and count elements from zero: the second key of the second row
    // is rows[1].key. The last case is a byte order mark before an otherwise valid document, which
    // belongs to no member and so has an empty path.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "a"},
        {R"({"rows":[{"key":"x"},{"key":"y","key":"z"}]})", "rows[1].key"},
        {R"({"a":{"b":[1,[2,3],{"c":1,"c":1}]}})", "a.b[2].c"},
        {"\xEF\xBB\xBF{}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_json_document(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().path, c.path);
    }
}

// The key k appears four times but once in each object, so duplicates have to be tracked per
// object and not per document or per nesting level.
TEST(ParseJsonDocument, SameKeyInSiblingObjectsIsNoDuplicate) {
    const auto parsed = parse_json_document(R"({"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":2}]})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ((*parsed)["c"][1]["k"], 2);
}

TEST(ParseJsonDocument, MalformedTextFailsWithAReadableMessage) {
    const std::string cases[] = {
        "",
        R"({"a":)",
        R"({"a":"unterminated)",
        R"({"a":1} trailing)",
        "{\"a\":\"\xff\"}",              // not UTF-8
        "{\"a\":\"\xc0\xaf\"}",          // overlong encoding
        "{\"a\":\"\xed\xa0\x80\"}",      // encoded surrogate
        R"({"a":"\ud800"})",            // lone surrogate escape
        R"({"a":NaN})",
        R"({"a":1,})",
        "{\"a\":\"x\ny\"}",              // raw control character in a string
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_json_document(text);
        ASSERT_FALSE(parsed.has_value());
        // Syntax errors share this prefix, whatever the parser's own wording after it.
        EXPECT_TRUE(parsed.error().message.starts_with("invalid JSON: ")) << parsed.error().message;
        // The message quotes what the parser read; it must stay valid text even for bad bytes.
        EXPECT_EQ(parsed.error().message.find('\xff'), std::string::npos);
    }
}

// Turns a refusal into false, so that a wrong result shows as a failed expectation and not as an
// escaped exception. The token goes through the plain parser, which decides whether it arrives as
// an integer or a float.
template <typename I>
bool reads_as(const std::string& token, I expected) {
    const Json value = Json::parse(token);
    try {
        return read_integer<I>(value, Path("n")) == expected;
    } catch (const DecodeFailure&) {
        return false;
    }
}

// True only when the reader throws and names the path it was given; a value that reads, or an
// error with another path, gives false.
template <typename I>
bool fails(const std::string& token) {
    const Json value = Json::parse(token);
    try {
        (void)read_integer<I>(value, Path("n"));
        return false;
    } catch (const DecodeFailure& failure) {
        return failure.error().path == "n";
    }
}

TEST(ReadInteger, TakesIntegerTokensWithinTheirWidthOnly) {
    EXPECT_TRUE(reads_as<std::uint16_t>("0", 0));
    EXPECT_TRUE(reads_as<std::uint16_t>("65535", 65535));
    EXPECT_TRUE(fails<std::uint16_t>("65536"));
    EXPECT_TRUE(fails<std::uint16_t>("-1"));

    EXPECT_TRUE(reads_as<std::uint32_t>("4294967295", 4294967295U));
    EXPECT_TRUE(fails<std::uint32_t>("4294967296"));

    // A 64-bit count must survive exactly; a double would round it to ...616.
    EXPECT_TRUE(reads_as<std::uint64_t>("18446744073709551615", UINT64_MAX));
    // This is 2^53 + 1, the first whole number that a double cannot hold; it would come back as
    // 9007199254740992.
    EXPECT_TRUE(reads_as<std::uint64_t>("9007199254740993", 9007199254740993ULL));
    EXPECT_TRUE(fails<std::uint64_t>("18446744073709551616"));  // arrives from the parser as a float
    EXPECT_TRUE(fails<std::uint64_t>("-1"));

    EXPECT_TRUE(reads_as<std::int64_t>("-9223372036854775808", INT64_MIN));
    EXPECT_TRUE(reads_as<std::int64_t>("9223372036854775807", INT64_MAX));
    // One above the signed maximum. The parser still delivers it as an unsigned integer, so the
    // reader itself has to check the range.
    EXPECT_TRUE(fails<std::int64_t>("9223372036854775808"));

    // 2.0 and 1e3 are whole in value but float tokens, and the token decides. Strings and booleans
    // are not converted either.
    for (const char* not_integer : {"1.5", "2.0", "1e3", "\"7\"", "true", "null", "[1]", "{}"}) {
        SCOPED_TRACE(not_integer);
        EXPECT_TRUE(fails<std::uint64_t>(not_integer));
    }
}

TEST(ReadNumber, TakesAnyJsonNumber) {
    EXPECT_EQ(read_number(Json::parse("1"), Path()), 1.0);
    // Exact comparison holds because the parser and the compiler both round -0.1 to the nearest
    // double.
    EXPECT_EQ(read_number(Json::parse("-0.1"), Path()), -0.1);
    EXPECT_EQ(read_number(Json::parse("1.2e3"), Path()), 1200.0);
    EXPECT_THROW((void)read_number(Json::parse("\"0.5\""), Path()), DecodeFailure);
}

TEST(ObjectReader, TellsMissingNullAndWrongTypeApartInItsMessages) {
    const Json object = Json::parse(R"({"present": "x", "nothing": null, "number": 3})");
    const Path root("snapshot");
    const ObjectReader reader(object, root);
    // Gives the full message, or a fixed text when nothing is thrown, so that success and failure
    // can be compared the same way.
    const auto failure_of = [&](std::string_view key) {
        try {
            (void)reader.required(key, read_string);
        } catch (const DecodeFailure& failure) {
            return failure.error().to_string();
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure_of("missing"), "snapshot.missing: missing required member");
    EXPECT_EQ(failure_of("nothing"), "snapshot.nothing: required member is null");
    EXPECT_EQ(failure_of("number"), "snapshot.number: expected a string, got an integer");
    EXPECT_EQ(failure_of("present"), "no failure");

    // Missing and null are one thing to optional and defaulted members.
    EXPECT_FALSE(reader.optional("missing", read_string).has_value());
    EXPECT_FALSE(reader.optional("nothing", read_string).has_value());
    EXPECT_EQ(reader.or_default("nothing", read_string, std::string("d")), "d");
    // The default stands in for a missing or null member only; a wrong type still fails and is not
    // papered over.
    EXPECT_THROW((void)reader.or_default("number", read_string, std::string("d")), DecodeFailure);
}

TEST(ReadList, NamesTheFailingElement) {
    const Json list = Json::parse(R"(["a", "b", 3])");
    const Path root("lines");
    // Caught by hand because EXPECT_THROW checks the type alone and would not show the path.
    try {
        (void)read_strings(list, root);
        FAIL() << "a number among strings must fail";
    } catch (const DecodeFailure& failure) {
        EXPECT_EQ(failure.error().path, "lines[2]");
    }
    // A null element is a failure and is not skipped, since dropping it would shift the elements
    // after it.
    EXPECT_THROW((void)read_strings(Json::parse(R"(["a", null])"), root), DecodeFailure);
    EXPECT_TRUE(read_strings(Json::array(), root).empty());
}

}  // namespace
}  // namespace tembrix::app_ui
