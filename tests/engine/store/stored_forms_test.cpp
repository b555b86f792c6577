/*
 * Pins the exact text that stored enums, tag lists, string lists and identifiers are written as,
 * and which texts their readers take back. Literal expectations stand beside the round trips,
 * because a round trip alone still passes when writer and reader change together. A reader answers
 * text it cannot accept with nullopt, so the tables of refused input matter as much as the
 * accepted ones. The tests share no state and open no database, so their order is free.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/stored_forms.hpp"
#include "store/uuid.hpp"

namespace tembrix {
namespace {

// Every variant of every stored enum is written as its quoted name and read back as itself.
TEST(StoredForms, EveryEnumVariantRoundTripsThroughItsJsonText) {
    // The index serves both as the enumerator's value and as its place in the name table, so
    // enumerators must count up from 0 in table order. The table's size bounds the loop, so an
    // enumerator that has no name there is not reached.
    for (std::size_t i = 0; i < kVerdictNames.size(); ++i) {
        const auto v = static_cast<Verdict>(i);
        EXPECT_EQ(enum_to_json(v), "\"" + std::string(kVerdictNames[i]) + "\"");
        EXPECT_EQ(parse_verdict_json(enum_to_json(v)), v);
        EXPECT_EQ(verdict_from_name(kVerdictNames[i]), v);
    }
    // Checked by round trip only, so a changed spelling would pass here as long as the reader
    // accepts it too.
    for (std::size_t i = 0; i < kConfidenceNames.size(); ++i) {
        const auto v = static_cast<Confidence>(i);
        EXPECT_EQ(parse_confidence_json(enum_to_json(v)), v);
    }
    for (std::size_t i = 0; i < kActionKindNames.size(); ++i) {
        const auto v = static_cast<ActionKind>(i);
        EXPECT_EQ(enum_to_json(v), "\"" + std::string(kActionKindNames[i]) + "\"");
        EXPECT_EQ(parse_action_kind(enum_to_json(v)), v);
        EXPECT_EQ(action_kind_from_name(kActionKindNames[i]), v);
    }
    for (std::size_t i = 0; i < kArtifactTierNames.size(); ++i) {
        const auto v = static_cast<ArtifactTier>(i);
        EXPECT_EQ(parse_artifact_tier_json(enum_to_json(v)), v);
    }
    for (std::size_t i = 0; i < kArtifactOriginNames.size(); ++i) {
        const auto v = static_cast<ArtifactOrigin>(i);
        EXPECT_EQ(parse_artifact_origin_json(enum_to_json(v)), v);
    }
    for (std::size_t i = 0; i < kSessionStatusNames.size(); ++i) {
        const auto v = static_cast<SessionStatus>(i);
        EXPECT_EQ(parse_session_status_json(enum_to_json(v)), v);
    }
    // One list holding every named tag also checks that order and count survive.
    std::vector<Tag> all_tags;
    for (std::size_t i = 0; i < kTagNames.size(); ++i) all_tags.push_back(static_cast<Tag>(i));
    EXPECT_EQ(parse_tag_list_json(tag_list_to_json(all_tags)), all_tags);
    for (std::size_t i = 0; i < kPressureLevelWords.size(); ++i) {
        const auto level = static_cast<PressureLevel>(i);
        EXPECT_EQ(parse_pressure_level(std::string(pressure_level_word(level))), level);
    }
}

TEST(StoredForms, WritersProduceTheExactCompactText) {
    EXPECT_EQ(enum_to_json(Verdict::LeakSuspect), "\"LeakSuspect\"");
    EXPECT_EQ(enum_to_json(ActionKind::Ignore24h), "\"Ignore24h\"");
    EXPECT_EQ(pressure_level_word(PressureLevel::Emergency), "emergency");
    EXPECT_EQ(tag_list_to_json({}), "[]");
    EXPECT_EQ(tag_list_to_json({Tag::CacheBloat, Tag::GpuHeavy}), "[\"CacheBloat\",\"GpuHeavy\"]");
    EXPECT_EQ(string_list_to_json({}), "[]");
    // Quotes, backslashes and control characters are escaped, the newline by its short form and
    // byte 1 as a four-digit escape. The slash and the two UTF-8 bytes of the accented letter go
    // out unchanged.
    EXPECT_EQ(string_list_to_json({"a \"b\"", "c\\d", "line\nbreak\x01", "caf\xc3\xa9/x"}),
              "[\"a \\\"b\\\"\",\"c\\\\d\",\"line\\nbreak\\u0001\",\"caf\xc3\xa9/x\"]");
}

TEST(StoredForms, StringListsRoundTripAndRejectAnythingButAnArrayOfStrings) {
    // Spaces, a tab and an empty last element would be lost or split if the list were ever stored
    // as words joined by a separator.
    const std::vector<std::string> words{"npm", "run", "dev --port=3000", "caf\xc3\xa9", "tab\there", ""};
    EXPECT_EQ(parse_string_list_json(string_list_to_json(words)), words);
    // An empty array is a valid list with no elements, which callers can tell apart from the
    // nullopt given for unreadable text.
    EXPECT_EQ(parse_string_list_json("[]"), std::vector<std::string>{});
    // A damaged row nested without bound is unreadable, like any other damaged row.
    EXPECT_FALSE(parse_string_list_json(std::string(100'000, '[') + std::string(100'000, ']')));
    EXPECT_EQ(parse_string_list_json(" [ \"a\" , \"\\u00e9\" ]\n"), (std::vector<std::string>{"a", "\xc3\xa9"}));

    // One wrong element spoils the whole list: an array of "a" and 1 yields nullopt, not a list
    // holding just "a".
    for (const char* bad : {"", "[", "[\"a\",]", "[\"a\", 1]", "[null]", "{\"a\":1}", "\"a\"", "[\"a\"] x", "[[\"a\"]]"}) {
        EXPECT_EQ(parse_string_list_json(bad), std::nullopt) << bad;
    }
}

struct VerdictCase {
    const char* text;
    std::optional<Verdict> expected;
};

TEST(StoredForms, JsonEnumReaderAcceptsOnlyTheQuotedNameAndTheObjectForm) {
    // The object form must have exactly one member, and its value must be null. The repeated key
    // is listed because a parser that keeps only the last duplicate would reduce it to one valid
    // member.
    const VerdictCase cases[] = {
        {"\"Watch\"", Verdict::Watch},
        {" \"Watch\" ", Verdict::Watch},
        {"\t\r\n\"Watch\"\n", Verdict::Watch},
        {"{\"Watch\":null}", Verdict::Watch},
        {" { \"Watch\" : null } ", Verdict::Watch},
        {"\"\\u0057atch\"", Verdict::Watch},  // escapes are decoded before the name is compared
        {"Watch", std::nullopt},               // bare name
        {"\"watch\"", std::nullopt},           // wrong case
        {"\"leaksuspect\"", std::nullopt},
        {"\"Watch \"", std::nullopt},          // space inside the quotes
        {"\"Watch\" x", std::nullopt},         // trailing text
        {"\"Watch\"\"Normal\"", std::nullopt},
        {"{\"Watch\":1}", std::nullopt},
        {"{\"Watch\":null,\"Normal\":null}", std::nullopt},
        {"{\"Watch\":null,\"Watch\":null}", std::nullopt},
        {"{}", std::nullopt},
        {"[\"Watch\"]", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"\"", std::nullopt},
        {"\"Unknown\"", std::nullopt},
        {"\xEF\xBB\xBF\"Watch\"", std::nullopt},  // a byte order mark is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(parse_verdict_json(c.text), c.expected) << c.text;

    // The name readers take the bare name only.
    EXPECT_EQ(verdict_from_name("Watch"), Verdict::Watch);
    // No JSON is decoded and nothing is trimmed here, so quotes or a leading space count as part
    // of the name and make it differ.
    EXPECT_EQ(verdict_from_name("\"Watch\""), std::nullopt);
    EXPECT_EQ(verdict_from_name("watch"), std::nullopt);
    EXPECT_EQ(verdict_from_name(" Watch"), std::nullopt);
    EXPECT_EQ(action_kind_from_name("TerminateGently"), ActionKind::TerminateGently);
    EXPECT_EQ(action_kind_from_name("terminategently"), std::nullopt);
    // A name outside the table gives nullopt instead of falling back to some default enumerator.
    EXPECT_EQ(parse_action_kind("Unknown"), std::nullopt);
    EXPECT_EQ(parse_session_status_json("Running"), std::nullopt);
    EXPECT_EQ(parse_artifact_tier_json("FullHistoryProbe"), std::nullopt);
}

TEST(StoredForms, TagListFailsWholeOnOneBadElement) {
    EXPECT_EQ(parse_tag_list_json("[]"), std::vector<Tag>{});
    // Each element may take either form the enum reader knows, and both may occur in one list.
    EXPECT_EQ(parse_tag_list_json(" [ \"CacheBloat\" , {\"HiddenHog\":null} ] "),
              (std::vector<Tag>{Tag::CacheBloat, Tag::HiddenHog}));
    // The good first tag is dropped with the bad second one, so a caller never gets a shortened
    // list that looks complete.
    EXPECT_EQ(parse_tag_list_json("[\"CacheBloat\",\"NotATag\"]"), std::nullopt);
    EXPECT_EQ(parse_tag_list_json("[\"CacheBloat\",]"), std::nullopt);
    EXPECT_EQ(parse_tag_list_json("\"CacheBloat\""), std::nullopt);
    EXPECT_EQ(parse_tag_list_json("[CacheBloat]"), std::nullopt);
}

// A text of nullopt stands for a value that is absent altogether, which must read as no level,
// just like an empty string.
struct PressureCase {
    std::optional<std::string> text;
    std::optional<PressureLevel> expected;
};

TEST(StoredForms, PressureLevelReaderTakesBareQuotedAndCapitalisedWords) {
    // Outer white space goes first, then the quotes, even doubled ones, and what remains must be
    // the lower-case or capitalised word. The doubly quoted "emergency" thus passes, while a space
    // inside the quotes is left over and fails the match.
    const PressureCase cases[] = {
        {std::nullopt, std::nullopt},
        {"normal", PressureLevel::Normal},
        {"Elevated", PressureLevel::Elevated},
        {"\"High\"", PressureLevel::High},
        {" \"\"emergency\"\" ", PressureLevel::Emergency},
        {"\u00a0high\u3000", PressureLevel::High},  // Unicode white space is trimmed too
        {"HIGH", std::nullopt},
        {"\"\"", std::nullopt},
        {"", std::nullopt},
        {"hi gh", std::nullopt},
        {"\" high\"", std::nullopt},  // quotes come off after the white space, not before
    };
    // The fallback text lets a failure in the row without a value still print something.
    for (const auto& c : cases) EXPECT_EQ(parse_pressure_level(c.text), c.expected) << c.text.value_or("<null>");
}

TEST(Uuid, ParsesTheFourTextFormsAndWritesLowerCaseHyphenated) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        const auto parsed = Uuid::parse(text);
        // Must stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->to_string(), canonical) << text;
    }
    // Braces and the URN prefix are accepted only around the hyphenated form, and surrounding
    // white space is not trimmed.
    for (const char* bad : {"", "unknown", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247_bb680e5fe0c8",
                            "67e55044x10b1-426f-9247-bb680e5fe0c8", "{67e5504410b1426f9247bb680e5fe0c8}",
                            "g7e5504410b1426f9247bb680e5fe0c8", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
                            " 67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
    }
    const Uuid a = Uuid::new_v4();
    const Uuid b = Uuid::new_v4();
    EXPECT_NE(a, b);
    // Eight digits, a hyphen, four digits and another hyphen fill positions 0 to 13, so position
    // 14 is the first digit of the third group.
    EXPECT_EQ(a.to_string()[14], '4');  // version 4
    EXPECT_EQ(Uuid::parse(a.to_string()), a);
}

}  // namespace
}  // namespace tembrix
