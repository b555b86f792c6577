#include "reports/labels.hpp"

#include <array>
#include <cstddef>

namespace tembrix::reports {

namespace {

// Each table follows its enumeration's declaration order.
constexpr std::array<std::string_view, 5> kVerdictLabels{"normal", "watch", "leak suspect", "probable leak",
                                                         "critical runaway"};
constexpr std::array<std::string_view, 3> kConfidenceLabels{"low", "medium", "high"};
constexpr std::array<std::string_view, 10> kTagLabels{
    "leak suspect",      "probable leak", "critical runaway", "cache bloat",           "hidden hog",
    "restart candidate", "respawn storm", "idle retention",   "mapped-file inflation", "GPU-heavy"};
constexpr std::array<std::string_view, 11> kActionLabels{
    "Ignore for 24h",  "Ignore permanently", "Watch closely",    "Try recovery",
    "Capture snapshot", "Capture stronger evidence", "Open artifact folder", "Copy next command",
    "Restart app",      "Terminate gently",  "Force terminate"};
constexpr std::array<std::string_view, 3> kStorageModeLabels{"low", "balanced", "deep investigation"};

template <typename Table, typename Enum>
std::string_view label_in(const Table& table, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < table.size() ? table[index] : std::string_view{};
}

}  // namespace

std::string_view verdict_label(Verdict verdict) { return label_in(kVerdictLabels, verdict); }
std::string_view confidence_label(Confidence confidence) { return label_in(kConfidenceLabels, confidence); }
std::string_view tag_label(Tag tag) { return label_in(kTagLabels, tag); }
// Archetypes, pressure levels and session states read well as they are named.
std::string_view archetype_label(Archetype archetype) { return label_in(kArchetypeNames, archetype); }
std::string_view action_label(ActionKind action) { return label_in(kActionLabels, action); }
std::string_view pressure_label(PressureLevel level) { return label_in(kPressureLevelWords, level); }
std::string_view storage_mode_label(StorageMode mode) { return label_in(kStorageModeLabels, mode); }
std::string_view session_status_label(SessionStatus status) { return label_in(kSessionStatusNames, status); }

}  // namespace tembrix::reports
