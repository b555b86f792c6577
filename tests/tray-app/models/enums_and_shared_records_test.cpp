// Enumeration words and the two shared records, the action button and the metric pair.
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {
namespace {

// Collects the words in the order all_cases yields them, so one comparison by the caller pins
// spelling, order and number of cases together. The checks inside are non-fatal: a word that does
// not read back is reported, and the list is still completed for the caller to compare.
template <ContractEnum E>
std::vector<std::string> words_of_all_cases() {
    std::vector<std::string> out;
    for (const E value : all_cases<E>()) {
        out.emplace_back(to_string(value));
        // Every word reads back as its own case, through the string form and through JSON.
        EXPECT_EQ(from_string<E>(to_string(value)), value);
        // The template keyword is needed because the type of write_enum(value) depends on E.
        // Taking the word out as a std::string and wrapping it again gives read_enum a plain Json
        // value.
        EXPECT_EQ(read_enum<E>(Json(write_enum(value).template get<std::string>()), Path()), value);
    }
    return out;
}

using Words = std::vector<std::string>;

TEST(Enumerations, WordsInDeclarationOrder) {
    // The parentheses around Words{...} keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(words_of_all_cases<SnapshotTone>(), (Words{"allClear", "watch", "suspect", "critical"}));
    EXPECT_EQ(words_of_all_cases<FindingSeverity>(), (Words{"allClear", "watch", "suspect", "critical"}));
    EXPECT_EQ(words_of_all_cases<FindingVerdict>(), (Words{"normal", "watch", "suspect", "probable", "criticalRunaway"}));
    EXPECT_EQ(words_of_all_cases<IncidentStage>(),
              (Words{"normal", "watch", "suspicious", "strongSignal", "evidenceRunning", "evidenceCaptured", "actionTaken"}));
    EXPECT_EQ(words_of_all_cases<ActionStyle>(), (Words{"primary", "warning", "destructive", "secondary"}));
    EXPECT_EQ(words_of_all_cases<TimelineTone>(), (Words{"neutral", "watch", "evidence", "action", "outcome"}));
    EXPECT_EQ(words_of_all_cases<IncidentConfidenceTone>(), (Words{"neutral", "watch", "strong", "evidence", "outcome"}));
    EXPECT_EQ(words_of_all_cases<ReliefUrgencyTone>(), (Words{"advisory", "actNow", "critical"}));
    // This list has the one word written with an underscore; the other compound words here, such
    // as allClear and actNow, are in camel case. A rule that derived words from case names would
    // get this one wrong.
    EXPECT_EQ(words_of_all_cases<SettingsStorageMode>(), (Words{"low", "balanced", "deep_investigation"}));
    EXPECT_EQ(words_of_all_cases<ActionFeedbackKind>(), (Words{"success", "warning", "error"}));
}

TEST(Enumerations, OrderedListsOfVerdictsAndStorageModes) {
    EXPECT_EQ(all_finding_verdicts(),
              (std::array{FindingVerdict::Normal, FindingVerdict::Watch, FindingVerdict::Suspect, FindingVerdict::Probable,
                          FindingVerdict::CriticalRunaway}));
    EXPECT_EQ(all_storage_modes(), (std::array{SettingsStorageMode::Low, SettingsStorageMode::Balanced,
                                               SettingsStorageMode::DeepInvestigation}));
    // The identity of a storage mode is its written word, not the name of the enumerator.
    EXPECT_EQ(list_identity(SettingsStorageMode::DeepInvestigation), "deep_investigation");
}

TEST(Enumerations, OnlyTheExactWordReads) {
    EXPECT_EQ(from_string<SettingsStorageMode>("deep_investigation"), SettingsStorageMode::DeepInvestigation);
    // The samples cover camel case, other capitals, a space on either side and the empty string,
    // so the reader neither folds case, nor trims, nor falls back to a default.
    for (const char* word : {"deepInvestigation", "Deep_investigation", "DEEP_INVESTIGATION", " low", "low ", ""}) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(from_string<SettingsStorageMode>(word).has_value());
    }
    EXPECT_FALSE(from_string<SnapshotTone>("Watch").has_value());
    // "normal" is a word of FindingVerdict and of IncidentStage, yet it does not read here: each
    // enumeration accepts its own words.
    EXPECT_FALSE(from_string<ReliefUrgencyTone>("normal").has_value());

    try {
        (void)read_enum<SnapshotTone>(Json("Watch"), Path("globalTone"));
        FAIL() << "a mis-cased word must fail";
    } catch (const DecodeFailure& failure) {
        // The whole message is compared: path, type name, quoted word and the accepted words in
        // declaration order. A new SnapshotTone case therefore changes this text too.
        EXPECT_EQ(failure.error().to_string(),
                  "globalTone: unknown SnapshotTone \"Watch\" (expected one of: allClear, watch, suspect, critical)");
    }
    // A number is not taken as a position in the list: 2 does not become suspect, the third word.
    // Null fails in the same way instead of counting as missing.
    EXPECT_THROW((void)read_enum<SnapshotTone>(Json(2), Path()), DecodeFailure);
    EXPECT_THROW((void)read_enum<SnapshotTone>(Json(nullptr), Path()), DecodeFailure);
}

TEST(Enumerations, AHugeUnknownWordIsQuotedShortInTheMessage) {
    // 1 << 20 makes a word of 1,048,576 characters.
    const std::string word(1 << 20, 'x');
    try {
        (void)read_enum<ActionStyle>(Json(word), Path("style"));
        FAIL() << "an unknown word must fail";
    } catch (const DecodeFailure& failure) {
        // The limit covers the whole message, expected words included, so the offending word can
        // be quoted only in part.
        EXPECT_LT(failure.error().message.size(), 200U);
    }
}

TEST(Enumerations, HashByCase) {
    // Three values go in and two stay, because the repeated Watch hashes and compares equal to the
    // first.
    const std::unordered_set<FindingSeverity> seen{FindingSeverity::Watch, FindingSeverity::Watch, FindingSeverity::Critical};
    EXPECT_EQ(seen.size(), 2U);
}

TEST(ActionDescriptor, ReadsStrictlyAndWritesInMemberOrder) {
    // Empty strings are valid for label and targetKey, and the unknown member "extra" is skipped
    // without an error.
    const Json good = Json::parse(R"({"id":"select_detail","label":"","style":"primary","targetKey":"","extra":1})");
    const auto action = read_action_descriptor(good, Path());
    EXPECT_EQ(action, (ActionDescriptor{"select_detail", "", ActionStyle::Primary, ""}));
    // Comparing text pins the order of the members, and shows that neither "extra" nor an unset
    // instance is written.
    EXPECT_EQ(write_compact(write_json(action)), R"({"id":"select_detail","label":"","style":"primary","targetKey":""})");
    // The key joins the id and the target key with "::"; label and style have no part in it.
    EXPECT_EQ(pending_action_key(ActionDescriptor{"restart", "Restart", ActionStyle::Warning, "app:x"}), "restart::app:x");

    struct Case {
        const char* text;
        const char* path;
    };
    // In order: a missing member, a null, a mis-cased word, a wrong type, and an array in place of
    // the object. The last one has an empty path because the fault lies in the root value itself.
    const Case failures[] = {
        {R"({"id":"a","label":"b","style":"primary"})", "targetKey"},
        {R"({"id":"a","label":"b","style":"primary","targetKey":null})", "targetKey"},
        {R"({"id":"a","label":"b","style":"Primary","targetKey":"k"})", "style"},
        {R"({"id":1,"label":"b","style":"primary","targetKey":"k"})", "id"},
        {R"(["a","b","primary","k"])", ""},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.text);
        try {
            (void)read_action_descriptor(Json::parse(c.text), Path());
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "expected a decoding failure";
        } catch (const DecodeFailure& failure) {
            EXPECT_EQ(failure.error().path, c.path);
        }
    }
}

// A button that ends or relaunches a program names the process it was drawn for; the member is
// written only when set, so that every other button reads and writes as before.
TEST(ActionDescriptor, TheInstanceReadsAndWritesOnlyWhenSet) {
    // The text is compact and in the writer's member order because it also serves as the expected
    // output further down.
    const char* good =
        R"({"id":"recover","label":"Recover","style":"primary","targetKey":"k","instance":{"pid":4242,"startTimeUs":1765950000123456}})";
    const auto action = read_action_descriptor(Json::parse(good), Path());
    ASSERT_TRUE(action.instance.has_value());
    // The start time is far above the 32-bit range, so this also shows that it is held without
    // being cut.
    EXPECT_EQ(*action.instance, (ActionInstance{.pid = 4242, .start_time_us = 1765950000123456}));
    EXPECT_EQ(write_compact(write_json(action)), good);
    // Unlike the four required members, instance may be null, which reads the same as leaving it
    // out.
    EXPECT_EQ(read_action_descriptor(Json::parse(R"({"id":"a","label":"b","style":"primary","targetKey":"k","instance":null})"),
                                     Path())
                  .instance,
              std::nullopt);

    struct Case {
        const char* instance;
        const char* path;
    };
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number holds; it must
    // fail and not wrap round to 0. Once an instance is given, both of its members are required.
    const Case failures[] = {
        {R"({"pid":1})", "instance.startTimeUs"},
        {R"({"pid":4294967296,"startTimeUs":1})", "instance.pid"},
        {R"({"pid":"1","startTimeUs":1})", "instance.pid"},
        {R"([1,2])", "instance"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.instance);
        // The fragment becomes the value of "instance" and the last brace closes the button, which
        // is why the expected paths start at "instance".
        const auto text = std::string(R"({"id":"a","label":"b","style":"primary","targetKey":"k","instance":)") +
                          c.instance + "}";
        try {
            (void)read_action_descriptor(Json::parse(text), Path());
            ADD_FAILURE() << "expected a decoding failure";
        } catch (const DecodeFailure& failure) {
            EXPECT_EQ(failure.error().path, c.path);
        }
    }
}

TEST(ActionDescriptor, IdentityIsTheIdAndEqualityAllMembers) {
    const ActionDescriptor a{"restart", "Restart", ActionStyle::Warning, "k1"};
    const ActionDescriptor b{"restart", "Restart now", ActionStyle::Destructive, "k2"};
    // Label, style and target differ while the identity stays the same, so a changed button can be
    // told only by comparing the whole record.
    EXPECT_EQ(list_identity(a), list_identity(b));
    EXPECT_NE(a, b);
}

TEST(DiagnosticMetric, TwoRequiredStrings) {
    // Empty strings count as present, and an unknown member is ignored even when it is null.
    EXPECT_EQ(read_diagnostic_metric(Json::parse(R"({"label":"","value":"","x":null})"), Path()), (DiagnosticMetric{"", ""}));
    EXPECT_THROW((void)read_diagnostic_metric(Json::parse(R"({"label":"a"})"), Path()), DecodeFailure);
    EXPECT_THROW((void)read_diagnostic_metric(Json::parse(R"({"label":"a","value":null})"), Path()), DecodeFailure);
    // The value is not part of the identity, so a metric keeps its identity while its number
    // changes.
    EXPECT_EQ(list_identity(DiagnosticMetric{"Rate", "1"}), list_identity(DiagnosticMetric{"Rate", "2"}));
}

}  // namespace
}  // namespace tembrix::app_ui
