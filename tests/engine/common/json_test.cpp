/*
 * Pins down the JSON layer in both directions: which texts the strict parsers accept or refuse,
 * and the exact bytes the writer puts out for numbers, strings and whole documents. Most tests run
 * a table of inputs through the call under test and compare whole strings, so a change of spacing,
 * escaping or exponent style shows up as a failure. The tests share no state and can run in any
 * order. Where two calls must agree, such as the two parsers or `quote` and `write`, the same
 * input goes through both.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/json_depth.hpp"

namespace tembrix::json {
namespace {

TEST(JsonParseStrict, RejectsDuplicateKeysAndTrailingText) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Both parsers get every text, so keeping order and sorting may differ only in the result, not
    // in what is accepted. A key counts as duplicate only within its own object:
    // `{"a":{"b":1},"b":2}` passes, while a second `a` after the nested object has closed fails,
    // so the outer object's keys must survive the inner one.
    for (const Case& c : {
             Case{R"({"a":1,"b":2})", true},
             Case{R"({"a":1,"a":1})", false},
             Case{R"({"a":{"x":1,"x":2}})", false},
             Case{R"([{"x":1},{"x":2}])", true},          // the same key in sibling objects
             Case{R"({"x":{"x":1}})", true},              // and in a nested object
             Case{R"({"a":{"b":1},"b":2})", true},
             Case{R"({"a":{"b":1},"a":2})", false},       // after a nested object closed
             Case{"{} \n\t", true},
             Case{" \r\n\t{}", true},
             Case{"\xEF\xBB\xBF{}", false},                // a byte order mark is no white space
             Case{" \xEF\xBB\xBF{}", false},
             Case{"{} x", false},
             Case{"{}{}", false},
             Case{"[1] ,", false},
             Case{"", false},
             Case{R"({"a":1)", false},
         }) {
        EXPECT_EQ(parse_strict(c.text).has_value(), c.ok) << c.text;
        EXPECT_EQ(parse_strict_sorted(c.text).has_value(), c.ok) << c.text;
    }
    // The error has to name the repeated key; only that substring is checked here, not the full
    // wording.
    const auto duplicate = parse_strict(R"({"name":1,"name":2})");
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().to_string().find("name"), std::string::npos);
}

// Documents from outside nest 128 levels at most, so nothing that walks them can run out of
// stack; the configuration, whose unknown members are ignored whatever they hold, takes any depth.
TEST(JsonParseStrict, BoundsTheDepthOfWhatOthersWrite) {
    // `nested(2)` gives `[[]]`: the innermost empty array counts as a level too.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_strict(nested(128)));
    // The object around the arrays uses up one level, so 1 + 127 is exactly the bound of 128. The
    // same object around 128 arrays makes 129 and is refused below.
    EXPECT_TRUE(parse_strict_sorted("{\"a\":" + nested(127) + "}"));
    // Two texts lie one level past the bound, one of them through an object. The one with 100,000
    // levels also shows that the refusal comes before deep input can exhaust the stack.
    for (const std::string& text : {nested(129), "{\"a\":" + nested(128) + "}", nested(100'000)}) {
        const auto parsed = parse_strict(text);
        ASSERT_FALSE(parsed) << text.size();
        EXPECT_EQ(parsed.error().to_string(), "JSON nested deeper than 128 levels");
        EXPECT_FALSE(parse_strict_sorted(text));
    }
    // Only members of the outermost object are chosen by this predicate; here `k` is the one kept.
    const auto known = [](std::string_view name) { return name == "k"; };
    // Parsing has to get past the 100,000 levels of `unknown` and still pick up `k` after it, so
    // skipping a member cannot recurse once per level.
    const auto deep = parse_strict_members("{\"unknown\":" + nested(100'000) + ",\"k\":[1],\"u\":{\"a\":{}}}", known);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->at("k"), Ordered::array({1}));
    // A known member is held to the bound, and duplicates are refused inside dropped members too.
    EXPECT_FALSE(parse_strict_members("{\"k\":" + nested(200) + "}", known));
    // `u` is dropped from the result, yet its repeated `a` still fails the whole parse.
    const auto twice = parse_strict_members(R"({"u":{"a":1,"a":2},"k":1})", known);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().to_string(), "duplicate field `a`");
    EXPECT_TRUE(parse_strict_members(R"({"u":{"a":1},"a":2,"k":{"a":3}})", known)) << "each object has its own keys";
}

// Members arrive as `b`, `a`: the first parser must hand them back in that order, the second by
// key. Compact output makes the order visible as plain text.
TEST(JsonParseStrict, KeepsMemberOrderOrSortsIt) {
    const auto ordered = parse_strict(R"({"b":1,"a":2})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(write(*ordered, Layout::Compact), R"({"b":1,"a":2})");
    const auto sorted = parse_strict_sorted(R"({"b":1,"a":2})");
    ASSERT_TRUE(sorted);
    EXPECT_EQ(write(*sorted, Layout::Compact), R"({"a":2,"b":1})");
}

// Plain notation runs from 0.00001 up to 1e15, and `.0` is added to whole values so that they
// still read as floats. 1e-6 and 1e16 already take an exponent, which carries a plus sign when
// positive and needs no added fraction: `1e+16`.
TEST(JsonFormatFloat, ShortestRoundTripWithAFractionPart) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {
             Case{0.25, "0.25"},
             Case{0.00001, "0.00001"},
             Case{12.5, "12.5"},
             Case{1.0, "1.0"},
             Case{100.0, "100.0"},
             Case{1e-7, "1e-7"},
             Case{1e-6, "1e-6"},
             Case{0.000015, "0.000015"},
             Case{1.2345e15, "1234500000000000.0"},
             Case{1.5e-7, "1.5e-7"},
             Case{1e16, "1e+16"},
             Case{1e15, "1000000000000000.0"},
             Case{-0.0, "-0.0"},
             Case{0.0, "0.0"},
             Case{-2.5, "-2.5"},
             Case{0.1, "0.1"},
             Case{1.0 / 3.0, "0.3333333333333333"},
             Case{123456.789, "123456.789"},
             Case{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
             Case{std::numeric_limits<double>::denorm_min(), "5e-324"},
         }) {
        // The text comparison is what guards the sign of zero: -0.0 and 0.0 compare equal as
        // doubles, so the read-back check below could not tell them apart.
        EXPECT_EQ(format_float(c.value), c.text) << c.text;
        // What is written reads back as the same double.
        EXPECT_EQ(std::strtod(format_float(c.value).c_str(), nullptr), c.value) << c.text;
    }
    // JSON has no number for these values, so they become `null` and stay out of the round-trip
    // table, which they could not pass.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(format_float(bad), "null");
        EXPECT_EQ(write(Ordered(bad), Layout::Compact), "null");
    }
}

TEST(JsonQuote, EscapesOnlyWhatJsonNeeds) {
    struct Case {
        // A `std::string` rather than a C string, because one case holds a NUL byte and is built
        // with an explicit length of 3.
        std::string raw;
        std::string quoted;
    };
    for (const Case& c : {
             Case{"plain", "\"plain\""},
             Case{"q\"b\\", "\"q\\\"b\\\\\""},
             Case{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
             Case{std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
             Case{"\x1b[0m", "\"\\u001b[0m\""},
             Case{"a/b", "\"a/b\""},
             Case{"\x7f", "\"\x7f\""},
             Case{"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
             // Invalid UTF-8 is repaired, never written through.
             Case{"a\xFFz", "\"a\xEF\xBF\xBDz\""},
             Case{"\xE2\x82", "\"\xEF\xBF\xBD\""},
         }) {
        EXPECT_EQ(quote(c.raw), c.quoted);
        // A string written as a document must match `quote` byte for byte.
        EXPECT_EQ(write(Ordered(c.raw), Layout::Compact), c.quoted);
    }
}

TEST(JsonWrite, IndentedAndCompactLayouts) {
    Ordered value = Ordered::object();
    value["name"] = "x";
    value["list"] = Ordered::array({1, "two", nullptr});
    value["empty_list"] = Ordered::array();
    value["empty_object"] = Ordered::object();
    // A bool, a float, an unsigned and a negative integer together: only the float may gain a
    // fraction, so `3U` is written as `3`, not `3.0`.
    value["nested"] = Ordered::object({{"flag", true}, {"ratio", 0.5}, {"count", 3U}, {"delta", -4}});
    value["rows"] = Ordered::array({Ordered::object({{"k", 1}})});

    // Empty containers stay on one line, members keep the order in which they were added, and no
    // newline follows the last brace.
    EXPECT_EQ(write(value, Layout::Indented),
              "{\n"
              "  \"name\": \"x\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    \"two\",\n"
              "    null\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_object\": {},\n"
              "  \"nested\": {\n"
              "    \"flag\": true,\n"
              "    \"ratio\": 0.5,\n"
              "    \"count\": 3,\n"
              "    \"delta\": -4\n"
              "  },\n"
              "  \"rows\": [\n"
              "    {\n"
              "      \"k\": 1\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(write(value, Layout::Compact),
              R"({"name":"x","list":[1,"two",null],"empty_list":[],"empty_object":{},)"
              R"("nested":{"flag":true,"ratio":0.5,"count":3,"delta":-4},"rows":[{"k":1}]})");
    EXPECT_EQ(write(Ordered::array(), Layout::Indented), "[]");
}

// Keys need the same repair as values: the byte 0xFF goes in as part of the key and U+FFFD comes
// out.
TEST(JsonWrite, InvalidUtf8InKeysIsRepaired) {
    Ordered value = Ordered::object();
    value["k\xFF"] = 1;
    EXPECT_EQ(write(value, Layout::Compact), "{\"k\xEF\xBF\xBD\":1}");
}

}  // namespace
}  // namespace tembrix::json
