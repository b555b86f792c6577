// Reading the enumerations of the snapshot contract. Each travels as one exact, case-sensitive
// word; an unlisted word is a decoding failure, since none of them has a catch-all case.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/enums.hpp"
#include "models/decode.hpp"

namespace tembrix::app_ui {

using contract::ActionFeedbackKind;
using contract::ActionStyle;
using contract::FindingSeverity;
using contract::FindingVerdict;
using contract::IncidentConfidenceTone;
using contract::IncidentStage;
using contract::ReliefUrgencyTone;
using contract::SettingsStorageMode;
using contract::SnapshotTone;
using contract::TimelineTone;

using contract::all_cases;
using contract::ContractEnum;
using contract::EnumWords;
using contract::from_string;
using contract::to_string;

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
