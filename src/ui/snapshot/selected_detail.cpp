/*
 * Builds the open detail and the question shown before a destructive action. build_selected_detail
 * turns the detail cards into blocks and looks the key up in the live state, where its group may
 * be gone; the timeline and the capture chip depend on what that lookup finds.
 * build_destructive_confirmation works apart from it and settles which of two pending questions is
 * asked, force quit ahead of wrap & capture. Both return nothing when there is nothing to show.
 */
#include "ui/snapshot/selected_detail.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "ui/snapshot/incident_steps.hpp"
#include "ui/snapshot/incident_terms.hpp"

namespace tembrix::ui {
namespace {

// The detail shows at most this many items after "Now".
constexpr std::size_t kDetailTimelineItems = 3;

// The monitor keeps its recent actions newest first. Unlike the incident card, the detail looks
// at the key's last action however old it is. A copied command did nothing to the program and
// never takes the place of the action that did.
const ActionRecord* newest_action(const app::MonitorState& state, const std::string& key) {
    // With the newest first, the first match is the latest action. The pointer returned leads into
    // state.latest_actions and is good only while that list is unchanged.
    const auto found = std::find_if(state.latest_actions.begin(), state.latest_actions.end(), [&](const ActionRecord& action) {
        return action.app_group_key == key && action.action != ActionKind::CopyNextCommand;
    });
    return found == state.latest_actions.end() ? nullptr : &*found;
}

// The latest capture of the key; of two taken at the same moment, the later in the list.
const ArtifactMetadata* newest_artifact(std::span<const ArtifactMetadata> artifacts, const std::string& key) {
    const ArtifactMetadata* newest = nullptr;
    for (const ArtifactMetadata& artifact : artifacts) {
        if (artifact.app_group_key != key) continue;
        // The list need not be sorted. For captures at 100, 200 and 200 the third wins, because >=
        // lets an equal time replace the earlier find.
        if (newest == nullptr || artifact.captured_at_ms >= newest->captured_at_ms) newest = &artifact;
    }
    return newest;
}

std::vector<IncidentTimelineItem> detail_timeline(const DetailCards& cards, const app::MonitorState& state,
                                                  std::span<const ArtifactMetadata> artifacts) {
    const AppGroup* group = find_lead_group(state, cards.key);
    const ActionRecord* action = newest_action(state, cards.key);
    std::vector<IncidentTimelineItem> probe =
        wrapped_probe_line(nullptr, action, find_probe_session(state, group), newest_artifact(artifacts, cards.key),
                           action != nullptr && wrapped_run_ended(*action, state));
    // "Now" is not shown on its own: without a probe item to follow it, the timeline stays empty.
    if (probe.empty()) return {};

    std::vector<IncidentTimelineItem> timeline;
    // A group that is no longer live is not counted as calm: the "Now" item then takes the Watch
    // tone and the card's headline in place of the metric line.
    const bool calm = group != nullptr && group->score.verdict == Verdict::Normal;
    timeline.push_back({"Now", cards.verdict_label, group != nullptr ? row_metric_line(*group) : cards.headline,
                        calm ? TimelineTone::Neutral : TimelineTone::Watch});
    // Five probe items leave the first 3, so 4 with "Now"; two leave both. The minimum also keeps
    // the end iterator inside the vector. The items are moved out, and probe is not read again.
    const std::size_t kept = std::min(probe.size(), kDetailTimelineItems);
    timeline.insert(timeline.end(), std::make_move_iterator(probe.begin()),
                    std::make_move_iterator(probe.begin() + static_cast<std::ptrdiff_t>(kept)));
    return timeline;
}

// The capture chip of a group that the capture would end and start again under the tracer asks
// for confirmation first; any other capture keeps the program running.
ActBlock act_block(const DetailCards& cards, const AppGroup* group) {
    const bool relaunches = can_relaunch_under_wrap(group);
    ActBlock block;
    for (const SuggestedAction step : cards.verdict_steps) {
        // Only the capture step depends on the group. The other steps get the same descriptor
        // whether or not the program can be relaunched.
        block.actions.push_back(step == SuggestedAction::CaptureStrongerEvidence && relaunches
                                    ? wrap_capture_descriptor(cards.key)
                                    : action_descriptor_for(step, cards.key));
    }
    for (const actions::NextCommand& entry : cards.next_commands) {
        block.next_commands.push_back(
            {entry.command, entry.explanation, action_descriptor(entry.action, "Copy", ActionStyle::Secondary, cards.key)});
    }
    // Must follow the loop over the steps, since it looks through the finished actions for a
    // destructive one. A pending force quit sets the flag even if no such chip is there.
    block.requires_destructive_confirmation =
        cards.force_quit_pending || std::any_of(block.actions.begin(), block.actions.end(), [](const ActionDescriptor& a) {
            return a.style == ActionStyle::Destructive;
        });
    return block;
}

std::optional<ArtifactBoundaryBlock> artifact_boundary(const DetailCards& cards) {
    if (!cards.artifact_preview) return std::nullopt;
    const ArtifactPreview& preview = *cards.artifact_preview;
    // The empty braces stand for the action list, which the loop fills; the values before them are
    // positional and must match the block's fields.
    ArtifactBoundaryBlock block{preview.title, preview.message, preview.note, preview.facts, {}};
    for (const ActionChoice& choice : preview.actions) {
        block.actions.push_back(action_descriptor(choice.id, choice.label, ActionStyle::Secondary, cards.key));
    }
    return block;
}

// Each clause brings its own separator, so two of them give "; a; b" and none gives an empty
// string. The caller can put the result straight before its full stop.
std::string kept_clauses(const actions::ScopeText& scope) {
    std::string out;
    for (const std::string& kept : scope.kept) out += "; " + kept;
    return out;
}

// Both buttons carry the same key, so confirming and cancelling refer to the program the question
// names.
DestructiveConfirmationSnapshot wrap_capture_confirmation(std::string_view name, const std::string& key) {
    return DestructiveConfirmationSnapshot{
        "Confirm wrap & capture",
        wrap_capture_message(name),
        action_descriptor(kConfirmWrapCaptureAction, "End & relaunch", ActionStyle::Destructive, key),
        action_descriptor(kCancelWrapCaptureAction, "Cancel", ActionStyle::Secondary, key),
    };
}

}  // namespace

std::string wrap_capture_message(std::string_view name, const std::optional<actions::ScopeText>& scope) {
    // Here scope->ends takes the place of "ends" and the name together, so it has to be a phrase
    // that starts with a verb; name itself is not used in this branch.
    if (scope && scope->telling) {
        return fmt::format("Wrap & capture {} and starts it again under the allocation tracer (heaptrack) to record "
                           "its allocations{}. Anything it has not saved is lost.",
                           scope->ends, kept_clauses(*scope));
    }
    return fmt::format("Wrap & capture ends {} and starts it again under the allocation tracer (heaptrack) to record "
                       "its allocations. Anything it has not saved is lost.",
                       name);
}

std::string force_quit_message(std::string_view title, const std::optional<actions::ScopeText>& scope) {
    // The scope's phrase follows "it", so it too must start with a verb. The title is still named
    // at the end, unlike in the wrap message.
    if (scope && scope->telling) {
        return fmt::format("Force quit stays explicit: it {}{}. The engine will enforce legality before acting on {}.",
                           scope->ends, kept_clauses(*scope), title);
    }
    return fmt::format("Force quit stays explicit. The engine will enforce legality before acting on {}.", title);
}

std::optional<DetailSnapshot> build_selected_detail(const std::optional<DetailCards>& cards,
                                                    const app::MonitorState& state,
                                                    std::span<const ArtifactMetadata> artifacts) {
    if (!cards) return std::nullopt;
    DetailSnapshot detail;
    detail.key = cards->key;
    detail.title = cards->title;
    detail.verdict_block = {cards->verdict_label, cards->confidence_label, cards->headline};
    detail.why_block.reasons = cards->top_reasons;
    // The lookup may find no live group, and the result is passed on as it is; the detail itself
    // is still built from the cards.
    detail.act_block = act_block(*cards, find_lead_group(state, cards->key));
    detail.timeline = detail_timeline(*cards, state, artifacts);
    detail.diagnostics_block.identity_lines = cards->facts;
    detail.diagnostics_block.evidence_lines = cards->evidence_labels;
    for (const MetricRow& metric : cards->metrics) detail.diagnostics_block.metrics.push_back({metric.label, metric.value});
    detail.artifact_boundary = artifact_boundary(*cards);
    return detail;
}

std::optional<DestructiveConfirmationSnapshot> build_destructive_confirmation(
    const std::optional<DetailCards>& cards, const std::optional<std::string>& pending_wrap_capture_key,
    const app::MonitorState* state, const std::optional<std::string>& card_key) {
    const bool force_quit_pending = cards && cards->force_quit_pending;
    // A pending force quit goes first: while it waits, the wrap question is passed over even if
    // its key is set.
    if (!force_quit_pending && pending_wrap_capture_key) {
        // The card asks without opening the detail: the program is named from the live state.
        std::optional<std::string> name;
        // An open detail for the same key supplies its title. Otherwise the card must stand for
        // that key and the group must still be live; the raw display name is then escaped, as it
        // is about to be drawn.
        if (cards && cards->key == *pending_wrap_capture_key) {
            name = cards->title;
        } else if (state != nullptr && card_key == pending_wrap_capture_key) {
            if (const AppGroup* group = find_lead_group(*state, *pending_wrap_capture_key)) {
                name = text::escape_for_display(group->display_name);
            }
        }
        // With no name found, no wrap question is asked, and the function goes on to return
        // nothing.
        if (name) return wrap_capture_confirmation(*name, *pending_wrap_capture_key);
    }
    if (!force_quit_pending) return std::nullopt;
    // Reached only with a force quit pending, which implies that cards holds a value, so it can be
    // dereferenced here.
    return DestructiveConfirmationSnapshot{
        "Confirm destructive action",
        force_quit_message(cards->title),
        action_descriptor(kConfirmForceQuitAction, "Confirm", ActionStyle::Destructive, cards->key),
        action_descriptor("cancel_force_quit", "Cancel", ActionStyle::Secondary, cards->key),
    };
}

}  // namespace tembrix::ui
