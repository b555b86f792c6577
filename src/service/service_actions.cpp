#include "service/service_actions.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "actions/next_commands.hpp"
#include "actions/outcome.hpp"
#include "app/group_actions.hpp"
#include "app/pressure_evidence.hpp"
#include "app/program_ending.hpp"
#include "app/rescan.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "contract/texts.hpp"
#include "platform/capture_tools.hpp"
#include "platform/desktop.hpp"
#include "service/detail_process.hpp"
#include "reports/report_export.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/findings.hpp"
#include "ui/contract/action_descriptor.hpp"
#include "ui/snapshot/recent_finding_rows.hpp"
#include "ui/snapshot/selected_detail.hpp"

namespace tembrix::service {

namespace {

namespace fs = std::filesystem;
using actions::ActionFeedbackKind;

constexpr std::string_view kManualWrapReason = "manual wrap required for OS-managed target";
constexpr std::string_view kSummaryFileName = "summary.json";
constexpr std::string_view kCaptureAction = "capture";

std::optional<AppGroup> find_group(const app::MonitorState& state, std::string_view key) {
    const auto found = std::ranges::find_if(state.groups, [&](const AppGroup& g) { return g.key == key; });
    if (found == state.groups.end()) return std::nullopt;
    return *found;
}

// A command-line program the engine may relaunch itself under the wrapper (the rule the card and
// the suggested command follow); everything the system launched gets the manual wrap command.
bool can_wrap_automatically(const AppGroup& group) { return actions::offers_relaunch(group); }

// The stronger-evidence step ends the program and starts it again under the tracer only when the
// tracer is installed and the engine may relaunch the program itself. Without the tracer a wrapped
// copy gives nothing a capture in place does not, so the program keeps running.
bool capture_ends_and_relaunches(const AppGroup& group) {
    return platform::find_allocation_tracer().has_value() && can_wrap_automatically(group);
}

// The record of a copied command: what was copied for which group, with the footprint and the
// latched pressure at that moment; the memory outcome stays open.
ActionRecord clipboard_record(const AppGroup& group, const app::MonitorState& state, ActionKind kind,
                              std::string reason, bool copied, std::string outcome) {
    ActionRecord record = actions::new_action_record(group, kind, std::move(reason), copied);
    record.pre_footprint_bytes = group.footprint_bytes;
    record.pre_pressure_level = state.pressure.level;
    record.outcome_summary = std::move(outcome);
    return record;
}

// The held state learns whether the store refuses writes, so that the storage line of this very
// reply says so.
void refresh_store_health(const app::BackendContext& context) {
    auto failure = store_write_failure(context.store);
    const std::lock_guard lock(context.monitor->mutex);
    context.monitor->state.store_write_failure = std::move(failure);
}

// Writes the record, hands the newest actions to the held state and notes the finding the
// action was taken on, one store operation per lock. Whether the record was kept.
Status record_clipboard_action(const app::BackendContext& context, const AppGroup& group, const ActionRecord& record) {
    Status saved = log_action(*context.store.lock(), record);
    auto latest = recent_actions(*context.store.lock(), kRefreshedActionsLimit);
    {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state.latest_actions = std::move(latest);
    }
    log_finding(*context.store.lock(), group.key, group.score.score, group.score.verdict, group.score.confidence,
                group.score.reasons, group.score.tags);
    refresh_store_health(context);
    return saved;
}

// An action that went through but whose record the store did not keep: the banner takes the
// failure look and says why, beside what was done.
void show_unrecorded(const app::BackendContext& context, const Status& recorded) {
    if (recorded) return;
    const std::lock_guard lock(context.ui_state->mutex);
    auto& feedback = context.ui_state->state.feedback;
    if (!feedback) return;
    feedback->kind = ActionFeedbackKind::Error;
    feedback->message = fmt::format("{} It was not recorded in the history: {}.", feedback->message,
                                    recorded.error().to_string());
}

// Why a copy failed, whole: the banner is the only place the person learns what to install.
std::string copy_failure(const Status& copy) { return copy ? std::string() : copy.error().to_string(); }

Status manual_wrap(const app::BackendContext& context, const app::MonitorState& state, const AppGroup& group) {
    const auto command = actions::build_wrap_command(group);
    if (!command) return std::unexpected(Error("no launch command is available for wrap mode"));
    const Status copy = platform::copy_to_clipboard(*command);
    const bool copied = copy.has_value();
    const ActionRecord record = clipboard_record(
        group, state, ActionKind::CaptureStrongerEvidence, std::string(kManualWrapReason), copied,
        copied ? "Manual wrap command copied; memory outcome needs a wrapped run."
               : fmt::format("Manual wrap command copy failed: {}; no memory action was taken.", copy_failure(copy)));
    const Status recorded = record_clipboard_action(context, group, record);

    const std::string lead = fmt::format(
        "Passive suspicion is not proof; {} is OS-managed, so Tembrix will not attach to the running process.",
        group.display_name);
    if (copied) {
        app::set_action_feedback(*context.ui_state, ActionFeedbackKind::Warning, "Manual wrap command copied",
                                 fmt::format("{} Run `{}` to start a wrapped copy.", lead, shown_command_line(*command)),
                                 group.key);
    } else {
        app::set_action_feedback(*context.ui_state, ActionFeedbackKind::Error, "Manual wrap command not copied",
                                 fmt::format("{} Could not copy `{}`: {}.", lead, shown_command_line(*command),
                                             copy_failure(copy)),
                                 group.key);
    }
    show_unrecorded(context, recorded);
    return {};
}

// The banner of a copied suggestion, marked as a note so that the card keeps telling the outcome
// of the last action taken on the program.
void set_copy_note(const app::BackendContext& context, ActionFeedbackKind kind, std::string title,
                   std::string message, const std::string& key) {
    actions::ActionFeedback feedback = actions::make_action_feedback(kind, std::move(title), std::move(message), key);
    feedback.copy_note = true;
    const std::lock_guard lock(context.ui_state->mutex);
    context.ui_state->state.feedback = std::move(feedback);
}

// An unsigned decimal with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_next_command_index(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The actions taken on the key, newest first.
std::vector<ActionRecord> actions_on_key(const app::BackendContext& context, const std::string& key) {
    const auto guard = context.store.lock();
    return action_records_for_key_since(guard.store(), key, 0);
}

bool started_by_action(std::span<const ActionRecord> records, const platform::ProcessIdentity& process) {
    return std::ranges::any_of(records, [&](const ActionRecord& record) {
        return std::ranges::find(record.started, process) != record.started.end();
    });
}

// A process known by pid and start time: one of which only the pid is known may be another
// process that took the pid since, so it stands for none.
bool known_process(const platform::ProcessIdentity& process) { return process.pid > 0 && process.start_time_us != 0; }

// The process a record started in place of `process` (a Restart's, a Wrap & capture's), by the
// record's own pairs of started and replaced processes; none where no record of them replaced it.
std::optional<platform::ProcessIdentity> started_in_place_of(std::span<const ActionRecord> records,
                                                             const platform::ProcessIdentity& process) {
    if (!known_process(process)) return std::nullopt;
    for (const ActionRecord& record : records) {
        const std::size_t pairs = std::min(record.started.size(), record.replaced.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            if (record.replaced[i] == process && known_process(record.started[i])) return record.started[i];
        }
    }
    return std::nullopt;
}

// Lists under its key the process an action or a question aims at (where it names one) when an
// action of Tembrix started it for that key and no pass has listed it yet (a program started
// again starts small): the person follows it from the moment it runs.
void list_aimed(const app::BackendContext& context, AppGroup& group, const std::optional<platform::ProcessIdentity>& aimed) {
    if (!aimed || std::ranges::find(group.pids, aimed->pid) != group.pids.end()) return;
    if (!started_by_action(actions_on_key(context, group.key), *aimed)) return;
    group.pids.push_back(aimed->pid);
    // A group made by hand knows its pids alone, and takes whatever holds each.
    if (!group.identities.empty()) group.identities.push_back(*aimed);
}

// Why the copy of a command drawn for `instance` is refused: that process has ended, or the open
// detail of the key stands for another process now (a Restart from it started one in its place,
// another instance took the lead). None where it is the detail's process.
std::optional<std::string> copy_refusal(const app::BackendContext& context, const platform::ProcessPlatform& platform,
                                        const app::MonitorState& state, const AppGroup& group,
                                        const platform::ProcessIdentity& instance) {
    if (!platform.still_running(instance)) {
        const std::vector<ActionRecord> records = actions_on_key(context, group.key);
        if (const auto now = runs_now_in_place_of(platform, records, instance)) {
            return fmt::format("the process this command was for (pid {}) has ended; {} now runs as pid {}.",
                               instance.pid, text::escape_for_display(group.display_name), now->pid);
        }
        return fmt::format("the process this command was for (pid {}) has ended.", instance.pid);
    }
    app::UiSessionState ui;
    {
        const std::lock_guard lock(context.ui_state->mutex);
        ui = context.ui_state->state;
    }
    const auto shown = detail_process_now(platform, state, ui, group.key);
    if (shown == instance) return std::nullopt;
    if (!shown) return fmt::format("the detail no longer shows the process this command was for (pid {}).", instance.pid);
    return fmt::format("this command was for pid {}, and the detail now shows pid {}.", instance.pid, shown->pid);
}

// Copies the suggestion at the action's index. Drawn for a process (`instance`), it is built for
// that process, as its row showed it, and only while the open detail stands for that process; a
// request that names none (from an app that predates it) copies the key's lead's.
Status copy_next_command(const app::BackendContext& context, const app::MonitorState& state, const AppGroup& group,
                         std::string_view action_name, const std::optional<platform::ProcessIdentity>& instance) {
    const auto index = parse_next_command_index(action_name.substr(actions::kCopyNextCommandPrefix.size()));
    if (!index) return std::unexpected(Error("parse next command index"));
    AppGroup source = group;
    if (instance) {
        const auto platform = app::context_platform(context);
        if (auto refused = copy_refusal(context, *platform, state, group, *instance)) {
            set_copy_note(context, ActionFeedbackKind::Warning, std::string(contract::kNothingDoneTitle),
                          "Nothing was copied: " + *refused, group.key);
            return {};
        }
        source = group_standing_for(*platform, group, *instance);
    }
    const auto commands = actions::next_diagnostic_commands(source);
    if (*index >= commands.size()) return std::unexpected(Error(fmt::format("unknown next command index: {}", *index)));
    const actions::NextCommand& chosen = commands[static_cast<std::size_t>(*index)];

    const Status copy = platform::copy_to_clipboard(chosen.command);
    const bool copied = copy.has_value();
    // The record names the process the command was for.
    const ActionRecord record = clipboard_record(
        source, state, ActionKind::CopyNextCommand, fmt::format("copy next command: {}", chosen.tool), copied,
        copied ? fmt::format("Copied the {} command for manual evidence; memory outcome needs the next sample.",
                             chosen.tool)
               : fmt::format("Command copy failed: {}; no memory action was taken.", copy_failure(copy)));
    const Status recorded = record_clipboard_action(context, group, record);

    if (copied) {
        set_copy_note(context, ActionFeedbackKind::Success, "Command copied",
                      fmt::format("Copied `{}`.", shown_command_line(chosen.command)), group.key);
    } else {
        set_copy_note(context, ActionFeedbackKind::Error, "Copy failed",
                      fmt::format("Could not copy `{}`: {}.", shown_command_line(chosen.command), copy_failure(copy)),
                      group.key);
    }
    show_unrecorded(context, recorded);
    return {};
}

// Saves the record of an action taken on the group, measured against `state`, and tells its
// outcome in the banner.
void answer_group_action(const app::BackendContext& context, const app::MonitorState& state, const AppGroup& group,
                         ActionRecord record) {
    const app::SavedAction completed = app::save_action_outcome(context, state, std::move(record));
    const actions::FeedbackText text = actions::build_action_feedback(group.display_name, completed.record);
    app::set_action_feedback(*context.ui_state, text.kind, text.title, text.message, group.key);
    show_unrecorded(context, completed.saved);
    (void)context.wake_tx.send();
    app::drain_monitor_updates(context.update_rx, *context.monitor, *context.artifacts, context.store);
    // A state the collector published before the action knows nothing of what the action found.
    refresh_store_health(context);
}

Status group_action(const app::BackendContext& context, const app::MonitorState& state, const AppGroup& group,
                    std::string_view action_name, const app::ActionAim& aim = {}) {
    const auto platform = app::context_platform(context);
    std::vector<AppGroup> groups = state.groups;
    // Only a process of the key's program is acted on, whatever a request names: never another
    // program of the user, another user's, nor Tembrix itself.
    if (app::signals_target(action_name) && aim.instance) {
        const auto target = std::ranges::find(groups, group.key, &AppGroup::key);
        if (target != groups.end()) {
            list_aimed(context, *target, aim.instance);
            switch (app::ending_detail::aimed_process(*platform, *target, aim)) {
                case app::ending_detail::AimedProcess::Ended:
                    // Another process of the key is not what the person aimed at.
                    show_instance_ended(context, group.key, aim.instance);
                    return {};
                case app::ending_detail::AimedProcess::Elsewhere:
                    show_question_not_asked(context, group.key);
                    return {};
                case app::ending_detail::AimedProcess::Own:
                    return std::unexpected(Error(std::string(app::kOwnProcessRefusal)));
                case app::ending_detail::AimedProcess::OfProgram:
                    break;
            }
        }
    }
    auto record = app::execute_group_action(groups, context.store, context.config, group.key, action_name,
                                            app::GroupActionSystem{.platform = *platform, .shown_line = shown_command_line}, aim);
    if (!record) {
        refresh_store_health(context);
        return std::unexpected(record.error());
    }
    answer_group_action(context, state, group, std::move(*record));
    return {};
}

}  // namespace

Status perform_backend_action(std::string_view action_name, std::string_view target_key,
                              const app::BackendContext& context, const app::ActionAim& aim) {
    const app::MonitorState state = app::inject_smoke_targets(context);
    const auto group = find_group(state, target_key);
    if (!group) {
        show_target_gone(context, target_key);
        return {};
    }

    if (action_name == kCaptureStrongerEvidenceAction) {
        if (capture_ends_and_relaunches(*group)) return group_action(context, state, *group, kWrapAction, aim);
        if (!platform::find_allocation_tracer()) return group_action(context, state, *group, kCaptureAction);
        return manual_wrap(context, state, *group);
    }
    if (action_name.starts_with(actions::kCopyNextCommandPrefix)) {
        return copy_next_command(context, state, *group, action_name, aim.instance);
    }
    return group_action(context, state, *group, action_name, aim);
}

bool target_running(std::string_view target_key, const app::BackendContext& context) {
    return find_group(app::inject_smoke_targets(context), target_key).has_value();
}

bool answer_refused_wrap(std::string_view target_key, const app::ActionAim& aim, const app::BackendContext& context) {
    const app::MonitorState state = app::inject_smoke_targets(context);
    auto group = find_group(state, target_key);
    if (!group) return false;
    list_aimed(context, *group, aim.instance);
    const auto platform = app::context_platform(context);
    auto refused = app::refused_wrap(app::GroupActionSystem{.platform = *platform}, *group, aim);
    if (!refused) return false;
    answer_group_action(context, state, *group, std::move(*refused));
    return true;
}

namespace {

// A banner for a click that did nothing to the program; it stands for no outcome on the card.
void show_nothing_done(const app::BackendContext& context, std::string_view target_key, std::string message) {
    actions::ActionFeedback feedback = actions::make_action_feedback(
        ActionFeedbackKind::Warning, std::string(contract::kNothingDoneTitle), std::move(message), std::string(target_key));
    feedback.copy_note = true;
    const std::lock_guard lock(context.ui_state->mutex);
    context.ui_state->state.feedback = std::move(feedback);
}

// Whether the engine found that no process of the program runs any more; a key that only left the
// groups (a copy runs on below the floor, or under another key) is not that.
bool listed_as_ended(const app::BackendContext& context, std::string_view target_key) {
    const std::lock_guard lock(context.monitor->mutex);
    const std::vector<std::string>& ended = context.monitor->state.ended_keys;
    return std::ranges::find(ended, target_key) != ended.end();
}

}  // namespace

void show_target_gone(const app::BackendContext& context, std::string_view target_key) {
    if (!listed_as_ended(context, target_key)) {
        show_question_not_asked(context, target_key);
        return;
    }
    // The program's own name is gone with its group; its key still ends in it.
    show_nothing_done(context, target_key,
                      fmt::format("{} has ended; nothing was done.", ui::recent_finding_title(target_key)));
}

void show_question_not_asked(const app::BackendContext& context, std::string_view target_key) {
    show_nothing_done(context, target_key,
                      fmt::format("{} is no longer shown; nothing was done.", ui::recent_finding_title(target_key)));
}

bool stronger_evidence_relaunches(std::string_view target_key, const app::BackendContext& context) {
    const app::MonitorState state = app::inject_smoke_targets(context);
    const auto group = find_group(state, target_key);
    return group && capture_ends_and_relaunches(*group);
}

Status check_force_quit_target(std::string_view target_key, const app::BackendContext& context) {
    const app::MonitorState state = app::inject_smoke_targets(context);
    const auto group = find_group(state, target_key);
    if (group && app::OwnProcesses::current().held_by(*group)) {
        return std::unexpected(Error(std::string(app::kOwnProcessRefusal)));
    }
    return {};
}

std::optional<platform::ProcessIdentity> runs_now_in_place_of(const platform::ProcessPlatform& platform,
                                                              std::span<const ActionRecord> records,
                                                              platform::ProcessIdentity ended) {
    // Every step takes one pair of the records, so the walk ends even on records that loop.
    std::size_t steps = 0;
    for (const ActionRecord& record : records) steps += std::min(record.started.size(), record.replaced.size());
    for (; steps > 0; --steps) {
        const auto next = started_in_place_of(records, ended);
        if (!next) return std::nullopt;
        if (platform.still_running(*next)) return next;
        ended = *next;
    }
    return std::nullopt;
}

void show_instance_ended(const app::BackendContext& context, std::string_view target_key,
                         const std::optional<platform::ProcessIdentity>& ended) {
    std::string name;
    {
        const std::lock_guard lock(context.monitor->mutex);
        if (const auto group = find_group(context.monitor->state, target_key)) name = text::escape_for_display(group->display_name);
    }
    if (name.empty()) name = ui::recent_finding_title(target_key);
    if (ended) {
        // The program the button was for runs on as a process an action of Tembrix started in its
        // place (a Restart, a Wrap & capture): the person learns where it went, and that the
        // button was for its earlier process.
        const auto platform = app::context_platform(context);
        const std::vector<ActionRecord> records = actions_on_key(context, std::string(target_key));
        if (const auto now = runs_now_in_place_of(*platform, records, *ended)) {
            show_nothing_done(context, target_key,
                              fmt::format("{} now runs as pid {}; the process this button was for (pid {}) has "
                                          "ended; nothing was done.",
                                          name, now->pid, ended->pid));
            return;
        }
    }
    show_nothing_done(context, target_key, fmt::format("{} has ended; nothing was done.", name));
}

app::ActionAim detail_aim(std::string_view target_key, const app::ActionAim& aim, const app::BackendContext& context) {
    if (!aim.instance || aim.listed) return aim;
    const app::MonitorState state = app::inject_smoke_targets(context);
    app::UiSessionState ui;
    {
        const std::lock_guard lock(context.ui_state->mutex);
        ui = context.ui_state->state;
    }
    const auto platform = app::context_platform(context);
    if (!detail_follows(*platform, state, ui, target_key, aim.instance)) return aim;
    // Never wider than the process itself, where its instance cannot be told.
    app::ActionAim out{.instance = aim.instance, .listed = std::vector{*aim.instance}};
    auto group = find_group(state, target_key);
    if (!group) return out;
    list_aimed(context, *group, aim.instance);
    auto instances = actions::program_instances(*platform, app::action_processes(*platform, *group).members);
    if (!instances) return out;
    if (const auto shown = actions::program_shown(std::move(*instances), *aim.instance)) {
        out.listed = std::vector{shown->shown[shown->lead].top};
    }
    return out;
}

QuestionAim question_aim(std::string_view target_key, std::string_view action_name, const app::ActionAim& aim,
                         const app::BackendContext& context) {
    const app::MonitorState state = app::inject_smoke_targets(context);
    const auto group = find_group(state, target_key);
    QuestionAim out{.aim = aim};
    if (!group) return out;
    if (!out.aim.instance && group->lead_pid) out.aim.instance = sampled_identity(*group, *group->lead_pid);
    const auto platform = app::context_platform(context);
    AppGroup listed = *group;
    if (out.aim.instance) {
        list_aimed(context, listed, out.aim.instance);
        out.standing = app::ending_detail::aimed_process(*platform, listed, out.aim);
        if (out.standing != app::ending_detail::AimedProcess::OfProgram) return out;
    }
    const std::string_view asked = action_name == kForceAction ? std::string_view("force") : kWrapAction;
    if (auto scope = app::question_scope(*platform, listed, asked, out.aim)) out.aim.listed = std::move(scope->tops);
    return out;
}

void withdraw_ended_question(const app::BackendContext& context) {
    std::optional<std::string> key;
    std::optional<platform::ProcessIdentity> instance;
    {
        const std::lock_guard lock(context.ui_state->mutex);
        const app::UiSessionState& ui = context.ui_state->state;
        key = ui.pending_force_quit_key ? ui.pending_force_quit_key : ui.pending_wrap_capture_key;
        instance = ui.pending_instance;
    }
    if (!key || !instance || app::context_platform(context)->still_running(*instance)) return;
    {
        const std::lock_guard lock(context.ui_state->mutex);
        app::UiSessionState& ui = context.ui_state->state;
        // Asked again meanwhile: that question is about another process.
        if ((ui.pending_force_quit_key != key && ui.pending_wrap_capture_key != key) || ui.pending_instance != instance) {
            return;
        }
        ui.pending_force_quit_key.reset();
        ui.pending_wrap_capture_key.reset();
        ui.pending_instance.reset();
        ui.pending_listed.reset();
    }
    show_instance_ended(context, *key, instance);
}

void tell_question_scope(ui::PopoverSnapshot& snapshot, const app::BackendContext& context) {
    auto& question = snapshot.destructive_confirmation;
    if (!question) return;
    const std::string& id = question->confirm_action.id;
    const bool force = id == ui::kConfirmForceQuitAction;
    if (!force && id != ui::kConfirmWrapCaptureAction) return;
    const std::string& key = question->confirm_action.target_key;
    std::optional<AppGroup> group;
    {
        const std::lock_guard lock(context.monitor->mutex);
        group = find_group(context.monitor->state, key);
    }
    if (!group) return;
    // The question's own instances, those it listed when asked: never another process's.
    app::ActionAim aim;
    {
        const std::lock_guard lock(context.ui_state->mutex);
        const app::UiSessionState& ui = context.ui_state->state;
        if ((force ? ui.pending_force_quit_key : ui.pending_wrap_capture_key) == key) {
            aim = {.instance = ui.pending_instance, .listed = ui.pending_listed};
        }
    }
    const auto platform = app::context_platform(context);
    const auto scope = app::question_scope(*platform, *group, force ? "force" : kWrapAction, aim);
    if (!scope || !scope->text.telling) return;
    const std::string name = text::escape_for_display(group->display_name);
    question->message = force ? ui::force_quit_message(name, scope->text) : ui::wrap_capture_message(name, scope->text);
}

Result<fs::path> find_artifact_target(const app::SharedArtifactList& artifacts, std::string_view target_key) {
    std::optional<ArtifactMetadata> newest;
    {
        const std::lock_guard lock(artifacts.mutex);
        for (const ArtifactMetadata& artifact : artifacts.artifacts) {
            if (artifact.app_group_key != target_key) continue;
            // On equal times the later entry wins.
            if (!newest || artifact.captured_at_ms >= newest->captured_at_ms) newest = artifact;
        }
    }
    if (!newest) return std::unexpected(Error(fmt::format("no artifact available for target: {}", target_key)));
    const fs::path dir(newest->dir_path);
    const fs::path summary = dir / kSummaryFileName;
    std::error_code ec;
    if (fs::exists(summary, ec)) return summary;
    return dir;
}

bool path_is_inside(const fs::path& path, const fs::path& dir) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path root = fs::weakly_canonical(dir, ec);
    if (ec) return false;
    const fs::path relative = target.lexically_relative(root);
    // Strictly below: the folder itself is no capture, and ".." leads out of it.
    if (relative.empty() || relative.is_absolute() || relative == ".") return false;
    return *relative.begin() != "..";
}

Status open_artifact_target(const app::SharedArtifactList& artifacts, std::string_view target_key, bool reveal) {
    const auto target = find_artifact_target(artifacts, target_key);
    if (!target) return std::unexpected(target.error());
    const fs::path data = data_dir();
    if (!path_is_inside(*target, data)) {
        return std::unexpected(
            Error(fmt::format("artifact path is outside the data directory: {}", target->string()))
                .context("open artifact target"));
    }
    const Status opened = reveal ? platform::reveal_path(*target) : platform::open_path(*target);
    if (!opened) return std::unexpected(Error("open artifact target: " + opened.error().to_string()));
    return {};
}

Result<fs::path> export_report_for_service(const app::BackendContext& context) {
    const app::MonitorState state = app::copy_monitor_state(*context.monitor);
    scoring::SharedBaselineIndex baselines;
    {
        auto guard = context.store.lock();
        baselines.index.records = index_baselines(load_baselines(*guard));
    }
    return reports::export_report_for_ui(state, context.store, context.config, baselines);
}

}  // namespace tembrix::service
