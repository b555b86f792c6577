/*
 * Gathers what the incident card says about one lead row, and words it. find_incident_terms takes
 * the row's key, looks up the matching group, artifact and recent action in the monitor state, and
 * then derives the probe session, relaunch flag and run-ended flag from those results. It hands
 * back pointers into its inputs rather than copies, so the terms last only as long as the state,
 * artifacts, row and feedback stay put. The remaining functions turn enums, groups and action
 * labels into display text and keep no state between calls.
 */
#include "ui/snapshot/incident_terms.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "actions/relaunch.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "contract/texts.hpp"
#include "platform/capture_tools.hpp"
#include "process_meta/process_role.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

namespace {

constexpr std::string_view kWrappedLaunchPrefix = "wrapped session launched";
constexpr std::string_view kManualWrapPrefix = "manual wrap required";

// Indexed by the numeric value of Archetype with no range check, so the entries must follow the
// enum's order, and a new archetype needs its noun at the same position.
constexpr std::array<std::string_view, 13> kOwnerNouns{
    "developer process", "developer app", "developer app", "developer app", "developer process",
    "toolchain",         "developer process", "developer process", "container runtime", "developer process",
    "developer process", "developer process", "toolchain"};
// The last entry doubles as the fallback for out-of-range sources, so "unknown source" has to stay
// last.
constexpr std::array<std::string_view, 6> kAttributionSourceLabels{
    "executable path", "working directory", "command line", "parent chain", "session metadata", "unknown source"};

// The reason text is what tells the kinds of capture record apart, so rewording it where records
// are written would stop them matching here.
bool is_capture_with_reason(const ActionRecord& record, std::string_view prefix) {
    return record.action == ActionKind::CaptureStrongerEvidence && record.success && record.reason.starts_with(prefix);
}

// The root wins over the label even when it is present but empty. The result is a view, not a
// copy, so the text behind it must outlive its use.
std::optional<std::string_view> workspace_text(const AppGroup& group) {
    if (const auto& root = workspace_root(group)) return *root;
    if (const auto& label = workspace_label(group)) return *label;
    return std::nullopt;
}

}  // namespace

// The pointer goes into state.groups, and changing that list can leave it dangling.
const AppGroup* find_lead_group(const app::MonitorState& state, std::string_view key) {
    const auto it = std::find_if(state.groups.begin(), state.groups.end(), [&](const AppGroup& g) { return g.key == key; });
    return it == state.groups.end() ? nullptr : &*it;
}

const ArtifactMetadata* find_lead_artifact(std::span<const ArtifactMetadata> artifacts, std::string_view key) {
    const auto it = std::find_if(artifacts.begin(), artifacts.end(),
                                 [&](const ArtifactMetadata& a) { return a.app_group_key == key; });
    return it == artifacts.end() ? nullptr : &*it;
}

const ActionRecord* find_recent_action(const app::MonitorState& state, std::string_view key) {
    const std::int64_t tick = state.updated_at_ms;
    // The saturating subtraction keeps an extreme tick from overflowing. With a tick of 1,000,000
    // the window opens at 100,000: a record stamped 100,000 counts, one stamped 99,999 does not.
    const std::int64_t from = saturating_sub(tick, kRecentActionWindowMs);
    const ActionRecord* recent = nullptr;
    // An action taken since the last sample (a copy between two ticks) is the newest one: leaving
    // it out would show the action before it, a failed copy say, until the next tick.
    for (const auto& record : state.latest_actions) {
        if (record.app_group_key != key || record.timestamp_ms < from) continue;
        // A copied command did nothing to the program: the card's story stays with what did.
        if (record.action == ActionKind::CopyNextCommand) continue;
        // The list need not be sorted, since the largest timestamp wins; >= rather than > lets the
        // later entry win a tie.
        if (recent == nullptr || record.timestamp_ms >= recent->timestamp_ms) recent = &record;
    }
    return recent;
}

const SessionRecord* find_probe_session(const app::MonitorState& state, const AppGroup* group) {
    if (group == nullptr) return nullptr;
    for (const auto& active : state.active_sessions) {
        const auto& root = active.session.root_pid;
        // A session without a root pid is skipped, as it cannot be tied to the group.
        if (root && std::find(group->pids.begin(), group->pids.end(), *root) != group->pids.end()) {
            return &active.session;
        }
    }
    return nullptr;
}

bool wrapped_run_ended(const ActionRecord& record, const app::MonitorState& state) {
    if (!is_wrapped_launch_record(record)) return false;
    // A pid alone can be reused by an unrelated process, so start times are compared as well where
    // they are known. A start time of 0 means unknown, and then the pid decides alone.
    const auto started_it = [&](const SessionRecord& session) {
        return std::ranges::any_of(record.started, [&](const platform::ProcessIdentity& process) {
            const bool unknown_start = process.start_time_us == 0;
            const bool program = session.root_pid == process.pid &&
                                 (unknown_start || session::started_with_session(process.start_time_us, session.launch_time_ms));
            // The wrap's own start time may be missing from the session; the pid match is then
            // accepted instead of treating the run as over.
            const bool wrap = session.run_pid == process.pid &&
                              (unknown_start || !session.run_start_time_us || *session.run_start_time_us == process.start_time_us);
            return program || wrap;
        });
    };
    // With no active sessions none_of is true, so the run counts as ended.
    return std::ranges::none_of(state.active_sessions,
                                [&](const session::ActiveSession& active) { return started_it(active.session); });
}

IncidentTerms find_incident_terms(const TriageRow& lead_row, const app::MonitorState& state,
                                  std::span<const ArtifactMetadata> artifacts,
                                  const std::optional<actions::ActionFeedback>& feedback) {
    IncidentTerms terms{.lead_row = &lead_row};
    terms.lead_group = find_lead_group(state, lead_row.key);
    terms.lead_artifact = find_lead_artifact(artifacts, lead_row.key);
    terms.recent_action = find_recent_action(state, lead_row.key);
    // Needs lead_group from above; a null group gives no probe session.
    terms.probe_session = find_probe_session(state, terms.lead_group);
    terms.feedback = feedback_on(feedback, lead_row.key);
    // A copied command is no outcome: the last action's own entry, step and line stay.
    if (terms.feedback && terms.feedback->copy_note && terms.recent_action) terms.feedback = nullptr;
    terms.can_relaunch_under_wrap = can_relaunch_under_wrap(terms.lead_group);
    terms.wrapped_run_ended = terms.recent_action != nullptr && wrapped_run_ended(*terms.recent_action, state);
    return terms;
}

std::optional<actions::ActionFeedback> fresh_feedback(const std::optional<actions::ActionFeedback>& feedback,
                                                      std::int64_t now_ms) {
    if (!feedback) return std::nullopt;
    // Clamping at 0 makes a future stamp count as new. An age of 12,000 ms is still shown, 12,001
    // is not.
    const std::int64_t age = std::max<std::int64_t>(saturating_sub(now_ms, feedback->created_at_ms), 0);
    if (age > kFreshFeedbackMs) return std::nullopt;
    // Escaping works on a copy, leaving the caller's feedback as it was.
    actions::ActionFeedback shown = *feedback;
    shown.title = text::escape_for_display(shown.title);
    shown.message = text::escape_for_display(shown.message);
    return shown;
}

const actions::ActionFeedback* feedback_on(const std::optional<actions::ActionFeedback>& feedback,
                                          std::string_view key) {
    if (!feedback || !feedback->target_key || *feedback->target_key != key) return nullptr;
    // Points into the caller's optional, so passing a temporary would leave the result dangling.
    return &*feedback;
}

bool is_wrapped_launch_record(const ActionRecord& record) {
    // The prefix is 24 bytes, so beginning with it already means at least 24 bytes.
    return is_capture_with_reason(record, kWrappedLaunchPrefix);
}

bool is_manual_wrap_record(const ActionRecord& record) {
    return record.reason.size() > 19 && is_capture_with_reason(record, kManualWrapPrefix);
}

bool can_relaunch_under_wrap(const AppGroup* group, std::optional<std::string_view> search_path) {
    // Whether a command can be run again depends on the command and PATH (the engine's, as the
    // default places leave it), never on where this engine's own file is: the places are given
    // without it, which spares reading /proc/self/exe for every snapshot's card.
    if (group == nullptr || !actions::offers_relaunch(*group, actions::CommandPlaces{})) return false;
    return platform::find_allocation_tracer(search_path).has_value();
}

std::string_view stage_label(IncidentStage stage) {
    return contract::kIncidentStageLabels[static_cast<std::size_t>(stage)];
}

std::string_view owner_noun(Archetype archetype) { return kOwnerNouns[static_cast<std::size_t>(archetype)]; }

std::string_view confidence_word(Confidence confidence) {
    switch (confidence) {
        case Confidence::Low: return "low";
        case Confidence::Medium: return "medium";
        case Confidence::High: break;
    }
    // High leaves the switch by break, so this return also covers a value outside the enum.
    return "high";
}

std::string_view attribution_source_label(std::uint8_t source) {
    // Source 9, for example, is clamped to index 5.
    return kAttributionSourceLabels[std::min<std::size_t>(source, kAttributionSourceLabels.size() - 1)];
}

// An archetype not listed falls to false, so a new one is nameable only through its identity
// attribution until it is added here.
bool is_developer_owner_archetype(Archetype archetype) {
    switch (archetype) {
        case Archetype::ElectronShell:
        case Archetype::IDE:
        case Archetype::Editor:
        case Archetype::BuildTool:
        case Archetype::ContainerRuntime:
        case Archetype::WrappedDevTarget: return true;
        default: return false;
    }
}

// For "/srv/app/" the trailing slash is dropped (end = 8), the slash before "app" is found at 4,
// and the result is "app".
std::string_view last_nonempty_segment(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '/') --end;
    // Empty or all-slash text comes back unchanged; returning here also keeps end - 1 below from
    // wrapping around.
    if (end == 0) return text;
    const std::size_t slash = text.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    return text.substr(begin, end - begin);
}

std::optional<std::string> incident_owner_label(const AppGroup& group) {
    // Held in a named string because the trimmed owner below is a view into it.
    const std::string owner_text = identity_strength(group) == kAttributionNone
                                       ? group.display_name
                                       : process_meta::process_role_label(group.role, group.display_name);
    const std::string_view owner = text::trim_unicode(owner_text);
    if (owner.empty()) return std::nullopt;
    const auto workspace = workspace_text(group);
    if (!workspace || workspace->empty()) return text::escape_for_display(owner);
    // The segment is cut from the raw workspace text first, and each part is escaped on its own
    // afterwards.
    return text::escape_for_display(owner) + " in " + text::escape_for_display(last_nonempty_segment(*workspace));
}

std::optional<std::pair<std::string, std::string_view>> incident_owner_and_noun(const AppGroup& group) {
    // A developer archetype is enough even without identity attribution; the label then falls back
    // to the display name.
    const bool nameable = is_developer_owner_archetype(group.archetype) || identity_strength(group) != kAttributionNone;
    if (!nameable) return std::nullopt;
    auto owner = incident_owner_label(group);
    if (!owner) return std::nullopt;
    return std::pair{std::move(*owner), owner_noun(group.archetype)};
}

std::string action_phrase(const ActionDescriptor& action) {
    if (action.id == "recover") return "recovery";
    if (action.id == "restart") return "restart";
    return lowercase_fragment(action.label);
}

std::string lowercase_fragment(std::string_view text) {
    std::string_view fragment = text::trim_unicode(text);
    while (!fragment.empty() && fragment.back() == '.') fragment.remove_suffix(1);
    // A label made only of full stops ends up empty here, before the decoding below, which needs a
    // first character.
    if (fragment.empty()) return {};
    char32_t first = 0;
    const std::size_t length = text::decode_utf8(fragment, 0, first);
    // Only the first character changes, so "Run GDB." becomes "run GDB". Its lower-case form may
    // take a different number of bytes, so the result is joined from two pieces rather than edited
    // in place.
    return text::to_lower_unicode(fragment.substr(0, length)) + std::string(fragment.substr(length));
}

}  // namespace tembrix::ui
