// The enumerations the engine writes into the popover snapshot and its reply lines, and the app
// reads back. Each value
// travels as one exact, case-sensitive word; the tables below are the only place those words are
// written. Declaration order is also rank: a later tone is more urgent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tembrix::contract {

enum class SnapshotTone : std::uint8_t { AllClear, Watch, Suspect, Critical };
enum class FindingSeverity : std::uint8_t { AllClear, Watch, Suspect, Critical };
enum class FindingVerdict : std::uint8_t { Normal, Watch, Suspect, Probable, CriticalRunaway };
enum class IncidentStage : std::uint8_t {
    Normal,
    Watch,
    Suspicious,
    StrongSignal,
    EvidenceRunning,
    EvidenceCaptured,
    ActionTaken,
};
enum class ActionStyle : std::uint8_t { Primary, Warning, Destructive, Secondary };
enum class TimelineTone : std::uint8_t { Neutral, Watch, Evidence, Action, Outcome };
enum class IncidentConfidenceTone : std::uint8_t { Neutral, Watch, Strong, Evidence, Outcome };
enum class ReliefUrgencyTone : std::uint8_t { Advisory, ActNow, Critical };
enum class SettingsStorageMode : std::uint8_t { Low, Balanced, DeepInvestigation };
enum class ActionFeedbackKind : std::uint8_t { Success, Warning, Error };

// The words of each enumeration, indexed by value, and the type name that decoding errors quote.
template <typename E>
struct EnumWords;

template <>
struct EnumWords<SnapshotTone> {
    static constexpr std::string_view type = "SnapshotTone";
    static constexpr std::array<std::string_view, 4> words{"allClear", "watch", "suspect", "critical"};
};
template <>
struct EnumWords<FindingSeverity> {
    static constexpr std::string_view type = "FindingSeverity";
    static constexpr std::array<std::string_view, 4> words{"allClear", "watch", "suspect", "critical"};
};
template <>
struct EnumWords<FindingVerdict> {
    static constexpr std::string_view type = "FindingVerdict";
    static constexpr std::array<std::string_view, 5> words{"normal", "watch", "suspect", "probable", "criticalRunaway"};
};
template <>
struct EnumWords<IncidentStage> {
    static constexpr std::string_view type = "IncidentStage";
    static constexpr std::array<std::string_view, 7> words{
        "normal", "watch", "suspicious", "strongSignal", "evidenceRunning", "evidenceCaptured", "actionTaken"};
};
template <>
struct EnumWords<ActionStyle> {
    static constexpr std::string_view type = "ActionStyle";
    static constexpr std::array<std::string_view, 4> words{"primary", "warning", "destructive", "secondary"};
};
template <>
struct EnumWords<TimelineTone> {
    static constexpr std::string_view type = "TimelineTone";
    static constexpr std::array<std::string_view, 5> words{"neutral", "watch", "evidence", "action", "outcome"};
};
template <>
struct EnumWords<IncidentConfidenceTone> {
    static constexpr std::string_view type = "IncidentConfidenceTone";
    static constexpr std::array<std::string_view, 5> words{"neutral", "watch", "strong", "evidence", "outcome"};
};
template <>
struct EnumWords<ReliefUrgencyTone> {
    static constexpr std::string_view type = "ReliefUrgencyTone";
    static constexpr std::array<std::string_view, 3> words{"advisory", "actNow", "critical"};
};
template <>
struct EnumWords<SettingsStorageMode> {
    static constexpr std::string_view type = "SettingsStorageMode";
    // The one snake_case word of the contract.
    static constexpr std::array<std::string_view, 3> words{"low", "balanced", "deep_investigation"};
};
template <>
struct EnumWords<ActionFeedbackKind> {
    static constexpr std::string_view type = "ActionFeedbackKind";
    static constexpr std::array<std::string_view, 3> words{"success", "warning", "error"};
};

// The tag of a reply line, its first member "kind".
enum class ReplyKind : std::uint8_t { Snapshot, AdvancedHistory, Ack, Error };
template <>
struct EnumWords<ReplyKind> {
    static constexpr std::string_view type = "ReplyKind";
    static constexpr std::array<std::string_view, 4> words{"snapshot", "advancedHistory", "ack", "error"};
};

template <typename E>
concept ContractEnum = requires { EnumWords<E>::words; };

// The word of a value. A value outside the table (only reachable by a cast) takes the last word
// rather than reading past the table.
template <ContractEnum E>
[[nodiscard]] constexpr std::string_view to_string(E value) {
    const auto& words = EnumWords<E>::words;
    const auto index = static_cast<std::size_t>(value);
    return words[index < words.size() ? index : words.size() - 1];
}

// Exact, case-sensitive match; nothing for any other word.
template <ContractEnum E>
[[nodiscard]] constexpr std::optional<E> from_string(std::string_view word) {
    const auto& words = EnumWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every value, in declaration order.
template <ContractEnum E>
[[nodiscard]] constexpr auto all_cases() {
    std::array<E, EnumWords<E>::words.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
    return out;
}

}  // namespace tembrix::contract
