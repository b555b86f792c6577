#include "actions/outcome.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "actions/relaunch.hpp"
#include "common/arith.hpp"
#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"

namespace tembrix::actions {

namespace {

// In ActionKind order.
constexpr std::array<std::string_view, 11> kActionLabels{
    "Ignore for 24h",       "Ignore permanently",   "Watch closely",     "Try recovery",
    "Capture snapshot",     "Capture stronger evidence", "Open artifact folder", "Copy next command",
    "Restart app",          "Terminate gently",     "Force terminate"};

// Empty when the level did not move; otherwise one sentence with its leading space.
std::string pressure_sentence(PressureLevel pre, PressureLevel post) {
    if (post < pre) return fmt::format(" Pressure improved from {} to {}.", name_of(pre), name_of(post));
    if (post > pre) return fmt::format(" Pressure rose from {} to {}.", name_of(pre), name_of(post));
    return {};
}

std::string measured_summary(ActionKind kind, std::optional<std::uint64_t> pre, std::optional<std::uint64_t> post,
                             PressureLevel pre_pressure, PressureLevel post_pressure) {
    const std::string_view label = action_label(kind);
    if (!pre) return fmt::format("{} completed; next samples will confirm outcome.", label);
    const std::string pressure = pressure_sentence(pre_pressure, post_pressure);
    if (!post) {
        const std::string_view watch =
            kind == ActionKind::RestartApp ? "; keep watching for relaunch" : "; keep watching next samples";
        return fmt::format("{} cleared the observed process tree ({}){}.{}", label, format_bytes(*pre), watch,
                           pressure);
    }
    const std::uint64_t freed = *pre > *post ? *pre - *post : 0;
    const std::uint64_t grown = *post > *pre ? *post - *pre : 0;
    if (freed >= kOutcomeSignificantBytes || saturating_mul(*post, 100) <= saturating_mul(*pre, 80)) {
        return fmt::format("Footprint fell from {} to {} after {}.{}", format_bytes(*pre), format_bytes(*post), label,
                           pressure);
    }
    if (grown >= kOutcomeSignificantBytes) {
        return fmt::format("Footprint rose from {} to {} after {}; keep watching next samples.{}", format_bytes(*pre),
                           format_bytes(*post), label, pressure);
    }
    return fmt::format("No immediate footprint drop after {}; keep watching next samples.{}", label, pressure);
}

// The kinds that end the program they are aimed at (a relaunch before it starts it again): what
// they acted on is what they ended, which the executor knows, not the whole group.
bool ends_a_program(ActionKind kind) {
    return kind == ActionKind::TryRecovery || kind == ActionKind::RestartApp || kind == ActionKind::TerminateGently ||
           kind == ActionKind::ForceTerminate || kind == ActionKind::CaptureStrongerEvidence;
}

// A relaunch's program: what it started is measured after it, not what it ended.
bool relaunches(ActionKind kind) {
    return kind == ActionKind::RestartApp || kind == ActionKind::CaptureStrongerEvidence;
}

// What a relaunch started: the process the executor started, when it knows it (the program keeps
// it however late it is first seen, and the processes it starts join its group); otherwise those
// of the group right after it that ran neither before the action nor among the ones it ended,
// read at once, before anything else of the key could have come up. An instance the action left
// running was there before it, and is never taken for what it started.
std::vector<platform::ProcessIdentity> started_processes(const ActionRecord& record, std::span<const AppGroup> before,
                                                         std::span<const AppGroup> after) {
    if (!record.started.empty()) return record.started;
    std::vector<platform::ProcessIdentity> out;
    const auto it = std::ranges::find(after, record.app_group_key, &AppGroup::key);
    if (it == after.end()) return out;
    std::vector<platform::ProcessIdentity> earlier = record.acted_on;
    if (const auto was = std::ranges::find(before, record.app_group_key, &AppGroup::key); was != before.end()) {
        const auto processes = group_processes(*was);
        earlier.insert(earlier.end(), processes.begin(), processes.end());
    }
    for (const platform::ProcessIdentity& process : group_processes(*it)) {
        if (std::ranges::find(earlier, process) == earlier.end()) out.push_back(process);
    }
    return out;
}

// The footprint of what the action acted on (or started in its place) in the first group of the
// key that runs it; none when that program has ended, whatever else runs under its key.
std::optional<std::uint64_t> measured_footprint(std::span<const AppGroup> groups, const ActionRecord& record) {
    std::vector<LiveGroupFootprint> of_key;
    for (const AppGroup& group : groups) {
        if (group.key == record.app_group_key) of_key.push_back(live_group(group));
    }
    return acted_footprint(record, of_key);
}

}  // namespace

std::string instances_count_text(std::size_t done, std::size_t instances, std::string_view verb) {
    return fmt::format("{} of {} {}", done, instances, verb);
}

std::string_view action_label(ActionKind kind) { return kActionLabels[static_cast<std::size_t>(kind)]; }

ActionRecord new_action_record(const AppGroup& group, ActionKind kind, std::string reason, bool success) {
    ActionRecord record;
    record.timestamp_ms = clock::now_ms();
    record.app_group_key = group.key;
    if (group.lead_pid) record.pid = group.lead_pid;
    else if (!group.pids.empty()) record.pid = group.pids.front();
    record.action = kind;
    record.reason = std::move(reason);
    record.success = success;
    // An action on the group as a whole acts on all it runs; one that ends a program is told by
    // its executor which processes it ended.
    if (!ends_a_program(kind)) record.acted_on = group.identities;
    return record;
}

std::string outcome_summary(ActionKind kind, bool success, std::optional<std::uint64_t> pre_footprint,
                            std::optional<std::uint64_t> post_footprint, PressureLevel pre_pressure,
                            PressureLevel post_pressure) {
    if (!success) return fmt::format("{} did not complete; Tembrix kept monitoring.", action_label(kind));
    switch (kind) {
        case ActionKind::Ignore24h:
            return "Ignored for 24 hours; Tembrix will still monitor local samples.";
        case ActionKind::IgnorePermanent:
            return "Ignored permanently; Tembrix will still keep local samples.";
        case ActionKind::WatchClosely:
            return "Marked for closer watching; memory outcome needs subsequent samples.";
        case ActionKind::CaptureSnapshot:
            return "Evidence snapshot captured; memory outcome needs subsequent samples.";
        case ActionKind::CaptureStrongerEvidence:
            return "Wrapped probe started; evidence and memory outcome need subsequent samples.";
        case ActionKind::OpenArtifactFolder:
            return "Artifact folder opened; no memory action was taken.";
        case ActionKind::CopyNextCommand:
            return "Command copied; memory outcome needs the next sample.";
        case ActionKind::TryRecovery:
        case ActionKind::RestartApp:
        case ActionKind::TerminateGently:
        case ActionKind::ForceTerminate:
            break;
    }
    return measured_summary(kind, pre_footprint, post_footprint, pre_pressure, post_pressure);
}

namespace {

// The reason without what it says of the action's scope and of processes stopped again, and that
// scope.
std::pair<std::string_view, std::string_view> split_scope(std::string_view reason) {
    const std::size_t at = reason.find(kScopeMarker);
    const std::string_view scope = at == std::string_view::npos ? std::string_view() : reason.substr(at + kScopeMarker.size());
    std::string_view rest = reason.substr(0, at);
    if (const std::size_t stopped = rest.find(kStoppedAgainMarker); stopped != std::string_view::npos) {
        rest = rest.substr(0, stopped);
    }
    return {rest, scope};
}

// What the reason says of processes stopped again (see kStoppedAgainMarker); empty where nothing.
std::string_view stopped_again_text(std::string_view reason) {
    const std::size_t at = reason.find(kStoppedAgainMarker);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = reason.substr(at + kStoppedAgainMarker.size());
    return rest.substr(0, rest.find(kScopeMarker));
}

std::string capitalized(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') out.front() = static_cast<char>(out.front() - 'a' + 'A');
    return out;
}

// What the reason says after the marker of a program that what started it started again (see
// kStartedAgainMarker); none where it says nothing of that.
std::optional<std::string_view> started_again(const ActionRecord& record) {
    if (!relaunches(record.action)) return std::nullopt;
    const std::string_view reason = split_scope(record.reason).first;
    const std::size_t at = reason.find(kStartedAgainMarker);
    if (at == std::string_view::npos) return std::nullopt;
    return reason.substr(at + kStartedAgainMarker.size());
}

// An action that did not happen says why, and whether the program was ended: refused before
// anything was touched, or ended and then not started again.
std::optional<std::string> relaunch_failure(const ActionRecord& record) {
    if (record.success) return std::nullopt;
    const std::string_view reason = split_scope(record.reason).first;
    const std::string_view label = action_label(record.action);
    // It says whole what happened and what the person can do.
    if (const auto again = started_again(record)) return capitalized(*again);
    if (const std::size_t at = reason.find(kShellWentOnMarker); at != std::string_view::npos) {
        const std::string_view rest = reason.substr(at + kShellWentOnMarker.size());
        // A Wrap & capture's says whole that no wrapped run started and what runs one.
        if (record.action == ActionKind::CaptureStrongerEvidence) return capitalized(rest);
        return fmt::format("{} ended the program: {}.", label, rest);
    }
    if (const std::size_t at = reason.find(kTracerHoldMarker); at != std::string_view::npos) {
        return fmt::format("{} was refused: {}.", label, reason.substr(at + kTracerHoldMarker.size()));
    }
    if (const std::size_t at = reason.find(kRelaunchDeclinedMarker); at != std::string_view::npos) {
        return fmt::format("{} was refused: {}; it was left running.", label,
                           reason.substr(at + kRelaunchDeclinedMarker.size()));
    }
    if (const std::size_t at = reason.find(kRelaunchRefusedMarker); at != std::string_view::npos) {
        if (!relaunches(record.action)) {
            return fmt::format("{} was refused: {}; it was left running.", label,
                               reason.substr(at + kRelaunchRefusedMarker.size()));
        }
        return fmt::format("{} was refused: {}, so it could not be started again; it was left running.",
                           label, reason.substr(at + kRelaunchRefusedMarker.size()));
    }
    if (const std::size_t at = reason.find(kNotRecordedMarker); at != std::string_view::npos) {
        return fmt::format("{} was made but not recorded: {}; it does not show among the evidence.", label,
                           reason.substr(at + kNotRecordedMarker.size()));
    }
    if (const std::size_t at = reason.find(kEndedInPartMarker); at != std::string_view::npos) {
        return fmt::format("{} ended the program only in part: {}; Tembrix kept monitoring.", label,
                           reason.substr(at + kEndedInPartMarker.size()));
    }
    if (const std::size_t at = reason.find(kRelaunchLostMarker); at != std::string_view::npos) {
        return fmt::format("{} ended the program but could not start it again: {}; Tembrix kept monitoring.", label,
                           reason.substr(at + kRelaunchLostMarker.size()));
    }
    const std::size_t at = reason.find(kRelaunchEndedPrefix);
    if (at == std::string_view::npos) return std::nullopt;
    return fmt::format("{} did not complete: {}; Tembrix kept monitoring.", label, reason.substr(at));
}

}  // namespace

void complete_action_record(ActionRecord& record, std::span<const AppGroup> before_groups, PressureLevel before_pressure,
                            std::span<const AppGroup> after_groups, PressureLevel after_pressure) {
    record.pre_footprint_bytes = measured_footprint(before_groups, record);
    if (record.success && relaunches(record.action)) {
        record.started = started_processes(record, before_groups, after_groups);
    }
    record.post_footprint_bytes = measured_footprint(after_groups, record);
    record.pre_pressure_level = before_pressure;
    record.post_pressure_level = after_pressure;
    record.outcome_summary = outcome_summary(record.action, record.success, record.pre_footprint_bytes,
                                             record.post_footprint_bytes, before_pressure, after_pressure);
    if (auto failure = relaunch_failure(record)) {
        record.outcome_summary = std::move(failure);
    } else if (const auto again = started_again(record); again && record.success) {
        // Who started the program again, then how it is doing.
        record.outcome_summary = fmt::format("{}. {}", *again, *record.outcome_summary);
    }
    if (const std::string_view stopped = stopped_again_text(record.reason); !stopped.empty()) {
        record.outcome_summary = fmt::format("{} {}.", *record.outcome_summary, stopped);
    }
    if (const std::string_view scope = split_scope(record.reason).second; !scope.empty()) {
        record.outcome_summary = fmt::format("{}. {}", capitalized(scope), *record.outcome_summary);
    }
}

FeedbackText build_action_feedback(std::string_view display_name, const ActionRecord& record) {
    const std::string_view label = action_label(record.action);
    const std::string lower = text::to_lower_ascii(label);
    FeedbackText out;
    const bool ok = record.success;
    switch (record.action) {
        case ActionKind::Ignore24h:
            if (ok) out = {"Ignored for 24 hours", ActionFeedbackKind::Success,
                           fmt::format("Tembrix will keep {} out of the suspect lane for the next 24 hours.", display_name)};
            break;
        case ActionKind::TryRecovery:
            out = ok ? FeedbackText{"Recovery completed", ActionFeedbackKind::Success,
                                    fmt::format("Tembrix stopped {} with a graceful recovery pass.", display_name)}
                     : FeedbackText{"Recovery did not complete", ActionFeedbackKind::Error,
                                    fmt::format("{} stayed alive after the graceful recovery pass.", display_name)};
            break;
        case ActionKind::CaptureStrongerEvidence:
            out = ok ? FeedbackText{"Wrap session started", ActionFeedbackKind::Success,
                                    fmt::format("Passive suspicion is not proof; Tembrix relaunched {} under wrap mode "
                                                "so stronger artifacts can be captured.",
                                                display_name)}
                     : FeedbackText{"Wrap session did not start", ActionFeedbackKind::Error, record.reason};
            break;
        case ActionKind::RestartApp:
            // What started the program started it again: Tembrix relaunched nothing.
            if (const auto again = started_again(record); ok && again) {
                out = {"Restart completed", ActionFeedbackKind::Success, fmt::format("{}.", *again)};
                break;
            }
            out = ok ? FeedbackText{"Restart completed", ActionFeedbackKind::Success,
                                    fmt::format("Tembrix quit and relaunched {}.", display_name)}
                     : FeedbackText{"Restart did not complete", ActionFeedbackKind::Error,
                                    fmt::format("Tembrix could not fully restart {}.", display_name)};
            break;
        case ActionKind::ForceTerminate:
            out = ok ? FeedbackText{"Force termination sent", ActionFeedbackKind::Warning,
                                    fmt::format("Tembrix force terminated {}.", display_name)}
                     : FeedbackText{"Force termination failed", ActionFeedbackKind::Error,
                                    fmt::format("Tembrix could not force terminate {}.", display_name)};
            break;
        default:
            break;
    }
    if (out.title.empty()) {
        out = ok ? FeedbackText{fmt::format("{} completed", label), ActionFeedbackKind::Success,
                                fmt::format("Tembrix completed {} for {}.", lower, display_name)}
                 : FeedbackText{fmt::format("{} failed", label), ActionFeedbackKind::Error,
                                fmt::format("Tembrix could not complete {} for {}.", lower, display_name)};
    }
    if (record.outcome_summary) out.message = *record.outcome_summary;
    return out;
}

ActionFeedback make_action_feedback(ActionFeedbackKind kind, std::string title, std::string message,
                                    std::optional<std::string> target_key) {
    const std::int64_t now = clock::now_ms();
    return ActionFeedback{.id = fmt::format("feedback-{}", now), .title = std::move(title),
                          .message = std::move(message), .created_at_ms = now, .kind = kind,
                          .target_key = std::move(target_key)};
}

}  // namespace tembrix::actions
