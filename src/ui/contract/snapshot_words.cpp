#include <algorithm>

#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

namespace {

// The word of an enumeration value; a value outside the table (only reachable by a cast) takes the
// last word rather than reading past the table.
template <typename Enum, std::size_t N>
std::string_view word_in(const std::array<std::string_view, N>& words, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return words[std::min(index, N - 1)];
}

}  // namespace

std::string_view json_word(SnapshotTone value) { return word_in(kSnapshotToneWords, value); }
std::string_view json_word(FindingSeverity value) { return word_in(kFindingSeverityWords, value); }
std::string_view json_word(FindingVerdict value) { return word_in(kFindingVerdictWords, value); }
std::string_view json_word(ActionStyle value) { return action_style_word(value); }
std::string_view json_word(TimelineTone value) { return word_in(kTimelineToneWords, value); }
std::string_view json_word(IncidentConfidenceTone value) { return word_in(kIncidentConfidenceToneWords, value); }
std::string_view json_word(IncidentStage value) { return word_in(kIncidentStageWords, value); }
std::string_view json_word(ReliefUrgencyTone value) { return word_in(kReliefUrgencyToneWords, value); }
std::string_view json_word(SettingsStorageMode value) { return word_in(kSettingsStorageModeWords, value); }
std::string_view json_word(ActionFeedbackKind value) { return word_in(kActionFeedbackKindWords, value); }

SnapshotTone snapshot_tone_for_level(std::uint8_t level) {
    // Levels 2 and 3 (suspect and probable) share the suspect tone.
    constexpr std::array<SnapshotTone, 5> kByLevel{SnapshotTone::AllClear, SnapshotTone::Watch, SnapshotTone::Suspect,
                                                   SnapshotTone::Suspect, SnapshotTone::Critical};
    return kByLevel[std::min<std::size_t>(level, kByLevel.size() - 1)];
}

FindingSeverity finding_severity_for_level(std::uint8_t level) {
    constexpr std::array<FindingSeverity, 5> kByLevel{FindingSeverity::AllClear, FindingSeverity::Watch,
                                                      FindingSeverity::Suspect, FindingSeverity::Suspect,
                                                      FindingSeverity::Critical};
    return kByLevel[std::min<std::size_t>(level, kByLevel.size() - 1)];
}

FindingVerdict finding_verdict_for_level(std::uint8_t level) {
    constexpr std::array<FindingVerdict, 5> kByLevel{FindingVerdict::Normal, FindingVerdict::Watch,
                                                     FindingVerdict::Suspect, FindingVerdict::Probable,
                                                     FindingVerdict::CriticalRunaway};
    return kByLevel[std::min<std::size_t>(level, kByLevel.size() - 1)];
}

SettingsStorageMode settings_storage_mode(StorageMode mode) {
    switch (mode) {
        case StorageMode::Low: return SettingsStorageMode::Low;
        case StorageMode::DeepInvestigation: return SettingsStorageMode::DeepInvestigation;
        case StorageMode::Balanced: break;
    }
    return SettingsStorageMode::Balanced;
}

}  // namespace tembrix::ui
