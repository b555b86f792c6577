#include "config/json_fields.hpp"

#include <fmt/format.h>

namespace tembrix::config_json {

std::string describe(const json::Ordered& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Type::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Type::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Type::number_float: return fmt::format("floating point `{}`", json::format_float(value.get<double>()));
        case Type::string: return "string " + json::quote(value.get_ref<const std::string&>());
        case Type::array: return "sequence";
        case Type::object: return "map";
        default: return "value";
    }
}

Error invalid_type(const json::Ordered& found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Result<std::uint64_t> read_unsigned(const json::Ordered& value, std::uint64_t max, std::string_view expected) {
    // nlohmann keeps every plain non-negative integer as unsigned; a minus sign gives a signed
    // integer and a fraction or exponent a float, both refused here.
    if (!value.is_number_unsigned()) return std::unexpected(invalid_type(value, expected));
    const auto number = value.get<std::uint64_t>();
    if (number > max) {
        return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected {}", number, expected)));
    }
    return number;
}

Result<bool> read_bool(const json::Ordered& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<double> read_float(const json::Ordered& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

Result<std::vector<std::string>> read_string_list(const json::Ordered& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

Error for_key(Error error, std::string_view key) {
    // One line that names the key, rather than a separate context level: the load failure is
    // logged as a single flat text.
    std::string text = fmt::format("`{}`: {}", key, error.to_string());
    return Error(std::move(text));
}

}  // namespace tembrix::config_json
