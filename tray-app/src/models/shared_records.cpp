/*
 * Turns the small records shared by the snapshot's blocks from JSON into structs and back. A
 * reader wraps the value and its path in an ObjectReader and takes the members out by the
 * constants in `member`; the writer stores them under the same constants, so a new member has to
 * be added to both sides. An action descriptor hands its nested instance to the instance's own
 * reader and writer.
 */
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

// The parts are joined without escaping, so the same id on two targets gives two marks: "stop" on
// "a" and "b" gives "stop::a" and "stop::b".
std::string pending_action_key(const ActionDescriptor& action) { return action.id + "::" + action.target_key; }

ActionDescriptor read_action_descriptor(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ActionDescriptor{
        .id = object.required(member::id, read_string),
        .label = object.required(member::label, read_string),
        .style = object.required(member::style, read_enum<ActionStyle>),
        .target_key = object.required(member::target_key, read_string),
        .instance = object.optional(member::instance, read_action_instance),
    };
}

ActionInstance read_action_instance(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ActionInstance{
        .pid = object.required(member::pid, read_integer<std::int32_t>),
        .start_time_us = object.required(member::start_time_us, read_integer<std::int64_t>),
    };
}

// The pair follows the order of the key arguments, and the first key is read first, so it decides
// the error when both are missing.
std::pair<std::string, std::string> read_two_strings(const Json& value, const Path& path, std::string_view first_key,
                                                     std::string_view second_key) {
    const ObjectReader object(value, path);
    auto first = object.required(first_key, read_string);
    auto second = object.required(second_key, read_string);
    return {std::move(first), std::move(second)};
}

DiagnosticMetric read_diagnostic_metric(const Json& value, const Path& path) {
    auto [label, metric_value] = read_two_strings(value, path, member::label, member::value);
    return DiagnosticMetric{.label = std::move(label), .value = std::move(metric_value)};
}

OrderedJson write_json(const ActionDescriptor& action) {
    OrderedJson out = OrderedJson::object();
    out[member::id] = action.id;
    out[member::label] = action.label;
    out[member::style] = write_enum(action.style);
    out[member::target_key] = action.target_key;
    // Without an instance the member is left out, not written as null; the reader takes it as
    // optional.
    if (action.instance) out[member::instance] = write_json(*action.instance);
    return out;
}

OrderedJson write_json(const ActionInstance& instance) {
    OrderedJson out = OrderedJson::object();
    out[member::pid] = instance.pid;
    out[member::start_time_us] = instance.start_time_us;
    return out;
}

OrderedJson write_json(const DiagnosticMetric& metric) {
    OrderedJson out = OrderedJson::object();
    out[member::label] = metric.label;
    out[member::value] = metric.value;
    return out;
}

// Strings have no `write_json` overload, so `write_list` cannot write them. No lines give an empty
// array.
OrderedJson write_strings(const std::vector<std::string>& lines) {
    OrderedJson out = OrderedJson::array();
    for (const auto& line : lines) out.push_back(line);
    return out;
}

}  // namespace tembrix::app_ui
