// The records every block of the snapshot leans on: the action button and the label/value pair.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/decode.hpp"
#include "models/enums.hpp"

namespace tembrix::app_ui {

// One button of the popover. Pressing it sends `id` and `target_key` back to the engine.
struct ActionDescriptor {
    std::string id;
    std::string label;
    ActionStyle style;
    std::string target_key;

    friend bool operator==(const ActionDescriptor&, const ActionDescriptor&) = default;
};

// One label/value pair: a metric tile or line.
struct DiagnosticMetric {
    std::string label;
    std::string value;

    friend bool operator==(const DiagnosticMetric&, const DiagnosticMetric&) = default;
};

[[nodiscard]] inline std::string list_identity(const ActionDescriptor& action) { return action.id; }
[[nodiscard]] inline std::string list_identity(const DiagnosticMetric& metric) { return metric.label; }

// The pending mark of a pressed button: "<id>::<targetKey>".
[[nodiscard]] std::string pending_action_key(const ActionDescriptor& action);

// Strict readers (every member required) and writers in member order.
[[nodiscard]] ActionDescriptor read_action_descriptor(const Json& value, const Path& path);
[[nodiscard]] DiagnosticMetric read_diagnostic_metric(const Json& value, const Path& path);
[[nodiscard]] OrderedJson write_json(const ActionDescriptor& action);
[[nodiscard]] OrderedJson write_json(const DiagnosticMetric& metric);

// Two required strings under the given keys; the footer telemetry, the diagnostic metric and
// the history metric all have this shape.
[[nodiscard]] std::pair<std::string, std::string> read_two_strings(const Json& value, const Path& path,
                                                                   std::string_view first_key,
                                                                   std::string_view second_key);

// A JSON array of the written elements, in order; found through the elements' own `write_json`.
template <typename T>
[[nodiscard]] OrderedJson write_list(const std::vector<T>& elements) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : elements) out.push_back(write_json(element));
    return out;
}
[[nodiscard]] OrderedJson write_strings(const std::vector<std::string>& lines);

}  // namespace tembrix::app_ui
