/*
 * Translates view-model levels and the configured storage mode into snapshot enumerations, with a
 * five-entry table per level function and a switch for the mode. No state is kept, and each level
 * is clamped before its lookup.
 */
#include <algorithm>

#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

SnapshotTone snapshot_tone_for_level(std::uint8_t level) {
    // Levels 2 and 3 (suspect and probable) share the suspect tone.
    constexpr std::array<SnapshotTone, 5> kByLevel{SnapshotTone::AllClear, SnapshotTone::Watch, SnapshotTone::Suspect,
                                                   SnapshotTone::Suspect, SnapshotTone::Critical};
    // Level 3 reads Suspect; level 9 is clamped to index 4 and reads Critical rather than past the
    // array.
    return kByLevel[std::min<std::size_t>(level, kByLevel.size() - 1)];
}

FindingSeverity finding_severity_for_level(std::uint8_t level) {
    constexpr std::array<FindingSeverity, 5> kByLevel{FindingSeverity::AllClear, FindingSeverity::Watch,
                                                      FindingSeverity::Suspect, FindingSeverity::Suspect,
                                                      FindingSeverity::Critical};
    return kByLevel[std::min<std::size_t>(level, kByLevel.size() - 1)];
}

FindingVerdict finding_verdict_for_level(std::uint8_t level) {
    // Index 3 has its own word here: it gives Probable, where finding_severity_for_level gives
    // Suspect.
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
    // Balanced leaves the switch by its break and returns here, as would a value matching no case.
    return SettingsStorageMode::Balanced;
}

}  // namespace tembrix::ui
