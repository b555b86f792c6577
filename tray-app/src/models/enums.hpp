// The enumerations of the snapshot contract. Each travels as one exact, case-sensitive word;
// an unlisted word is a decoding failure, since none of them has a catch-all case.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/decode.hpp"

namespace tembrix::app_ui {

enum class SnapshotTone { AllClear, Watch, Suspect, Critical };
enum class FindingSeverity { AllClear, Watch, Suspect, Critical };
enum class FindingVerdict { Normal, Watch, Suspect, Probable, CriticalRunaway };
enum class IncidentStage { Normal, Watch, Suspicious, StrongSignal, EvidenceRunning, EvidenceCaptured, ActionTaken };
enum class ActionStyle { Primary, Warning, Destructive, Secondary };
enum class TimelineTone { Neutral, Watch, Evidence, Action, Outcome };
enum class IncidentConfidenceTone { Neutral, Watch, Strong, Evidence, Outcome };
enum class ReliefUrgencyTone { Advisory, ActNow, Critical };
enum class SettingsStorageMode { Low, Balanced, DeepInvestigation };
enum class ActionFeedbackKind { Success, Warning, Error };

// The JSON words of each enumeration, indexed by case, in declaration order.
template <typename E>
struct EnumWords;

template <> struct EnumWords<SnapshotTone> {
    static constexpr std::string_view type = "SnapshotTone";
    static constexpr std::array<std::string_view, 4> words{"allClear", "watch", "suspect", "critical"};
};
template <> struct EnumWords<FindingSeverity> {
    static constexpr std::string_view type = "FindingSeverity";
    static constexpr std::array<std::string_view, 4> words{"allClear", "watch", "suspect", "critical"};
};
template <> struct EnumWords<FindingVerdict> {
    static constexpr std::string_view type = "FindingVerdict";
    static constexpr std::array<std::string_view, 5> words{"normal", "watch", "suspect", "probable", "criticalRunaway"};
};
template <> struct EnumWords<IncidentStage> {
    static constexpr std::string_view type = "IncidentStage";
    static constexpr std::array<std::string_view, 7> words{
        "normal", "watch", "suspicious", "strongSignal", "evidenceRunning", "evidenceCaptured", "actionTaken"};
};
template <> struct EnumWords<ActionStyle> {
    static constexpr std::string_view type = "ActionStyle";
    static constexpr std::array<std::string_view, 4> words{"primary", "warning", "destructive", "secondary"};
};
template <> struct EnumWords<TimelineTone> {
    static constexpr std::string_view type = "TimelineTone";
    static constexpr std::array<std::string_view, 5> words{"neutral", "watch", "evidence", "action", "outcome"};
};
template <> struct EnumWords<IncidentConfidenceTone> {
    static constexpr std::string_view type = "IncidentConfidenceTone";
    static constexpr std::array<std::string_view, 5> words{"neutral", "watch", "strong", "evidence", "outcome"};
};
template <> struct EnumWords<ReliefUrgencyTone> {
    static constexpr std::string_view type = "ReliefUrgencyTone";
    static constexpr std::array<std::string_view, 3> words{"advisory", "actNow", "critical"};
};
template <> struct EnumWords<SettingsStorageMode> {
    static constexpr std::string_view type = "SettingsStorageMode";
    // The one snake_case word of the contract.
    static constexpr std::array<std::string_view, 3> words{"low", "balanced", "deep_investigation"};
};
template <> struct EnumWords<ActionFeedbackKind> {
    static constexpr std::string_view type = "ActionFeedbackKind";
    static constexpr std::array<std::string_view, 3> words{"success", "warning", "error"};
};

template <typename E>
concept ContractEnum = requires { EnumWords<E>::words; };

template <ContractEnum E>
[[nodiscard]] constexpr std::string_view to_string(E value) {
    return EnumWords<E>::words[static_cast<std::size_t>(value)];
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

// Every case, in declaration order.
template <ContractEnum E>
[[nodiscard]] constexpr auto all_cases() {
    std::array<E, EnumWords<E>::words.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
    return out;
}

[[nodiscard]] constexpr auto all_finding_verdicts() { return all_cases<FindingVerdict>(); }
[[nodiscard]] constexpr auto all_storage_modes() { return all_cases<SettingsStorageMode>(); }

// A storage mode is identified by its word.
[[nodiscard]] inline std::string list_identity(SettingsStorageMode mode) { return std::string(to_string(mode)); }

namespace detail {
[[noreturn]] void fail_unknown_word(const Path& path, std::string_view type, std::string_view word,
                                    std::span<const std::string_view> words);
}

template <ContractEnum E>
[[nodiscard]] E read_enum(const Json& value, const Path& path) {
    if (!value.is_string()) {
        path.fail("expected a " + std::string(EnumWords<E>::type) + " word, got " + std::string(json_type_name(value)));
    }
    const auto& word = value.get_ref<const std::string&>();
    if (const auto parsed = from_string<E>(word)) return *parsed;
    detail::fail_unknown_word(path, EnumWords<E>::type, word, EnumWords<E>::words);
}

template <ContractEnum E>
[[nodiscard]] OrderedJson write_enum(E value) {
    return std::string(to_string(value));
}

}  // namespace tembrix::app_ui
