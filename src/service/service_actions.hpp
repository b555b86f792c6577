// What the ui-backend service does on the user's behalf: remediation of one app group, the
// manual wrap command for targets the engine must not relaunch, copying a suggested diagnostic
// command, finding / opening / revealing a group's newest evidence, and the report export.
//
// All of it runs on the service's request thread and reports to the user through the banner of
// the interaction state. Opening and revealing only ever hand the desktop paths inside the data
// directory: the artifact list comes from the store, and a damaged row must not make the service
// open an arbitrary file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/group_actions.hpp"
#include "app/program_ending.hpp"
#include "app/service_state.hpp"
#include "common/error.hpp"
#include "service/shown_command.hpp"
#include "store/artifact_metadata.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::service {

// Action names of `perform_backend_action`; any name starting with the copy-next-command prefix
// carries the index of the suggestion.
inline constexpr std::string_view kRecoverAction = "recover";
inline constexpr std::string_view kRestartAction = "restart";
inline constexpr std::string_view kForceAction = "force";
inline constexpr std::string_view kIgnoreAction = "ignore24h";
inline constexpr std::string_view kCaptureStrongerEvidenceAction = "capture_stronger_evidence";
inline constexpr std::string_view kWrapAction = "wrap";

// The recent actions a state carries after a recording path refreshes them.
inline constexpr std::int64_t kRefreshedActionsLimit = 25;

// Carries out one named action on the group with the key `target_key` (smoke targets included);
// when no group has the key, nothing is done and the note of `show_target_gone` is shown.
// Group actions measure the machine again, replace the held state and banner, wake the collector
// and take any newer state; the clipboard paths record the copy and show their own banner.
// An action that ends a program ends the one `aim` names; where the process it names has ended,
// nothing is done and the note of `show_instance_ended` is shown. A copied command naming a
// process (`aim.instance`) is built for that process, and refused ("Nothing was copied: <why>", a
// note banner) when it has ended or the open detail of the key stands for another process now;
// one that names none is the lead's.
[[nodiscard]] Status perform_backend_action(std::string_view action_name, std::string_view target_key,
                                            const app::BackendContext& context, const app::ActionAim& aim = {});

// Whether a group (smoke targets included) has the key `target_key`: the program a control
// stood for still runs.
[[nodiscard]] bool target_running(std::string_view target_key, const app::BackendContext& context);

// Answers at once a Wrap & capture that its own preparation would refuse as things stand
// (app::refused_wrap), before its question is asked: the refusal is recorded and told in the
// banner as a confirmed one's would be, and true returned. False where the question may be asked.
[[nodiscard]] bool answer_refused_wrap(std::string_view target_key, const app::ActionAim& aim,
                                       const app::BackendContext& context);

// The answer to a click on a control whose program no group has: a note banner naming the program,
// with no outcome of its own, in place of an error that only an engine could read. "slowleak has
// ended; nothing was done." once the engine lists the program as ended (none of its processes
// runs); else the note of `show_question_not_asked`, since a copy of it may run on unshown.
void show_target_gone(const app::BackendContext& context, std::string_view target_key);

// The answer to a click that asks a question about a program no longer on the card or in the
// open detail (the popover held its card under the pointer while the engine's card moved on): a
// question is shown only over its own program, so none is asked, and the note says so
// ("slowleak is no longer shown; nothing was done.") rather than leaving the click unanswered.
void show_question_not_asked(const app::BackendContext& context, std::string_view target_key);

// Whether the stronger-evidence step on the group would end its program and start it again under
// the tracer (rather than capture in place or copy the manual wrap command): such a step asks the
// person first, from whichever control it comes.
[[nodiscard]] bool stronger_evidence_relaunches(std::string_view target_key, const app::BackendContext& context);

// Refuses, with the reason the banner shows, a force-quit confirmation for a group (smoke targets
// included) that holds the engine's own process or the app that runs it: the confirmation would
// only offer what the executor must refuse.
[[nodiscard]] Status check_force_quit_target(std::string_view target_key, const app::BackendContext& context);

// The answer to an action, or a question, aimed at a process that has ended while a process of
// the same key runs on: a note banner, "python3 has ended; nothing was done.", and nothing
// signalled. Where an action of Tembrix on the key (a Restart's, a Wrap & capture's) started a
// process in place of the very `ended` process the button was for (pid and start time; a start
// time of 0 matches nothing), or in place of one started in its place in turn, and that process
// runs, the note says so: "python3 now runs as pid 4250; the process this button was for (pid
// 4242) has ended; nothing was done.". A process an action started in place of another process
// of the key is never named.
void show_instance_ended(const app::BackendContext& context, std::string_view target_key,
                         const std::optional<platform::ProcessIdentity>& ended = std::nullopt);

// Where the program `ended` was a process of runs now, as far as Tembrix's own actions tell
// (`records`, newest first): the process started in place of it, or, where that one was itself
// ended and started again, the one started in its place, as long as the last of them runs.
// Another process of the key, even one an action started in place of another of its processes,
// is not where this one went. None where `ended` is known by its pid alone (a start time of 0).
[[nodiscard]] std::optional<platform::ProcessIdentity> runs_now_in_place_of(const platform::ProcessPlatform& platform,
                                                                            std::span<const ActionRecord> records,
                                                                            platform::ProcessIdentity ended);

// The aim of a control of the open detail of `target_key` that names `aim.instance`, where the
// detail follows that very process (an action from it started the process in place of its own,
// see detail_process.hpp): its instance alone (`listed` holds its top), never the other instances
// that run its command. `aim` as it is otherwise, and where it lists instances already.
[[nodiscard]] app::ActionAim detail_aim(std::string_view target_key, const app::ActionAim& aim,
                                        const app::BackendContext& context);

// What a question about the group asks of (`action_name`: kForceAction or kWrapAction): the
// process the person saw (`aim.instance`, else the group's lead now) and the tops of the instances
// the question lists as they run now, among `aim.listed` where it lists some (none where they
// cannot be told: the confirmation then works them out anew). `standing` says what that process
// is to the group: no question is asked of one that has ended, is of something else or is
// Tembrix's own.
struct QuestionAim {
    app::ActionAim aim;
    app::ending_detail::AimedProcess standing = app::ending_detail::AimedProcess::OfProgram;
};
[[nodiscard]] QuestionAim question_aim(std::string_view target_key, std::string_view action_name,
                                       const app::ActionAim& aim, const app::BackendContext& context);

// Withdraws the pending question whose process has ended: it is dropped, and the banner says
// the program ended (`show_instance_ended`). Its text never turns into a question about another
// process of the key.
void withdraw_ended_question(const app::BackendContext& context);

// Names, in the question `snapshot` asks (a force quit, a Wrap & capture), what the action would
// end and what keeps running, read from the group's processes as they run now ("ends one of 2
// instances of eater.py (pid 4242) ...; the other keeps running"). The snapshot's builder knows
// the groups but not their processes; this is read only while a question is pending, for its
// one group.
void tell_question_scope(ui::PopoverSnapshot& snapshot, const app::BackendContext& context);

// The newest evidence of the group: its summary.json when the capture has one, else the capture
// directory. Error "no artifact available for target: <key>".
[[nodiscard]] Result<std::filesystem::path> find_artifact_target(const app::SharedArtifactList& artifacts,
                                                                  std::string_view target_key);

// Opens the newest evidence of the group, or (reveal) its folder in the file manager. Error
// "open artifact target" when the path lies outside the data directory, and
// "open artifact target: <why>" when the opener is missing, cannot start or fails.
[[nodiscard]] Status open_artifact_target(const app::SharedArtifactList& artifacts, std::string_view target_key,
                                          bool reveal);

// True when `path` (links resolved as far as they exist) lies strictly below `dir`.
[[nodiscard]] bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& dir);

// Writes the state report from the held monitor state and the store's baselines; the path of
// the written file.
[[nodiscard]] Result<std::filesystem::path> export_report_for_service(const app::BackendContext& context);

}  // namespace tembrix::service
