#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "contract/enums.hpp"

namespace tembrix::contract {
namespace {

// Every word reads back as the value it was written from, for every enumeration.
template <ContractEnum E>
void expect_words_round_trip() {
    SCOPED_TRACE(std::string(EnumWords<E>::type));
    for (const E value : all_cases<E>()) {
        EXPECT_EQ(from_string<E>(to_string(value)), value) << to_string(value);
    }
}

TEST(EnumWords, EveryWordReadsBackAsItsValue) {
    expect_words_round_trip<SnapshotTone>();
    expect_words_round_trip<FindingSeverity>();
    expect_words_round_trip<FindingVerdict>();
    expect_words_round_trip<IncidentStage>();
    expect_words_round_trip<ActionStyle>();
    expect_words_round_trip<TimelineTone>();
    expect_words_round_trip<IncidentConfidenceTone>();
    expect_words_round_trip<ReliefUrgencyTone>();
    expect_words_round_trip<SettingsStorageMode>();
    expect_words_round_trip<ActionFeedbackKind>();
    expect_words_round_trip<ReplyKind>();
}

TEST(EnumWords, OnlyTheExactWordMatches) {
    // Near misses the other side might write: other letter case, the other spelling convention,
    // white space, the empty word.
    for (const std::string_view word : {"Watch", "WATCH", " watch", "watch ", ""}) {
        EXPECT_FALSE(from_string<SnapshotTone>(word).has_value()) << '"' << word << '"';
    }
    EXPECT_FALSE(from_string<SettingsStorageMode>("deepInvestigation").has_value());
    EXPECT_FALSE(from_string<IncidentStage>("strong_signal").has_value());
    EXPECT_EQ(from_string<SettingsStorageMode>("deep_investigation"), SettingsStorageMode::DeepInvestigation);
}

TEST(EnumWords, ValueOutsideTheTableTakesTheLastWord) {
    // Only a cast can make such a value; it must not read past the table.
    EXPECT_EQ(to_string(static_cast<SnapshotTone>(200)), "critical");
    EXPECT_EQ(to_string(static_cast<ActionStyle>(4)), "secondary");
}

}  // namespace
}  // namespace tembrix::contract
