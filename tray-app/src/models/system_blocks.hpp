// The smaller blocks of the popover snapshot: memory header, relief plan, footer texts, start-up
// scan, action feedback banner and the trust claims. All of them are strict: a block that is
// present has every member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

struct SystemStateSnapshot {
    std::string pressure_label;
    std::string headroom_label;
    std::string scope_label;
    double used_memory_fraction;  // kept as sent, not clamped

    friend bool operator==(const SystemStateSnapshot&, const SystemStateSnapshot&) = default;
};

struct ReliefCandidateSnapshot {
    std::string key;
    std::string title;
    std::string footprint_label;
    std::string detail;
    bool recommended;
    ActionDescriptor action;

    friend bool operator==(const ReliefCandidateSnapshot&, const ReliefCandidateSnapshot&) = default;
};

struct ReliefPlanSnapshot {
    ReliefUrgencyTone urgency;
    std::string headline;
    std::string summary;
    std::string pressure_label;
    std::string target_free_label;
    std::string projected_reclaim_label;
    std::int64_t recommended_count;  // as the engine counts it, not recounted
    std::vector<ReliefCandidateSnapshot> candidates;

    friend bool operator==(const ReliefPlanSnapshot&, const ReliefPlanSnapshot&) = default;
};

struct BootstrapScanSnapshot {
    bool active;
    bool history_refining;
    std::int64_t watched_process_count;

    friend bool operator==(const BootstrapScanSnapshot&, const BootstrapScanSnapshot&) = default;
};

// No equality of its own: nothing in the app compares footers.
struct FooterTelemetrySnapshot {
    std::string storage_text;
    std::string prune_text;
};

struct ActionFeedbackSnapshot {
    std::string id;  // a new outcome has a new id; a repeated outcome keeps its id
    ActionFeedbackKind kind;
    std::string title;
    std::string message;

    friend bool operator==(const ActionFeedbackSnapshot&, const ActionFeedbackSnapshot&) = default;
};

struct TrustAccessSnapshot {
    std::string process_scope;
    std::string file_read_scope;
    std::string file_write_scope;
    std::string network_scope;
    std::vector<std::string> does_not_do;
    std::string data_dir;
    std::string config_path;
    std::string artifacts_dir;
    std::string logs_dir;
    std::vector<std::string> files_read_last_pass;
    std::vector<std::string> recent_network_calls;

    // The stand-by claims shown while the engine has sent none.
    [[nodiscard]] static const TrustAccessSnapshot& fallback();

    friend bool operator==(const TrustAccessSnapshot&, const TrustAccessSnapshot&) = default;
};

[[nodiscard]] inline std::string list_identity(const ReliefCandidateSnapshot& candidate) { return candidate.key; }

[[nodiscard]] SystemStateSnapshot read_system_state(const Json& value, const Path& path);
[[nodiscard]] ReliefCandidateSnapshot read_relief_candidate(const Json& value, const Path& path);
[[nodiscard]] ReliefPlanSnapshot read_relief_plan(const Json& value, const Path& path);
[[nodiscard]] BootstrapScanSnapshot read_bootstrap_scan(const Json& value, const Path& path);
[[nodiscard]] FooterTelemetrySnapshot read_footer_telemetry(const Json& value, const Path& path);
[[nodiscard]] ActionFeedbackSnapshot read_action_feedback(const Json& value, const Path& path);
[[nodiscard]] TrustAccessSnapshot read_trust_access(const Json& value, const Path& path);

[[nodiscard]] OrderedJson write_json(const SystemStateSnapshot& block);
[[nodiscard]] OrderedJson write_json(const ReliefCandidateSnapshot& candidate);
[[nodiscard]] OrderedJson write_json(const ReliefPlanSnapshot& plan);
[[nodiscard]] OrderedJson write_json(const BootstrapScanSnapshot& block);
[[nodiscard]] OrderedJson write_json(const FooterTelemetrySnapshot& block);
[[nodiscard]] OrderedJson write_json(const ActionFeedbackSnapshot& feedback);
[[nodiscard]] OrderedJson write_json(const TrustAccessSnapshot& block);

}  // namespace tembrix::app_ui
