#include "actions/program_top.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/allocation_tracer.hpp"
#include "process_meta/interpreter_script.hpp"
#include "process_meta/sampler.hpp"
#include "process_meta/shell_words.hpp"

namespace tembrix::actions {

namespace {

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;

// Deeper than any real process tree: a walk that goes on longer has met a loop of readings taken
// while processes came and went.
constexpr int kMaxDepth = 64;

struct ProgramFile {
    platform::FileIdentity executable;
    std::optional<process_meta::InterpreterScript> script;
    bool operator==(const ProgramFile&) const = default;
};

std::optional<ProgramFile> program_file(const ProcessPlatform& platform, Pid pid) {
    const auto executable = platform.exe_identity(pid);
    if (!executable) return std::nullopt;
    ProgramFile out{.executable = *executable, .script = std::nullopt};
    if (const auto raw = platform.args_env(pid)) out.script = process_meta::interpreter_script(raw->args);
    return out;
}

// The parent of `process` when it runs under the engine's user; none at the top of the user's
// processes, or when `process` has gone.
std::optional<ProcessIdentity> owned_parent(const ProcessPlatform& platform, const ProcessIdentity& process) {
    const auto info = platform.bsd_info(process.pid);
    if (!info || info->start_time_us() != process.start_time_us || info->parent_pid <= 1) return std::nullopt;
    const auto parent = platform.bsd_info(info->parent_pid);
    if (!parent || parent->uid != platform.own_uid()) return std::nullopt;
    return ProcessIdentity{.pid = info->parent_pid, .start_time_us = parent->start_time_us()};
}

struct Walk {
    ProcessIdentity top;
    std::vector<ProcessIdentity> chain;  // from the member up to the top
};

Walk walk_up(const ProcessPlatform& platform, const ProcessIdentity& member) {
    Walk walk{.top = member, .chain = {member}};
    auto program = program_file(platform, member.pid);
    for (int depth = 0; program && depth < kMaxDepth; ++depth) {
        const auto parent = owned_parent(platform, walk.top);
        if (!parent || program_file(platform, parent->pid) != program) break;
        walk.top = *parent;
        walk.chain.push_back(*parent);
    }
    return walk;
}

// Whether `top` runs below `other`: among its ancestors of the same user.
bool runs_below(const ProcessPlatform& platform, const ProcessIdentity& top, const ProcessIdentity& other) {
    ProcessIdentity at = top;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const auto parent = owned_parent(platform, at);
        if (!parent) return false;
        if (*parent == other) return true;
        at = *parent;
    }
    return false;
}

void add_once(std::vector<ProcessIdentity>& list, const ProcessIdentity& process) {
    if (std::ranges::find(list, process) == list.end()) list.push_back(process);
}

// A process that started two or more of the tops and still runs them as its own, when that is
// not the shell of a terminal, nor what adopts orphans, nor a desktop launcher: a script or a
// program that waits for them.
struct Launcher {
    Pid pid = 0;
    std::string name;
    std::vector<ProcessIdentity> tops;
};

std::optional<Pid> parent_of_top(const ProcessPlatform& platform, const ProcessIdentity& top) {
    const auto info = platform.bsd_info(top.pid);
    if (!info || info->start_time_us() != top.start_time_us) return std::nullopt;
    return info->parent_pid;
}

std::optional<Launcher> as_launcher(const ProcessPlatform& platform, Pid pid, const std::function<bool(Pid)>& own,
                                   const StandardInput& standard_input) {
    if (pid <= 1 || (own && own(pid))) return std::nullopt;
    const auto parent = platform.bsd_info(pid);
    if (!parent || parent->uid != platform.own_uid()) return std::nullopt;
    if (waits_for_nothing(platform, pid)) return std::nullopt;
    const ProcessIdentity identity{.pid = pid, .start_time_us = parent->start_time_us()};
    Launcher out{.pid = pid, .name = platform.name(pid).value_or("process"), .tops = {}};
    if (const auto raw = platform.args_env(pid)) {
        if (is_terminal_shell(raw->args, identity, standard_input)) return std::nullopt;
        if (const auto script = process_meta::interpreter_script(raw->args); script && script->is_path) {
            out.name = process_meta::script_name(*script);
        }
    }
    out.name = text::escape_for_display(text::repair_utf8(out.name));
    return out;
}

std::vector<Launcher> launchers(const ProcessPlatform& platform, std::span<const ProgramProcesses> instances,
                                const std::function<bool(Pid)>& own, const StandardInput& standard_input) {
    std::vector<std::pair<Pid, ProcessIdentity>> parents;
    for (const ProgramProcesses& instance : instances) {
        if (const auto parent = parent_of_top(platform, instance.top)) parents.emplace_back(*parent, instance.top);
    }
    std::vector<Launcher> out;
    for (const auto& [parent, top] : parents) {
        if (std::ranges::any_of(out, [&](const Launcher& l) { return l.pid == parent; })) continue;
        const auto shared = std::ranges::count(parents, parent, &std::pair<Pid, ProcessIdentity>::first);
        if (shared < 2) continue;
        auto launcher = as_launcher(platform, parent, own, standard_input);
        if (!launcher) continue;
        for (const auto& [other_parent, other_top] : parents) {
            if (other_parent == parent) launcher->tops.push_back(other_top);
        }
        out.push_back(std::move(*launcher));
    }
    return out;
}

// A program for the person to read, by the words that tell it from the group's other programs: its
// file name, with the script an interpreter runs or the module Python runs ("python3 eater.py",
// "python3 -m http.server"), cut short where they run long. Its other arguments are left out:
// they can carry what belongs in no question or record (a password given on the command line).
constexpr std::size_t kCommandLabelLimit = 60;
std::string command_label(std::span<const std::string> command) {
    if (command.empty()) return {};
    const std::string program = std::filesystem::path(command.front()).filename().string();
    std::string out = program;
    if (const auto script = process_meta::interpreter_script(command)) {
        out += ' ' + process_meta::script_name(*script);
    } else if (process_meta::without_version_suffix(program).starts_with("python")) {
        for (std::size_t i = 1; i + 1 < command.size() && command[i].starts_with('-'); ++i) {
            if (command[i] != "-m") continue;
            out += " -m " + command[i + 1];
            break;
        }
    }
    out = text::repair_utf8(out);
    if (out.size() > kCommandLabelLimit) {
        std::size_t cut = kCommandLabelLimit;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        out = out.substr(0, cut) + "\u2026";
    }
    return text::escape_for_display(out);
}

// The tops' pids: "pid 4242", "pids 10 and 12".
std::string pid_list(std::span<const ProgramProcesses> instances) {
    std::vector<ProcessIdentity> tops;
    for (const ProgramProcesses& instance : instances) tops.push_back(instance.top);
    return pids_text(tops);
}

// The workers of the instances, for the person to read: " with 1 worker (pid 4250)", " with 2
// workers (pids 4250 and 4251)"; empty where they have none.
std::string workers_clause(std::span<const ProgramProcesses> instances) {
    std::vector<ProcessIdentity> workers;
    for (const ProgramProcesses& instance : instances) {
        workers.insert(workers.end(), instance.workers.begin(), instance.workers.end());
    }
    if (workers.empty()) return {};
    return fmt::format(" with {} worker{} ({})", workers.size(), workers.size() == 1 ? "" : "s", pids_text(workers));
}

// One reading of the process table: who runs below whom, for the workers of every instance.
struct ProcessEntry {
    ProcessIdentity identity;
    platform::BsdInfo info;
};
using ChildTable = std::vector<ProcessEntry>;

ChildTable read_child_table(const ProcessPlatform& platform) {
    ChildTable out;
    for (const Pid pid : platform.list_pids()) {
        if (pid <= 0) continue;
        if (const auto info = platform.bsd_info(pid)) {
            out.push_back({.identity = {.pid = pid, .start_time_us = info->start_time_us()}, .info = *info});
        }
    }
    return out;
}

// Adds to the instance every worker of its top (see program_instances), found in `table`.
void add_workers(const ProcessPlatform& platform, const ChildTable& table, ProgramProcesses& instance,
                 const std::function<bool(Pid)>& own) {
    if (instance.command.empty()) return;  // nothing to tell a worker by
    const auto top_info = platform.bsd_info(instance.top.pid);
    const auto top_file = platform.exe_identity(instance.top.pid);
    if (!top_info || top_info->start_time_us() != instance.top.start_time_us || !top_file) return;
    const auto worker = [&](const ProcessEntry& entry) {
        if (entry.info.uid != platform.own_uid() || entry.info.session_id != top_info->session_id) return false;
        if (platform.exe_identity(entry.identity.pid) != top_file) return false;
        const auto raw = platform.args_env(entry.identity.pid);
        if (!raw || raw->args != instance.command) return false;
        // Read first, then checked: a pid taken over in between would be another's.
        if (!platform.still_running(entry.identity)) return false;
        return !(own && own(entry.identity.pid));
    };
    // Every process of the instance may have forked workers; a worker's own forks are workers too.
    std::vector<ProcessIdentity> frontier = instance.processes;
    while (!frontier.empty()) {
        const ProcessIdentity parent = frontier.back();
        frontier.pop_back();
        for (const ProcessEntry& entry : table) {
            // Started after its parent: a pid the parent held before it was started is another's.
            if (entry.info.parent_pid != parent.pid || entry.identity.start_time_us < parent.start_time_us) continue;
            if (std::ranges::find(instance.processes, entry.identity) != instance.processes.end()) continue;
            if (!worker(entry)) continue;
            instance.processes.push_back(entry.identity);
            instance.workers.push_back(entry.identity);
            frontier.push_back(entry.identity);
        }
    }
}

// "python3 -m http.server (pid 77)", "2 instances of python3 -m http.server (pids 77 and 78)".
std::string instances_named(std::string_view label, std::span<const ProgramProcesses> instances) {
    if (instances.size() == 1) return fmt::format("{} ({})", label, pid_list(instances));
    return fmt::format("{} instances of {} ({})", instances.size(), label, pid_list(instances));
}

// The group's other programs, each named once with its instances: "python3 -m http.server (pid
// 77) keeps running", "python3 -m http.server (pid 77) and python3 -m pytest (pid 80) keep
// running"; past a few, the rest are counted.
constexpr std::size_t kNamedOthers = 3;
std::optional<std::string> others_kept(std::span<const ProgramProcesses> others) {
    if (others.empty()) return std::nullopt;
    using Program = std::pair<std::string, std::vector<ProgramProcesses>>;  // a label and its instances
    std::vector<Program> programs;
    for (const ProgramProcesses& other : others) {
        std::string label = command_label(other.command);
        if (label.empty()) label = "a program of the group";
        const auto found = std::ranges::find(programs, label, &Program::first);
        if (found != programs.end()) found->second.push_back(other);
        else programs.push_back({std::move(label), {other}});
    }
    std::vector<std::string> named;
    for (std::size_t i = 0; i < programs.size() && i < kNamedOthers; ++i) {
        named.push_back(instances_named(programs[i].first, programs[i].second));
    }
    if (programs.size() > kNamedOthers) {
        named.push_back(fmt::format("{} other programs", programs.size() - kNamedOthers));
    }
    std::string out;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i > 0) out += i + 1 == named.size() ? " and " : ", ";
        out += named[i];
    }
    const bool one = others.size() == 1;
    return out + (one ? " keeps running" : " keep running");
}

// The kernel keeps this many bytes of a process's name (its "comm").
constexpr std::size_t kShortNameLimit = 15;

// Whether a process's short name is a desktop launcher's (see is_desktop_launcher).
bool launcher_name(std::string_view name) {
    // Window managers and compositors, desktop shells, panels and docks, application launchers and
    // key-binding daemons. Scripts (dmenu_run) run as their shell, and bars that run commands of
    // their own (polybar, waybar) are left out: what they run may be a step of theirs.
    static constexpr auto kLaunchers = std::to_array<std::string_view>({
        // window managers and compositors
        "openbox", "xfwm4", "kwin", "kwin_x11", "kwin_wayland", "mutter", "marco", "metacity", "muffin",
        "budgie-wm", "i3", "sway", "awesome", "fluxbox", "icewm", "blackbox", "fvwm", "fvwm2", "fvwm3", "jwm",
        "twm", "ctwm", "pekwm", "herbstluftwm", "bspwm", "dwm", "spectrwm", "xmonad", "qtile", "Hyprland",
        "river", "wayfire", "labwc", "niri", "enlightenment", "e16", "compiz", "cwm", "wmaker", "afterstep",
        "ratpoison", "stumpwm",
        // desktop shells, panels and docks
        "gnome-shell", "plasmashell", "cinnamon", "xfdesktop", "pcmanfm", "pcmanfm-qt", "xfce4-panel",
        "lxpanel", "lxqt-panel", "mate-panel", "gnome-panel", "budgie-panel", "vala-panel", "wf-panel",
        "tint2", "plank", "cairo-dock", "latte-dock", "docky", "nwg-panel", "nwg-dock", "nwg-drawer",
        // application launchers and key bindings
        "krunner", "lxqt-runner", "xfce4-appfinder", "ulauncher", "albert", "rofi", "wofi", "fuzzel",
        "bemenu-run", "jgmenu", "synapse", "kupfer", "gmrun", "sxhkd", "xbindkeys",
    });
    static_assert(std::ranges::all_of(kLaunchers, [](std::string_view n) { return n.size() <= kShortNameLimit; }),
                  "the kernel keeps 15 bytes of a name");
    return std::ranges::find(kLaunchers, name.substr(0, kShortNameLimit)) != kLaunchers.end();
}

// Whether `path` lies below `home`, both absolute and written without "." and ".." steps.
bool below(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::filesystem::path relative = path.lexically_relative(home);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Whether the process was started from a file under the user's home (see is_desktop_launcher).
// Its first word and its script are taken as written, relative to its working folder: a link's
// own place is where it was made, while the executable the kernel names is the link's target.
bool started_from_home(const ProcessPlatform& platform, Pid pid) {
    namespace fs = std::filesystem;
    const std::string home_text = home_dir();
    if (home_text.empty() || !home_text.starts_with('/')) return false;
    fs::path home = fs::path(home_text).lexically_normal();
    if (!home.has_filename()) home = home.parent_path();  // "/home/u/"
    if (home == home.root_path()) return false;  // every file would lie under it
    std::error_code ec;
    const fs::path real_home = fs::weakly_canonical(home, ec);
    const auto under = [&](const fs::path& path) { return below(path, home) || (!ec && below(path, real_home)); };

    std::vector<std::string> files;
    if (auto executable = platform.exe_path(pid)) files.push_back(std::move(*executable));
    if (const auto raw = platform.args_env(pid); raw && !raw->args.empty()) {
        if (raw->args.front().find('/') != std::string::npos) files.push_back(raw->args.front());
        // The script a shell runs (zsh, fish and the others the script reader keys no family by
        // too), or another interpreter's.
        if (const auto shell = process_meta::shell_command(raw->args)) {
            if (shell->source == process_meta::ShellSource::Script) files.push_back(raw->args[shell->script]);
        } else if (const auto script = process_meta::interpreter_script(raw->args); script && script->is_path) {
            files.push_back(script->script);
        }
    }
    const std::optional<std::string> folder = platform.cwd(pid);
    return std::ranges::any_of(files, [&](const std::string& file) {
        fs::path path(file);
        if (path.is_relative()) {
            if (!folder || !folder->starts_with('/')) return false;
            path = fs::path(*folder) / path;
        }
        return under(path.lexically_normal());
    });
}

}  // namespace

std::string pids_text(std::span<const ProcessIdentity> processes) {
    constexpr std::size_t kNamedPids = 6;
    const std::size_t named = processes.size() > kNamedPids ? kNamedPids : processes.size();
    std::string out = processes.size() == 1 ? "pid " : "pids ";
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) out += i + 1 == processes.size() ? " and " : ", ";
        out += std::to_string(processes[i].pid);
    }
    if (named < processes.size()) out += fmt::format(" and {} more", processes.size() - named);
    return out;
}

std::expected<std::vector<ProgramProcesses>, std::string> program_instances(
    const ProcessPlatform& platform, std::span<const ProcessIdentity> members, const std::function<bool(Pid)>& own) {
    std::vector<Walk> walks;
    for (const ProcessIdentity& member : members) {
        if (member.pid > 0 && platform.still_running(member)) walks.push_back(walk_up(platform, member));
    }
    if (walks.empty()) return std::unexpected(std::string(kProcessesEnded));

    std::vector<ProcessIdentity> tops;
    for (const Walk& walk : walks) add_once(tops, walk.top);
    std::vector<ProcessIdentity> highest;
    for (const ProcessIdentity& top : tops) {
        const bool below = std::ranges::any_of(tops, [&](const ProcessIdentity& other) {
            return other != top && runs_below(platform, top, other);
        });
        if (!below) highest.push_back(top);
    }
    std::ranges::sort(highest, {}, &ProcessIdentity::pid);

    std::vector<ProgramProcesses> out;
    for (const ProcessIdentity& top : highest) {
        ProgramProcesses instance{.top = top, .processes = {top}};
        if (const auto raw = platform.args_env(top.pid); raw && platform.still_running(top)) {
            instance.command = raw->args;
            instance.folder = platform.first_seen_cwd(top);
        }
        out.push_back(std::move(instance));
    }
    for (const Walk& walk : walks) {
        for (ProgramProcesses& instance : out) {
            const bool mine = std::ranges::any_of(walk.chain, [&](const ProcessIdentity& p) { return p == instance.top; }) ||
                              runs_below(platform, walk.top, instance.top);
            if (!mine) continue;
            for (const ProcessIdentity& process : walk.chain) add_once(instance.processes, process);
            break;
        }
    }
    const ChildTable table = read_child_table(platform);
    for (ProgramProcesses& instance : out) add_workers(platform, table, instance, own);
    return out;
}

std::optional<ProgramShown> program_shown(std::vector<ProgramProcesses> instances, const ProcessIdentity& named) {
    const auto holder = std::ranges::find_if(instances, [&](const ProgramProcesses& instance) {
        return std::ranges::find(instance.processes, named) != instance.processes.end();
    });
    if (holder == instances.end()) return std::nullopt;
    const ProcessIdentity top = holder->top;
    const std::vector<std::string> command = holder->command;
    const std::optional<std::string> folder = holder->folder;
    ProgramShown out;
    for (ProgramProcesses& instance : instances) {
        // An instance whose words could not be read is told apart from none but its own; a folder
        // that could not be read tells nothing.
        const bool same_folder = !folder || !instance.folder || *folder == *instance.folder;
        const bool same = instance.top == top || (!command.empty() && instance.command == command && same_folder);
        if (!same) {
            out.others.push_back(std::move(instance));
            continue;
        }
        if (instance.top == top) out.lead = out.shown.size();
        out.shown.push_back(std::move(instance));
    }
    return out;
}

bool keep_listed(ProgramShown& shown, std::span<const ProcessIdentity> tops) {
    const auto listed = [&](const ProgramProcesses& instance) { return std::ranges::find(tops, instance.top) != tops.end(); };
    if (shown.lead >= shown.shown.size() || !listed(shown.shown[shown.lead])) return false;
    const ProcessIdentity lead = shown.shown[shown.lead].top;
    std::vector<ProgramProcesses> kept;
    for (ProgramProcesses& instance : shown.shown) {
        if (!listed(instance)) {
            shown.others.push_back(std::move(instance));
            continue;
        }
        if (instance.top == lead) shown.lead = kept.size();
        kept.push_back(std::move(instance));
    }
    shown.shown = std::move(kept);
    std::ranges::sort(shown.others, {}, [](const ProgramProcesses& i) { return i.top.pid; });
    return true;
}

std::optional<std::string> launcher_refusal(const ProcessPlatform& platform, std::span<const ProgramProcesses> all,
                                            const ProgramShown& shown, std::span<const ProgramProcesses> ending,
                                            const std::function<bool(Pid)>& own, const StandardInput& standard_input) {
    const auto started_by = [](const Launcher& launcher, const ProgramProcesses& instance) {
        return std::ranges::find(launcher.tops, instance.top) != launcher.tops.end();
    };
    for (const Launcher& launcher : launchers(platform, all, own, standard_input)) {
        const bool touched = std::ranges::any_of(ending, [&](const ProgramProcesses& i) { return started_by(launcher, i); });
        if (!touched) continue;
        const std::size_t count = shown.shown.size();
        const auto mine = static_cast<std::size_t>(
            std::ranges::count_if(shown.shown, [&](const ProgramProcesses& i) { return started_by(launcher, i); }));
        // The group's other programs it started too, each named once.
        std::vector<std::string> others;
        for (const ProgramProcesses& other : shown.others) {
            if (!started_by(launcher, other)) continue;
            std::string label = command_label(other.command);
            if (label.empty()) label = "a program of the group";
            if (std::ranges::find(others, label) == others.end()) others.push_back(std::move(label));
        }
        std::string also;
        for (std::size_t i = 0; i < others.size(); ++i) also += (i == 0 ? " and for " : " and ") + others[i];
        const bool one = mine == 1;
        const std::string by = fmt::format("started by {}, pid {}, which waits for {}{}", launcher.name, launcher.pid,
                                           one ? "it" : "them", also);
        if (mine == count && one) return "it was " + by;
        if (mine == count) return fmt::format("its {} processes were {}", count, by);
        return fmt::format("{} of its {} instances {} {}", mine, count, one ? "was" : "were", by);
    }
    return std::nullopt;
}

std::vector<ProgramProcesses> ended_instances(const ProgramShown& shown, Ending ending) {
    if (ending == Ending::Shown || shown.shown.empty()) return shown.shown;
    return {shown.shown[std::min(shown.lead, shown.shown.size() - 1)]};
}

ScopeText scope_text(const ProgramShown& shown, Ending ending, std::string_view name, std::string_view verb) {
    std::string label(name);
    if (!shown.others.empty() && !shown.shown.empty()) {
        std::string command = command_label(shown.shown.front().command);
        if (!command.empty()) label = std::move(command);
    }
    const std::vector<ProgramProcesses> ended = ended_instances(shown, ending);
    const std::size_t count = shown.shown.size();
    const std::string workers = workers_clause(ended);
    ScopeText out;
    if (ending == Ending::LeadAlone && count > 1) {
        out.ends = fmt::format("{} one of {} instances of {} ({}){}", verb, count, label, pid_list(ended), workers);
        out.kept.push_back(count == 2 ? std::string("the other keeps running")
                                      : fmt::format("the other {} keep running", count - 1));
    } else if (count > 1) {
        out.ends = fmt::format("{} {} instances of {} ({}){}", verb, count, label, pid_list(ended), workers);
    } else {
        out.ends = fmt::format("{} {} ({}){}", verb, label, pid_list(ended), workers);
    }
    if (auto others = others_kept(shown.others)) out.kept.push_back(std::move(*others));
    // Workers the card does not count (below the footprint floor) are named: the person learns
    // that they end too.
    out.telling = count > 1 || !out.kept.empty() || !workers.empty();
    return out;
}

std::string joined(const ScopeText& text) {
    std::string out = text.ends;
    for (const std::string& kept : text.kept) out += "; " + kept;
    return out;
}

bool is_orphan_adopter(std::string_view name) {
    static constexpr std::array<std::string_view, 2> kOrphanAdopters{"systemd", "init"};
    return std::ranges::find(kOrphanAdopters, name) != kOrphanAdopters.end();
}

bool is_desktop_launcher(const ProcessPlatform& platform, Pid pid) {
    const auto name = platform.name(pid);
    return name && launcher_name(*name) && !started_from_home(platform, pid);
}

bool waits_for_nothing(const ProcessPlatform& platform, Pid pid) {
    const auto name = platform.name(pid);
    return name && (is_orphan_adopter(*name) || is_desktop_launcher(platform, pid));
}

bool is_interactive_shell(std::span<const std::string> args) {
    const auto command = process_meta::shell_command(args);
    return command && command->source == process_meta::ShellSource::StandardInput;
}

bool is_terminal_shell(std::span<const std::string> args, const ProcessIdentity& process,
                       const StandardInput& standard_input) {
    if (!is_interactive_shell(args)) return false;
    // A shell reading a script from a pipe or a file has the same words as one at a prompt.
    const auto input = standard_input ? standard_input(process) : std::nullopt;
    return input && platform::is_terminal_path(*input);
}

std::optional<AppGroup> with_top_command(const ProcessPlatform& platform, const AppGroup& group,
                                         const ProcessIdentity& top) {
    // The group's command is the lead's own, or that of the process whose wrapped session gave
    // it: it stands for that process's instance alone.
    if (group.launch_command_of) {
        if (*group.launch_command_of == top) {
            AppGroup same = group;
            same.lead_pid = top.pid;
            return same;
        }
    } else {
        std::optional<Pid> lead = group.lead_pid;
        if (!lead && !group.pids.empty()) lead = group.pids.front();
        if (lead == top.pid) return group;
    }
    const auto raw = platform.args_env(top.pid);
    if (!raw) return std::nullopt;
    process_meta::ProcessArguments read = process_meta::sampled_arguments(*raw);
    const auto executable = platform.exe_path(top.pid);
    // Read from the very process: a pid taken over in between would hand over another's command.
    if (read.args.empty() || !platform.still_running(top)) return std::nullopt;
    std::optional<std::string> folder = platform.first_seen_cwd(top);
    if (folder && (!folder->starts_with('/') || !text::is_valid_utf8(*folder) ||
                   folder->find('\0') != std::string::npos)) {
        folder.reset();
    }
    AppGroup target = group;
    target.lead_pid = top.pid;
    target.launch_command_of.reset();
    target.executable_path = executable;
    std::string program = read.args.front();
    target.launch_command = LaunchCommand{.executable = std::move(program),
                                          .args = std::move(read.args),
                                          .env_flags = std::move(read.env_flags),
                                          .working_directory = std::move(folder),
                                          .start_directory = std::move(read.start_directory)};
    return target;
}

std::expected<std::vector<std::string>, std::string> program_environment(const ProcessPlatform& platform,
                                                                         const ProcessIdentity& top) {
    auto raw = platform.args_env(top.pid);
    // Read first, then checked: a pid taken over in between would hand over another's variables.
    if (!raw || !platform.still_running(top)) return std::unexpected(std::string(kProcessesEnded));
    if (!raw->env_read) return std::unexpected(std::string(kEnvironmentUnreadable));
    // An empty environment is the program's own (started with `env -i`), not a failed reading.
    return platform::untraced_environment(std::move(raw->env));
}

}  // namespace tembrix::actions
