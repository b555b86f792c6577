// Wrapped-run sessions and the user's ignore rules: small tables that carry state between the
// engine's processes and across restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/enums.hpp"
#include "store/store.hpp"
#include "store/uuid.hpp"

namespace tembrix {

// One row of `sessions`.
struct SessionRecord {
    Uuid id;
    std::optional<std::int32_t> root_pid;
    std::int64_t launch_time_ms = 0;
    std::string command_line;               // the words joined by single spaces
    std::vector<std::string> command_argv;  // the words
    std::vector<std::string> env_flags;     // NAME=value entries added to the environment
    std::string artifact_dir;
    SessionStatus status = SessionStatus::Running;
    // Why a Failed session failed, in a sentence for the person; none for any other status, and
    // for sessions that failed before the reason was kept.
    std::optional<std::string> failure_reason;
    // The wrap process that records the session: its pid and its start as the platform reports
    // it (microseconds). Where folder locks do not work, this tells whether the run is still
    // going once its command has ended. None for sessions recorded before it was kept.
    std::optional<std::int32_t> run_pid;
    std::optional<std::uint64_t> run_start_time_us;

    bool operator==(const SessionRecord&) const = default;
};

// One row of `ignore_rules`; no end means the rule holds until removed.
struct IgnoreRule {
    std::string app_group_key;
    std::optional<std::int64_t> until_ms;

    bool operator==(const IgnoreRule&) const = default;
};

// Inserts the session or replaces the row with the same id. The error names the database and
// the cause; the failure is also logged.
Status save_session(Store& store, const SessionRecord& record);
// Every session, or only those whose stored status text equals `status_text` exactly.
[[nodiscard]] std::vector<SessionRecord> load_sessions(Store& store,
                                                       const std::optional<std::string>& status_text = std::nullopt);
// The sessions stored as Running.
[[nodiscard]] std::vector<SessionRecord> load_running_sessions(Store& store);
// Whether a row with the session's id is on record. An error (naming the database) when the
// database cannot tell, which a caller must not take for no row.
[[nodiscard]] Result<bool> session_on_record(Store& store, const Uuid& id);
// Marks the session Completed. An unknown id changes nothing and is an error: the session is not
// on record.
Status update_session_status(Store& store, const Uuid& id);
// Marks the session Failed, with `reason`, only while it is stored as Running, in one statement,
// so that a run closing its own session at the same moment is never overruled. True when the row
// changed.
[[nodiscard]] Result<bool> fail_running_session(Store& store, const Uuid& id, const std::string& reason);
// Marks the session as it ended (`status`, `reason`, and its command's pid where given), by the
// same rule: only while it is stored as Running. True when the row changed.
[[nodiscard]] Result<bool> end_running_session(Store& store, const Uuid& id, SessionStatus status,
                                               const std::optional<std::string>& reason,
                                               std::optional<std::int32_t> root_pid);

// Inserts the rule or replaces the group's existing one. The error names the database and the
// cause; the failure is also logged.
Status save_ignore_rule(Store& store, const IgnoreRule& rule);
// Every rule, expired ones included; the caller decides which still hold.
[[nodiscard]] std::vector<IgnoreRule> load_ignore_rules(Store& store);

}  // namespace tembrix
