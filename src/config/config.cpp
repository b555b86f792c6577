#include "config/config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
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

bool is_config_key(std::string_view name) {
    return std::ranges::any_of(kFields, [&](const auto& field) { return field.first == name; });
}

bool is_storage_key(std::string_view name) { return storage_budget_to_json(StorageBudget{}).contains(name); }

namespace {

// One replacement in a text: the bytes [begin, end) give way to `with`.
struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string with;
};

// A value as it stands at a member whose name begins at `name_begin`: on lines of its own, indented
// from the member's line, when the member has a line of its own; on one line otherwise.
std::string value_text(std::string_view text, std::size_t name_begin, const json::Ordered& value) {
    const auto indent = config_json::own_line_indent(text, name_begin);
    if (!indent) return json::write(value, json::Layout::Compact);
    std::string out;
    for (const char c : json::write(value, json::Layout::Indented)) {
        out += c;
        // The writer escapes every line feed inside a string, so each one here is the layout's.
        if (c == '\n') out += *indent;
    }
    return out;
}

// The `changed` members into `object` of `text`: a member there gets its new value in place, one
// missing from it joins the end of the object. `indent` is that of the line the object's own
// member (or the file's brace) stands on, when it has a line of its own.
void edit_members(std::string_view text, const config_json::ObjectSpan& object,
                  std::optional<std::string_view> indent,
                  const std::vector<std::pair<std::string, json::Ordered>>& changed, std::vector<Edit>& edits) {
    std::vector<const std::pair<std::string, json::Ordered>*> added;
    for (const auto& change : changed) {
        const auto found = std::ranges::find(object.members, change.first, &config_json::MemberSpan::name);
        if (found == object.members.end()) {
            added.push_back(&change);
            continue;
        }
        edits.push_back({found->value_begin, found->value_end, value_text(text, found->name_begin, change.second)});
    }
    if (added.empty()) return;
    std::string joined;
    if (object.members.empty()) {
        // "{}": on lines of their own one step deeper than the object's line, when it has its own.
        const std::string line_start = indent ? "\n" + std::string(*indent) : std::string();
        const std::string member_indent = indent ? std::string(*indent) + "  " : std::string();
        for (const auto* change : added) {
            if (!joined.empty()) joined += indent ? "," : ", ";
            if (indent) joined += "\n" + member_indent;
            joined += json::quote(change->first) + ": ";
            if (!indent) {
                joined += json::write(change->second, json::Layout::Compact);
                continue;
            }
            for (const char c : json::write(change->second, json::Layout::Indented)) {
                joined += c;
                if (c == '\n') joined += member_indent;
            }
        }
        edits.push_back({object.open + 1, object.close, joined + line_start});
        return;
    }
    // After the last member, laid out as it is.
    const config_json::MemberSpan& last = object.members.back();
    const auto last_indent = config_json::own_line_indent(text, last.name_begin);
    for (const auto* change : added) {
        joined += last_indent ? ",\n" + std::string(*last_indent) : std::string(", ");
        joined += json::quote(change->first) + ": ";
        joined += value_text(text, last.name_begin, change->second);
    }
    edits.push_back({last.value_end, last.value_end, std::move(joined)});
}

// The members of two objects of the same keys whose values differ, with the value of `after`.
std::vector<std::pair<std::string, json::Ordered>> differing(const json::Ordered& before, const json::Ordered& after) {
    std::vector<std::pair<std::string, json::Ordered>> out;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.at(it.key()) != it.value()) out.emplace_back(it.key(), it.value());
    }
    return out;
}

}  // namespace

Result<std::string> config_text_with(std::string_view text, const TembrixConfig& next) {
    auto present = parse_config(text);
    if (!present) return std::unexpected(std::move(present.error()));
    auto top = config_json::object_at(text, 0);
    if (!top) return std::unexpected(std::move(top.error()));
    TembrixConfig wanted = next;
    wanted.enumerate_interval_secs = clamp_enumerate_interval(wanted.enumerate_interval_secs);

    json::Ordered before = config_to_json(*present);
    json::Ordered after = config_to_json(wanted);
    // The storage block is judged on its own below, key by key where the file has one.
    before.erase("storage");
    json::Ordered storage_after = std::move(after["storage"]);
    after.erase("storage");
    auto changed = differing(before, after);

    std::vector<Edit> edits;
    const auto storage = std::ranges::find(top->members, "storage", &config_json::MemberSpan::name);
    if (storage != top->members.end()) {
        auto block = config_json::object_at(text, storage->value_begin);
        if (!block) return std::unexpected(std::move(block.error()));
        edit_members(text, *block, config_json::own_line_indent(text, storage->name_begin),
                     differing(storage_budget_to_json(present->storage), storage_after), edits);
    } else if (storage_budget_for_mode(wanted.storage_mode) != wanted.storage) {
        // Without the object the file reads as the mode's preset.
        changed.emplace_back("storage", std::move(storage_after));
    }
    edit_members(text, *top, config_json::own_line_indent(text, top->open), changed, edits);

    std::ranges::stable_sort(edits, {}, &Edit::begin);
    std::string out;
    std::size_t done = 0;
    for (const Edit& edit : edits) {
        out.append(text.substr(done, edit.begin - done));
        out += edit.with;
        done = edit.end;
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace tembrix
