#include "service/detail_process.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/next_commands.hpp"
#include "actions/program_top.hpp"
#include "common/text.hpp"
#include "process_meta/interpreter_script.hpp"
#include "service/service_actions.hpp"

namespace tembrix::service {

namespace {

// The words of a long command line are cut here: the line tells instances apart, and their
// differing words (a file, an option) come early.
constexpr std::size_t kWordsLimit = 80;

// The top's words, its program and the script it runs by their file names (every instance of a
// key runs the same ones): "python3 g44.py a". Its other words are what tells two instances of
// one script apart; a secret among them is masked as in a suggested command.
std::string instance_words(const std::vector<std::string>& command) {
    std::string line = actions::typed_word(std::filesystem::path(command.front()).filename().string());
    auto script = process_meta::interpreter_script(command);
    for (std::size_t i = 1; i < command.size(); ++i) {
        if (script && script->is_path && command[i] == script->script) {
            line += ' ' + actions::typed_word(process_meta::script_name(*script));
            script.reset();
            continue;
        }
        line += ' ' + actions::typed_word(command[i]);
    }
    line = text::repair_utf8(shown_command_line(line));
    if (line.size() > kWordsLimit) {
        std::size_t cut = kWordsLimit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        line = line.substr(0, cut) + "\u2026";
    }
    return text::escape_for_display(line);
}

const AppGroup* group_listing(const app::MonitorState& monitor, const platform::ProcessIdentity& process) {
    const auto found = std::ranges::find_if(monitor.groups, [&](const AppGroup& group) {
        return std::ranges::find(group.identities, process) != group.identities.end();
    });
    return found == monitor.groups.end() ? nullptr : &*found;
}

}  // namespace

AppGroup group_standing_for(const platform::ProcessPlatform& platform, const AppGroup& group,
                            const platform::ProcessIdentity& process) {
    if (group.lead_pid == process.pid) return group;
    if (auto own = actions::with_top_command(platform, group, process)) return std::move(*own);
    AppGroup out = group;
    out.lead_pid = process.pid;
    out.launch_command.reset();
    out.launch_command_of.reset();
    return out;
}

std::optional<platform::ProcessIdentity> lead_identity(const app::BackendContext& context, std::string_view key) {
    const std::lock_guard lock(context.monitor->mutex);
    const auto& groups = context.monitor->state.groups;
    const auto found = std::ranges::find(groups, key, &AppGroup::key);
    if (found == groups.end() || !found->lead_pid) return std::nullopt;
    return sampled_identity(*found, *found->lead_pid);
}

DetailFocus detail_focus(const platform::ProcessPlatform& platform, const app::MonitorState& monitor,
                         const app::UiSessionState& ui) {
    DetailFocus focus;
    if (!ui.selected_detail_key || !ui.detail_acted_on) return focus;
    focus.followed = runs_now_in_place_of(platform, monitor.latest_actions, *ui.detail_acted_on);
    if (!focus.followed) return focus;
    const AppGroup* group = group_listing(monitor, *focus.followed);
    if (group == nullptr) return focus;
    focus.key = group->key;
    if (group->lead_pid == focus.followed->pid) return focus;
    const auto index = static_cast<std::size_t>(group - monitor.groups.data());
    focus.state = monitor;
    focus.state->groups[index] = group_standing_for(platform, *group, *focus.followed);
    return focus;
}

namespace {

// The process the detail follows where it is open on `key`.
std::optional<platform::ProcessIdentity> followed_on(const platform::ProcessPlatform& platform,
                                                     const app::MonitorState& monitor, const app::UiSessionState& ui,
                                                     std::string_view key) {
    if (ui.selected_detail_key != key || !ui.detail_acted_on) return std::nullopt;
    return runs_now_in_place_of(platform, monitor.latest_actions, *ui.detail_acted_on);
}

}  // namespace

std::optional<platform::ProcessIdentity> detail_process_now(const platform::ProcessPlatform& platform,
                                                            const app::MonitorState& monitor,
                                                            const app::UiSessionState& ui, std::string_view key) {
    if (auto followed = followed_on(platform, monitor, ui, key)) return followed;
    const auto group = std::ranges::find(monitor.groups, key, &AppGroup::key);
    if (group == monitor.groups.end() || !group->lead_pid) return std::nullopt;
    return sampled_identity(*group, *group->lead_pid);
}

bool detail_follows(const platform::ProcessPlatform& platform, const app::MonitorState& monitor,
                    const app::UiSessionState& ui, std::string_view key,
                    const std::optional<platform::ProcessIdentity>& instance) {
    return instance && followed_on(platform, monitor, ui, key) == instance;
}

std::optional<std::string> acts_on_line(const platform::ProcessPlatform& platform, const AppGroup& group,
                                        const platform::ProcessIdentity& process, bool alone) {
    // Each instance holds at least one root of the sampled tree: a group with one root runs one
    // instance, and the process table need not be read.
    if (group.identities.empty() || group.process_tree.root_pids.size() < 2) return std::nullopt;
    auto instances = actions::program_instances(platform, group.identities);
    if (!instances || instances->size() < 2) return std::nullopt;
    const auto shown = actions::program_shown(std::move(*instances), process);
    if (!shown || shown->shown.empty()) return std::nullopt;
    std::vector<platform::ProcessIdentity> tops;
    for (const actions::ProgramProcesses& instance : shown->shown) {
        if (!alone || instance.top == shown->shown[shown->lead].top) tops.push_back(instance.top);
    }
    const std::vector<std::string>& command = shown->shown[shown->lead].command;
    const std::string words = command.empty() ? text::escape_for_display(group.display_name) : instance_words(command);
    if (tops.size() == 1) return fmt::format("Acts on {} ({})", words, actions::pids_text(tops));
    return fmt::format("Acts on {} instances of {} ({})", tops.size(), words, actions::pids_text(tops));
}

}  // namespace tembrix::service
