// The words the state report writes for the engine's enumerations: readable labels ("leak
// suspect", "Ignore for 24h"), not the variant names the store keeps.
#pragma once

#include <string_view>

#include "config/storage_budget.hpp"
#include "store/enums.hpp"

namespace tembrix::reports {

[[nodiscard]] std::string_view verdict_label(Verdict verdict);
[[nodiscard]] std::string_view confidence_label(Confidence confidence);
[[nodiscard]] std::string_view tag_label(Tag tag);
[[nodiscard]] std::string_view archetype_label(Archetype archetype);
[[nodiscard]] std::string_view action_label(ActionKind action);
[[nodiscard]] std::string_view pressure_label(PressureLevel level);
[[nodiscard]] std::string_view storage_mode_label(StorageMode mode);
[[nodiscard]] std::string_view session_status_label(SessionStatus status);

}  // namespace tembrix::reports
