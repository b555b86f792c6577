/*
 * Turns a run's start and closing records into JSON text and back, and writes, reads and removes
 * their files. Each writer builds an object with its keys in a fixed order; each parser first
 * demands an object, then takes every member through typed helpers whose errors name the key.
 * Writer and parser have to change together: a key the parser reads must be present even when its
 * value is null. The parsers work on text alone, and read_run_file is the bounded way to get that
 * text from disk.
 */
#include "session/start_record.hpp"

#include <unistd.h>

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "artifacts/metadata_json.hpp"
#include "common/file.hpp"
#include "common/json.hpp"
#include "platform/capture_tools.hpp"

namespace tembrix::session {

namespace fs = std::filesystem;

namespace {

using json::Ordered;

// An unknown value is written as null and not left out, because record_member refuses a record
// that lacks the key.
Ordered record_optional(const auto& value) { return value ? Ordered(*value) : Ordered(nullptr); }

Ordered record_string_list(const std::vector<std::string>& items) {
    // Starting from an explicit array keeps an empty list as []; a default value would be null,
    // which record_string_list_member refuses.
    Ordered list = Ordered::array();
    for (const std::string& item : items) list.push_back(item);
    return list;
}

// Typed reads of one member of a record; the error names the member.
Error record_member_error(std::string_view key, std::string_view expected) {
    return Error(fmt::format("invalid type for `{}`: expected {}", key, expected));
}

// The pointer leads into `object`, so it is good only while that object lives and is unchanged.
Result<const Ordered*> record_member(const Ordered& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end()) return std::unexpected(Error(fmt::format("missing field `{}`", key)));
    return &*found;
}

Result<std::string> record_string(const Ordered& object, std::string_view key) {
    auto value = record_member(object, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!(*value)->is_string()) return std::unexpected(record_member_error(key, "a string"));
    return (*value)->get<std::string>();
}

// Null and absent differ here: null gives an empty optional, while a missing key is an error like
// that of any other member.
Result<std::optional<std::string>> optional_record_string(const Ordered& object, std::string_view key) {
    auto value = record_member(object, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if ((*value)->is_null()) return std::optional<std::string>();
    if (!(*value)->is_string()) return std::unexpected(record_member_error(key, "a string or null"));
    return std::optional<std::string>((*value)->get<std::string>());
}

// An integer of the type's range, or null when `nullable`; 2.0 or 1e3 is no integer here.
template <typename Int>
Result<std::optional<Int>> record_integer(const Ordered& object, std::string_view key, bool nullable) {
    // The outer Result tells whether the member was acceptable, the inner optional whether it held
    // a number. The inner one is empty only for a null that `nullable` allowed, so a caller
    // passing false may read it without a check.
    auto value = record_member(object, key);
    if (!value) return std::unexpected(std::move(value.error()));
    const Ordered& v = **value;
    if (nullable && v.is_null()) return std::optional<Int>();
    // Unsigned is asked first because is_number_integer is true for unsigned values as well. For a
    // 32-bit target, 2147483648 is above the maximum of 2147483647 and falls through to the range
    // error.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::optional<Int>(static_cast<Int>(n));
    } else if (v.is_number_integer()) {
        // The parser keeps numbers without a minus sign as unsigned, so what arrives here is
        // negative and only the lower limit needs checking. For an unsigned target that limit is
        // 0, and -1 is refused.
        const auto n = v.get<std::int64_t>();
        if (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return std::optional<Int>(static_cast<Int>(n));
    } else {
        return std::unexpected(record_member_error(key, nullable ? "an integer or null" : "an integer"));
    }
    return std::unexpected(Error(fmt::format("invalid value for `{}`: out of range", key)));
}

// One item that is not a string refuses the whole list: a command with a word dropped would be a
// different command.
Result<std::vector<std::string>> record_string_list_member(const Ordered& object, std::string_view key) {
    auto value = record_member(object, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!(*value)->is_array()) return std::unexpected(record_member_error(key, "a list of strings"));
    std::vector<std::string> items;
    for (const Ordered& item : **value) {
        if (!item.is_string()) return std::unexpected(record_member_error(key, "a list of strings"));
        items.push_back(item.get<std::string>());
    }
    return items;
}

// The session id, only in the form the run writes it.
Result<Uuid> record_id(const Ordered& object) {
    auto text = record_string(object, "id");
    if (!text) return std::unexpected(std::move(text.error()));
    const auto id = Uuid::parse(*text);
    // Writing the parsed id out again and comparing refuses any spelling that parse may accept but
    // to_string would not produce, such as upper-case digits.
    if (!id || id->to_string() != *text) return std::unexpected(Error("invalid value for `id`: no session id"));
    return *id;
}

// An array or a bare number is valid JSON but holds no members, so it is refused here before the
// typed reads begin.
Result<Ordered> record_object(std::string_view text) {
    auto document = json::parse_strict(text);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(Error("invalid type: expected a record object"));
    return std::move(*document);
}

Status write_run_file(const fs::path& path, const std::string& text) {
    if (auto written = platform::write_artifact_file(path, text); !written) {
        return std::unexpected(std::move(written.error()).context("writing " + path.string()));
    }
    return {};
}

}  // namespace

std::string start_record_json(const SessionRecord& record) {
    Ordered out = Ordered::object();
    out["id"] = record.id.to_string();
    out["command_line"] = record.command_line;
    out["command_argv"] = record_string_list(record.command_argv);
    out["env_flags"] = record_string_list(record.env_flags);
    out["artifact_dir"] = record.artifact_dir;
    out["launch_time_ms"] = record.launch_time_ms;
    out["run_pid"] = record_optional(record.run_pid);
    out["run_start_time_us"] = record_optional(record.run_start_time_us);
    return json::write(out, json::Layout::Indented);
}

Result<SessionRecord> parse_start_record(std::string_view text) {
    auto object = record_object(text);
    if (!object) return std::unexpected(std::move(object.error()));
    SessionRecord record;
    auto id = record_id(*object);
    auto line = record_string(*object, "command_line");
    auto argv = record_string_list_member(*object, "command_argv");
    auto flags = record_string_list_member(*object, "env_flags");
    auto dir = record_string(*object, "artifact_dir");
    auto launched = record_integer<std::int64_t>(*object, "launch_time_ms", false);
    auto run_pid = record_integer<std::int32_t>(*object, "run_pid", true);
    auto run_start = record_integer<std::uint64_t>(*object, "run_start_time_us", true);
    // All members are read before any is judged, and the first error in this order is returned.
    // The address of an error is taken only from a failed result, since error() on a successful
    // one is undefined. Past this loop every result holds a value, which the plain dereferences
    // below depend on.
    for (const Error* error : {id ? nullptr : &id.error(), line ? nullptr : &line.error(),
                               argv ? nullptr : &argv.error(), flags ? nullptr : &flags.error(),
                               dir ? nullptr : &dir.error(), launched ? nullptr : &launched.error(),
                               run_pid ? nullptr : &run_pid.error(), run_start ? nullptr : &run_start.error()}) {
        if (error != nullptr) return std::unexpected(*error);
    }
    record.id = *id;
    record.command_line = std::move(*line);
    record.command_argv = std::move(*argv);
    record.env_flags = std::move(*flags);
    record.artifact_dir = std::move(*dir);
    // Two steps: through the Result, then through the optional, which is filled because this
    // member was read as not nullable. The two run fields below take one step, so that a null
    // carries over as an empty optional.
    record.launch_time_ms = **launched;
    record.run_pid = *run_pid;
    record.run_start_time_us = *run_start;
    // The text holds no status; a start record alone says only that the run began.
    record.status = SessionStatus::Running;
    return record;
}

// The status should be Completed or Failed: any other is written just the same, but
// parse_closing_record refuses it.
std::string closing_record_json(const ClosingRecord& record) {
    Ordered out = Ordered::object();
    out["id"] = record.id.to_string();
    out["root_pid"] = record_optional(record.root_pid);
    out["status"] = std::string(kSessionStatusNames[static_cast<std::size_t>(record.status)]);
    out["failure_reason"] = record_optional(record.failure_reason);
    Ordered captures = Ordered::array();
    // Each capture in the very form of its metadata.json, so that one reader reads both.
    for (const ArtifactMetadata& capture : record.captures) {
        // The capture's text is parsed before it is added so that it nests as an object; added as
        // it is, it would become one long quoted string.
        if (auto parsed = json::parse_strict(artifacts::artifact_metadata_to_json(capture))) {
            captures.push_back(std::move(*parsed));
        }
    }
    out["captures"] = std::move(captures);
    return json::write(out, json::Layout::Indented);
}

// Members are checked one after another, so the error is that of the first bad one in the order
// id, root_pid, status, failure_reason, captures.
Result<ClosingRecord> parse_closing_record(std::string_view text) {
    auto object = record_object(text);
    if (!object) return std::unexpected(std::move(object.error()));
    ClosingRecord record;
    auto id = record_id(*object);
    if (!id) return std::unexpected(std::move(id.error()));
    record.id = *id;
    auto root_pid = record_integer<std::int32_t>(*object, "root_pid", true);
    if (!root_pid) return std::unexpected(std::move(root_pid.error()));
    record.root_pid = *root_pid;
    auto status = record_string(*object, "status");
    if (!status) return std::unexpected(std::move(status.error()));
    if (*status == "Completed") {
        record.status = SessionStatus::Completed;
    } else if (*status == "Failed") {
        record.status = SessionStatus::Failed;
    } else {
        return std::unexpected(Error(fmt::format("invalid value for `status`: {} is no closing status",
                                                 json::quote(*status))));
    }
    auto reason = optional_record_string(*object, "failure_reason");
    if (!reason) return std::unexpected(std::move(reason.error()));
    record.failure_reason = std::move(*reason);
    auto captures = record_member(*object, "captures");
    if (!captures) return std::unexpected(std::move(captures.error()));
    if (!(*captures)->is_array()) return std::unexpected(record_member_error("captures", "a list of captures"));
    for (const Ordered& capture : **captures) {
        // The capture goes back to text because parse_artifact_metadata takes text. One capture it
        // refuses fails the whole record, with the context naming the list it came from; an empty
        // list is fine.
        auto parsed = parse_artifact_metadata(json::write(capture, json::Layout::Compact));
        if (!parsed) return std::unexpected(std::move(parsed.error()).context("reading `captures`"));
        record.captures.push_back(std::move(*parsed));
    }
    return record;
}

Status write_start_record(const SessionRecord& record) {
    return write_run_file(fs::path(record.artifact_dir) / kStartRecordName, start_record_json(record));
}

// Takes the status and reason as they stand in `record`, so the final status has to be set before
// this call. With nothing unfiled the list is written as [].
Status write_closing_record(const SessionRecord& record, const std::vector<ArtifactMetadata>& unfiled) {
    const ClosingRecord closing{
        .id = record.id,
        .root_pid = record.root_pid,
        .status = record.status,
        .failure_reason = record.failure_reason,
        .captures = unfiled,
    };
    return write_run_file(fs::path(record.artifact_dir) / kClosingRecordName, closing_record_json(closing));
}

void remove_run_records(const fs::path& dir) {
    // The result of unlink is ignored, so a missing first file does not keep the second from being
    // removed. A name that is a symbolic link loses the link, not the file it points to.
    for (const std::string_view name : {kStartRecordName, kClosingRecordName}) {
        (void)::unlink((dir / name).c_str());
    }
}

Result<std::optional<std::string>> read_run_file(const fs::path& path) {
    // The bound is 8 << 20, that is 8388608 bytes.
    return read_regular_file(path, {.max_bytes = kRunRecordBound, .last_link = LastLink::Refused, .utf8 = true});
}

}  // namespace tembrix::session
