// What an action did, in words: the record the group-action executor starts from, the outcome
// sentence written once the machine has been measured again, and the banner the popover shows.
//
// Everything here is pure apart from the clock; the service's side (measuring again, storing the
// record, installing the fresh monitor state and the banner) lives with the service.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/enums.hpp"
#include "process_meta/records.hpp"
#include "store/action_log.hpp"
#include "store/enums.hpp"

namespace tembrix::actions {

// The banner kinds are the snapshot's own: success, warning, error.
using contract::ActionFeedbackKind;

// The latest action banner.
struct ActionFeedback {
    std::string id;  // "feedback-<created_at_ms>"
    std::string title;
    std::string message;
    std::int64_t created_at_ms = 0;
    ActionFeedbackKind kind = ActionFeedbackKind::Success;
    // The group the action was taken on; none for what concerns no group (an exported report).
    std::optional<std::string> target_key = std::nullopt;
    // A note that a suggested command was copied: it tells of nothing done to the program, so it
    // never stands in for the outcome of an action that was.
    bool copy_note = false;

    bool operator==(const ActionFeedback&) const = default;
};

// The banner's texts before it is stamped.
struct FeedbackText {
    std::string title;
    ActionFeedbackKind kind = ActionFeedbackKind::Success;
    std::string message;

    bool operator==(const FeedbackText&) const = default;
};

// A growth or drop this large counts whatever the group's size.
inline constexpr std::uint64_t kOutcomeSignificantBytes = 67108864;  // 64 MiB

// An action that ended a program which runs as several instances, or beside other programs of
// its group, says what it ended and what keeps running at the end of its reason, after this
// marker ("force terminate; scope: 2 of 2 ended; python3 -m http.server (pid 77) keeps
// running"); its outcome sentence begins with that.
inline constexpr std::string_view kScopeMarker = "; scope: ";
// An ending that stopped half-way (its top gone, a worker that ignores SIGTERM still running)
// says so after this marker, by pid: "restart app: ended in part: pid 100 ended; pid 102 still
// runs; it was not started again". Its outcome sentence tells the same.
inline constexpr std::string_view kEndedInPartMarker = "ended in part: ";
// An ending that continued processes stopped by job control (Ctrl-Z) so that they could act on
// its SIGTERM, and stopped again those of them that did not end, says so after this marker, before
// what it says of the scope: "restart app; stopped again: job.py, pid 4242, was stopped (Ctrl-Z)
// and did not end; Tembrix stopped it again". So does one whose request a process's tracer
// stopped it on: "…; stopped again: job.py, pid 4242, was stopped by gdb, pid 4200, after Tembrix
// asked it to end, and did not end". Its outcome sentence ends with that.
inline constexpr std::string_view kStoppedAgainMarker = "; stopped again: ";
// A capture made whose row the store refused, even when tried again, says why after this
// marker: it is on disk but does not show among the evidence.
inline constexpr std::string_view kNotRecordedMarker = "made, not recorded: ";
// "2 of 3 restarted", "2 of 2 ended".
[[nodiscard]] std::string instances_count_text(std::size_t done, std::size_t instances, std::string_view verb);

// "Ignore for 24h", "Try recovery", "Force terminate", ...
[[nodiscard]] std::string_view action_label(ActionKind kind);

// A record of an attempt on `group`: now, the group's key, its lead pid (else its first pid),
// the given kind, reason and result, and, for an action on the group as a whole (a capture, an
// ignore), the group's processes as sampled as what it acts on; no footprints, pressure levels or
// outcome yet. An action that ends a program (stop, force, recover, restart, wrap) acts on the
// processes it ends, which its executor sets: none are assumed, since the group may run other
// programs or instances that it leaves alone.
[[nodiscard]] ActionRecord new_action_record(const AppGroup& group, ActionKind kind, std::string reason, bool success);

// The outcome sentence of an action from the footprint of what it acted on before and after it
// (each absent when that was not in the picture) and the latched pressure before and after.
[[nodiscard]] std::string outcome_summary(ActionKind kind, bool success, std::optional<std::uint64_t> pre_footprint,
                                          std::optional<std::uint64_t> post_footprint, PressureLevel pre_pressure,
                                          PressureLevel post_pressure);

// Fills the record's footprints, both pressure levels and its outcome sentence. Each footprint is
// that of the processes the action acted on and, for a relaunch that succeeded, those it started
// in their place (kept in `started`: what the executor put there, else those of the key's group
// in `after_groups` that ran neither before nor among the ones it ended), in the first group of
// its key that runs any of them (`acted_footprint`): before, in `before_groups`; after, in
// `after_groups`, none when that program has ended or is not seen yet. Whatever else runs under
// the key (an instance the action left alone, a later one) is in neither. A relaunch
// whose program what started it started again (kStartedAgainMarker) says so first: a Restart
// then how that copy does, a Wrap & capture that no wrapped run started and what runs one.
void complete_action_record(ActionRecord& record, std::span<const AppGroup> before_groups, PressureLevel before_pressure,
                            std::span<const AppGroup> after_groups, PressureLevel after_pressure);

// Title, kind and message of the banner for a completed record; `display_name` names the target.
// The record's outcome sentence, when it has one, is the message.
[[nodiscard]] FeedbackText build_action_feedback(std::string_view display_name, const ActionRecord& record);

// The banner stamped with the current time.
[[nodiscard]] ActionFeedback make_action_feedback(ActionFeedbackKind kind, std::string title, std::string message,
                                                  std::optional<std::string> target_key = std::nullopt);

}  // namespace tembrix::actions
