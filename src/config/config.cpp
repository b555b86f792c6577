#include "config/config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/json_depth.hpp"
#include "config/json_fields.hpp"

namespace tembrix {

namespace {

constexpr std::string_view kConfigFileName = "config.json";

using Member = std::variant<double TembrixConfig::*, std::uint64_t TembrixConfig::*, std::uint32_t TembrixConfig::*,
                            bool TembrixConfig::*, std::vector<std::string> TembrixConfig::*,
                            StorageMode TembrixConfig::*, StorageBudget TembrixConfig::*>;

// Key order of config.json.
constexpr std::array<std::pair<std::string_view, Member>, 17> kFields{{
    {"enumerate_interval_secs", &TembrixConfig::enumerate_interval_secs},
    {"active_sample_interval_secs", &TembrixConfig::active_sample_interval_secs},
    {"background_sample_interval_secs", &TembrixConfig::background_sample_interval_secs},
    {"startup_grace_secs", &TembrixConfig::startup_grace_secs},
    {"footprint_floor_mb", &TembrixConfig::footprint_floor_mb},
    {"suspect_threshold", &TembrixConfig::suspect_threshold},
    {"probable_threshold", &TembrixConfig::probable_threshold},
    {"critical_threshold", &TembrixConfig::critical_threshold},
    {"suspect_hold_secs", &TembrixConfig::suspect_hold_secs},
    {"auto_manage_enabled", &TembrixConfig::auto_manage_enabled},
    {"auto_capture_wrapped", &TembrixConfig::auto_capture_wrapped},
    {"termination_grace_secs", &TembrixConfig::termination_grace_secs},
    {"critical_hold_secs", &TembrixConfig::critical_hold_secs},
    {"denylist_patterns", &TembrixConfig::denylist_patterns},
    {"storage_mode", &TembrixConfig::storage_mode},
    {"storage", &TembrixConfig::storage},
    {"workspace_roots", &TembrixConfig::workspace_roots},
}};

template <typename T>
Status assign(T& target, Result<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
}

struct ReadMember {
    TembrixConfig& config;
    const json::Ordered& value;

    Status operator()(double TembrixConfig::*member) const {
        return assign(config.*member, config_json::read_float(value));
    }
    Status operator()(std::uint64_t TembrixConfig::*member) const {
        return assign(config.*member,
                      config_json::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64"));
    }
    Status operator()(std::uint32_t TembrixConfig::*member) const {
        auto number = config_json::read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!number) return std::unexpected(std::move(number.error()));
        config.*member = static_cast<std::uint32_t>(*number);
        return {};
    }
    Status operator()(bool TembrixConfig::*member) const {
        return assign(config.*member, config_json::read_bool(value));
    }
    Status operator()(std::vector<std::string> TembrixConfig::*member) const {
        return assign(config.*member, config_json::read_string_list(value));
    }
    Status operator()(StorageMode TembrixConfig::*member) const {
        return assign(config.*member, storage_mode_from_name(value));
    }
    Status operator()(StorageBudget TembrixConfig::*member) const {
        return assign(config.*member, parse_storage_budget(value));
    }
};

struct WriteMember {
    json::Ordered& out;
    const std::string key;
    const TembrixConfig& config;

    void operator()(StorageMode TembrixConfig::*member) const { out[key] = storage_mode_name(config.*member); }
    void operator()(StorageBudget TembrixConfig::*member) const { out[key] = storage_budget_to_json(config.*member); }
    void operator()(std::vector<std::string> TembrixConfig::*member) const {
        // An explicit array, so that an empty list is written as [] rather than null.
        json::Ordered list = json::Ordered::array();
        for (const auto& item : config.*member) list.push_back(item);
        out[key] = std::move(list);
    }
    template <typename T>
    void operator()(T TembrixConfig::*member) const {
        out[key] = config.*member;
    }
};


// The JSON library opens its messages with an id ("[json.exception.parse_error.101] parse error
// at line 3, column 5: ..."); the person who mends the file needs the rest.
Error without_exception_id(Error error) {
    const std::string& message = error.message();
    if (!message.starts_with("[json.exception.")) return error;
    const auto end = message.find("] ");
    if (end == std::string::npos) return error;
    return Error(message.substr(end + 2));
}

}  // namespace

std::filesystem::path config_path() { return config_dir() / kConfigFileName; }

double clamp_enumerate_interval(double secs) {
    if (!std::isfinite(secs)) return 1.0;
    if (secs < 0.5) return 0.5;
    if (secs > 10.0) return 10.0;
    return secs;
}

Result<TembrixConfig> parse_config(std::string_view text) {
    // Unknown members are ignored whatever they hold, so they are not even built: a member
    // nested without bound must not cost the engine its stack.
    auto document = json::parse_strict_members(text, [](std::string_view name) {
        return std::ranges::any_of(kFields, [&](const auto& field) { return field.first == name; });
    });
    if (!document) return std::unexpected(without_exception_id(std::move(document.error())));
    if (!document->is_object()) {
        return std::unexpected(config_json::invalid_type(*document, "struct TembrixConfig"));
    }
    TembrixConfig config;
    bool storage_given = false;
    for (auto it = document->begin(); it != document->end(); ++it) {
        const std::string& key = it.key();
        for (const auto& [name, member] : kFields) {
            if (name != key) continue;
            if (auto status = std::visit(ReadMember{config, it.value()}, member); !status) {
                return std::unexpected(config_json::for_key(std::move(status.error()), key));
            }
            storage_given = storage_given || name == "storage";
            break;
        }
    }
    // Only a file without a `storage` object takes the preset of its mode; a present object,
    // even an empty one, is kept with balanced values for its missing keys.
    if (!storage_given) config.storage = storage_budget_for_mode(config.storage_mode);
    config.enumerate_interval_secs = clamp_enumerate_interval(config.enumerate_interval_secs);
    return config;
}

json::Ordered config_to_json(const TembrixConfig& config) {
    json::Ordered out = json::Ordered::object();
    for (const auto& [name, member] : kFields) std::visit(WriteMember{out, std::string(name), config}, member);
    return out;
}

}  // namespace tembrix
