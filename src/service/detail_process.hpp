// The process the open detail stands for, and the line that names it.
//
// A detail stands for its key's lead, as every control of the key does, with one exception: once
// an action taken from the detail ended its process and started another in its place (a Restart,
// a Wrap & capture), the detail stands for the process started, while it runs, whichever instance
// leads the key meanwhile, and its buttons act on that process alone, never on the other
// instances that run its command. The person asked for that process; buttons and commands that
// moved to another instance of the same name would end or name a program they never aimed at.
// Where the key runs more than one instance, the detail names the one its buttons act on, so that
// a change of process is seen before a click. Every command the detail shows, and copies, is
// built for the process it stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"

namespace tembrix::service {

// The sampled identity of the lead of the key's group as the held state has it; none without one.
[[nodiscard]] std::optional<platform::ProcessIdentity> lead_identity(const app::BackendContext& context,
                                                                     std::string_view key);

// What the open detail stands for, worked out before its snapshot is made.
struct DetailFocus {
    // The process started in place of the one an action from the detail ended (see above), while
    // it runs; none otherwise, and the detail stands for its key's lead.
    std::optional<platform::ProcessIdentity> followed;
    // The key of the group that lists it; none while no pass has listed it yet: the detail waits
    // for it rather than stand for another instance meanwhile.
    std::optional<std::string> key;
    // `monitor` with that group standing for it: it leads the group, whose command is its own.
    // None where it leads already.
    std::optional<app::MonitorState> state;
};
[[nodiscard]] DetailFocus detail_focus(const platform::ProcessPlatform& platform, const app::MonitorState& monitor,
                                       const app::UiSessionState& ui);

// The process the open detail of `key` stands for now: the process followed (see above) where
// the detail is open on `key` and follows one, else the key's lead as the held state samples it;
// none where neither is known. What the detail's copied commands must be for.
[[nodiscard]] std::optional<platform::ProcessIdentity> detail_process_now(const platform::ProcessPlatform& platform,
                                                                          const app::MonitorState& monitor,
                                                                          const app::UiSessionState& ui,
                                                                          std::string_view key);

// Whether a control of `key` naming `instance` is one of the open detail's while the detail
// follows that very process (see above): it then acts on that process's instance alone.
[[nodiscard]] bool detail_follows(const platform::ProcessPlatform& platform, const app::MonitorState& monitor,
                                  const app::UiSessionState& ui, std::string_view key,
                                  const std::optional<platform::ProcessIdentity>& instance);

// `group` as `process`'s own, as the detail that stands for it is drawn: the group itself where
// `process` leads it, else with `process` leading and its own top's command (a group's command is
// its lead's); where that command cannot be read, with none rather than another instance's.
[[nodiscard]] AppGroup group_standing_for(const platform::ProcessPlatform& platform, const AppGroup& group,
                                          const platform::ProcessIdentity& process);

// Where the group runs more than one instance, the one the buttons act on for `process`: the
// instances of its program (those whose top runs the same command: the same words in the same
// folder), by their top's words, the secrets among them masked as in a suggested command: "Acts on
// python3 g44.py a (pid 4242)", "Acts on 2 instances of python3 job.py (pids 10 and 12)"; with
// `alone` (the detail follows `process`), its own instance only. None where the group runs one
// instance, or where `process` runs in none of them.
[[nodiscard]] std::optional<std::string> acts_on_line(const platform::ProcessPlatform& platform,
                                                      const AppGroup& group,
                                                      const platform::ProcessIdentity& process, bool alone = false);

}  // namespace tembrix::service
