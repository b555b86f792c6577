/*
 * Pins down the text format of the tooltip catalog through a table of inputs, then checks the
 * catalog that ships with the app. Each row is parsed and the whole result compared with the
 * expected entries, so an extra entry fails as surely as a missing one. Rows mostly build on one
 * complete section body and vary a single detail around it.
 */
#include "app/verdict_tooltips.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tembrix::app_ui {
namespace {

// The defaults equal the values in watch_body, so a row has to name only the id and the title it
// expects.
VerdictTooltip tip(std::string id, std::string title, std::string meaning = "m", std::string wrong = "w",
                   std::string posture = "p") {
    return {std::move(id), std::move(title), std::move(meaning), std::move(wrong), std::move(posture)};
}

// The name becomes part of the gtest test name, so it must be unique and hold no spaces or
// punctuation.
struct ParseCase {
    std::string name;
    std::string text;
    std::vector<VerdictTooltip> expected;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTheExpectedEntries) {
    const auto& c = GetParam();
    VerdictTooltipCatalog expected;
    for (const auto& each : c.expected) expected.tooltips.emplace(each.id, each);
    const auto catalog = VerdictTooltipCatalog::parse(c.text);
    EXPECT_EQ(catalog, expected);
    // Whatever the parser does, the map key and the id inside the entry have to stay the same
    // text.
    for (const auto& [key, entry] : catalog.tooltips) EXPECT_EQ(key, entry.id);
}

// Ends with a newline so that rows can append further lines: "title=A", this body and "title=B"
// give the title A, then T, then B, and the last one wins.
const std::string watch_body = "title=T\nmeaning=m\nwrong=w\nposture=p\n";

// A section yields an entry only when title, meaning, wrong and posture are all present, though a
// value may be empty. Completeness is decided before replacement: a second [watch] without posture
// leaves the first in place, while a complete one replaces it. Values are trimmed around the first
// "=", but the id between the brackets is kept as written, blanks included.
INSTANTIATE_TEST_SUITE_P(
    Catalog, ParseTable,
    ::testing::Values(
        ParseCase{"Empty", "", {}},
        ParseCase{"BlankLinesOnly", "\n  \n\t\r\n\u2028", {}},
        ParseCase{"OneSection", "[watch]\n" + watch_body, {tip("watch", "T")}},
        ParseCase{"KeysBeforeFirstHeaderCountForNothing",
                  "title=A\nmeaning=m\nwrong=w\nposture=p\n[watch]\ntitle=T\n",
                  {}},
        ParseCase{"IncompleteSectionDropped", "[watch]\ntitle=T\nmeaning=m\nwrong=w\n", {}},
        ParseCase{"EarlierCompleteSectionKeptWhenLaterIncomplete",
                  "[watch]\n" + watch_body + "[watch]\ntitle=Later\nmeaning=m\nwrong=w\n",
                  {tip("watch", "T")}},
        ParseCase{"LaterCompleteSectionWins", "[watch]\n" + watch_body + "[watch]\ntitle=Later\nmeaning=m\nwrong=w\nposture=p",
                  {tip("watch", "Later")}},
        ParseCase{"LastValueOfRepeatedKeyWins", "[watch]\ntitle=A\n" + watch_body + "title=B", {tip("watch", "B")}},
        ParseCase{"EmptyValueAllowed", "[watch]\ntitle =\nmeaning=m\nwrong=w\nposture=p", {tip("watch", "")}},
        ParseCase{"ValueKeepsLaterEquals", "[watch]\ntitle = a = b\nmeaning=m\nwrong=w\nposture=p", {tip("watch", "a = b")}},
        ParseCase{"SpacesAndTabsAroundEqualsIgnored",
                  "[watch]\n \ttitle \t= T\u00A0\nmeaning\t=\tm\nwrong = w\nposture  =  p  ",
                  {tip("watch", "T")}},
        ParseCase{"KeysAreCaseSensitive", "[watch]\nTitle=T\nmeaning=m\nwrong=w\nposture=p", {}},
        ParseCase{"OtherKeysIgnored", "[watch]\nnote=x\n" + watch_body, {tip("watch", "T")}},
        ParseCase{"IdsAreCaseSensitive", "[Watch]\n" + watch_body, {tip("Watch", "T")}},
        ParseCase{"HeaderIdNotTrimmed", "[ watch ]\n" + watch_body, {tip(" watch ", "T")}},
        ParseCase{"EmptyHeaderIsAnId", "[]\n" + watch_body, {tip("", "T")}},
        ParseCase{"HeaderTestBeforeEquals", "[a=b]\n" + watch_body, {tip("a=b", "T")}},
        ParseCase{"IndentedHeader", "  [watch]  \n" + watch_body, {tip("watch", "T")}},
        ParseCase{"LinesWithoutEqualsIgnored", "[watch]\n# a remark\nnonsense\n" + watch_body, {tip("watch", "T")}},
        ParseCase{"CarriageReturnLineFeed",
                  "[watch]\r\ntitle=T\r\nmeaning=m\r\nwrong=w\r\nposture=p\r\n[suspect]\r\n" + watch_body,
                  {tip("watch", "T"), tip("suspect", "T")}},
        // Every one of these characters ends a line by itself.
        ParseCase{"EveryNewlineCharacterSeparates",
                  "[watch]\rtitle=T\vmeaning=m\fwrong=w\u0085posture=p\u2028[suspect]\u2029" + watch_body,
                  {tip("watch", "T"), tip("suspect", "T")}},
        // A line separator inside a value ends the value and starts a line without "=".
        ParseCase{"SeparatorInsideValueSplitsIt", "[watch]\n" + watch_body + "title=one\u2028two", {tip("watch", "one")}},
        ParseCase{"SectionOrderIrrelevant",
                  "[criticalRunaway]\n" + watch_body + "[watch]\n" + watch_body,
                  {tip("criticalRunaway", "T"), tip("watch", "T")}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(BundledCatalog, HoldsTheFourWarningVerdictsCompletely) {
    const auto& catalog = VerdictTooltipCatalog::bundled();
    // The addresses are compared: every call has to hand out the same object, not an equal copy.
    EXPECT_EQ(&catalog, &VerdictTooltipCatalog::bundled());
    // Together with the four lookups below, the exact size rules out any further id.
    ASSERT_EQ(catalog.tooltips.size(), 4U);
    for (const auto* id : {"watch", "suspect", "probable", "criticalRunaway"}) {
        const auto entry = catalog.tooltips.find(id);
        // An assertion rather than an expectation, because the lines below dereference the
        // iterator.
        ASSERT_NE(entry, catalog.tooltips.end()) << id;
        EXPECT_FALSE(entry->second.title.empty()) << id;
        EXPECT_FALSE(entry->second.meaning.empty()) << id;
        EXPECT_FALSE(entry->second.wrong.empty()) << id;
        EXPECT_FALSE(entry->second.posture.empty()) << id;
    }
}

}  // namespace
}  // namespace tembrix::app_ui
