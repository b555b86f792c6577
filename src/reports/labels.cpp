#include "reports/labels.hpp"

#include <cstddef>

#include "actions/outcome.hpp"

namespace tembrix::reports {

namespace {

// The tables follow their enumerations' declaration order.
template <typename Table, typename Enum>
std::string_view label_in(const Table& table, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < table.size() ? table[index] : std::string_view{};
}

}  // namespace

// The report says a score, an action and a storage mode in the words the rest of the engine
// uses; archetypes, pressure levels and session states read well as they are named.
std::string_view verdict_label(Verdict verdict) { return label_in(kVerdictWords, verdict); }
std::string_view confidence_label(Confidence confidence) { return label_in(kConfidenceWords, confidence); }
std::string_view tag_label(Tag tag) { return label_in(kTagWords, tag); }
std::string_view archetype_label(Archetype archetype) { return label_in(kArchetypeNames, archetype); }
std::string_view action_label(ActionKind action) { return actions::action_label(action); }
std::string_view pressure_label(PressureLevel level) { return label_in(kPressureLevelWords, level); }
std::string_view storage_mode_label(StorageMode mode) { return storage_mode_words(mode); }
std::string_view session_status_label(SessionStatus status) { return label_in(kSessionStatusNames, status); }

}  // namespace tembrix::reports
