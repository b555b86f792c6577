// The texts that both programs show: the engine writes them into the snapshot, and the app
// shows the same words in its stand-in blocks until the engine's first snapshot arrives (or
// when a block is missing from one). Keeping each sentence here once means the popover reads
// the same before and after the engine answers. Texts only one program shows stay with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tembrix::contract {

// ---- The incident card while no process family stands out ----

// One label per incident stage, in the order of the stages: normal, watch, suspicious, strong
// signal, evidence running, evidence captured, action taken.
inline constexpr std::array<std::string_view, 7> kIncidentStageLabels{
    "Normal", "Watch", "Suspicious", "Strong signal", "Evidence running", "Evidence captured", "Action taken"};
inline constexpr std::string_view kQuietHeadline = "No active memory incident";
inline constexpr std::string_view kQuietSuspectTitle = "All clear";
// The attribution line before any process has been counted.
inline constexpr std::string_view kAwaitingSampleLine = "Waiting for the next local sampling pass";
inline constexpr std::string_view kPassiveConfidenceLabel = "Local passive monitor";
inline constexpr std::string_view kNoStrongerEvidenceLabel = "No stronger evidence needed right now";
inline constexpr std::string_view kNoSustainedGrowthLine =
    "No ranked process family is showing sustained leak-like growth.";
// Always the last "why" line of a card without a suspect.
inline constexpr std::string_view kPassiveMonitoringLine =
    "Local monitoring stays passive until you explicitly capture evidence or act.";

// The caption of the card's context line that names, under memory pressure, a family holding
// more memory than the card's own program. The app finds that line by it among the context
// lines and shows it as one of the card's facts.
inline constexpr std::string_view kLargerFamilyCaption = "Pressure:";

// The app's own stand-ins when the engine sent no memory figures.
inline constexpr std::string_view kMetricsLabel = "Metrics";
inline constexpr std::string_view kMetricsUnavailableLine = "Memory totals unavailable";
// The pressure label while no memory reading has succeeded: nothing is classified, and the app
// shows the same words before the engine has sent a state.
inline constexpr std::string_view kMemoryStateUnavailable = "Memory state unavailable";

// The footer's storage line until the collector has published its first reading: the app
// knows from it that an engine has not read the machine yet.
inline constexpr std::string_view kStoragePendingLine = "Storage pending";

// ---- The banners ----

// The title of the note that answers a click on a control whose program has ended: nothing was
// done, so the app shows it in a banner of its own and never in place of an action's outcome.
inline constexpr std::string_view kNothingDoneTitle = "Nothing was done";

// ---- The trust and access claims ----

// The first claims of the "does not do" list; the engine adds its own, more precise ones after
// them, the app's stand-in adds kNoBackgroundUploadsClaim.
inline constexpr std::array<std::string_view, 3> kCommonDoesNotDoClaims{"No telemetry.", "No analytics.",
                                                                        "No cloud sync."};
inline constexpr std::string_view kNoFilesReadLine = "No process file paths in the latest snapshot.";

// The app's stand-in claims, shown before the engine has described itself. The paths are the
// default places, written with "~" as a person reads them; they are never opened.
inline constexpr std::string_view kStandInProcessScope =
    "Same-user running processes only; a program's environment and start folder are read to start it again as it "
    "was, and its output then goes to a log in the data directory.";
inline constexpr std::string_view kStandInFileReadScope =
    "Executable paths and workspace markers; never source file contents.";
inline constexpr std::string_view kStandInFileWriteScope =
    "Local Tembrix data under ~/.local/share/tembrix and ~/.config/tembrix.";
inline constexpr std::string_view kStandInNetworkScope =
    "No network access; monitoring, history and evidence stay on this machine.";
inline constexpr std::string_view kNoBackgroundUploadsClaim = "No background uploads.";
inline constexpr std::string_view kStandInDataDir = "~/.local/share/tembrix";
inline constexpr std::string_view kStandInConfigPath = "~/.config/tembrix/config.json";
inline constexpr std::string_view kStandInArtifactsDir = "~/.local/share/tembrix/artifacts";
inline constexpr std::string_view kStandInLogsDir = "~/.local/share/tembrix/logs";
inline constexpr std::string_view kNoNetworkCallsLine = "No network calls recorded in this snapshot.";

// ---- The settings panel ----

// The capture line while automatic capture is on, with the two capture limits as whole numbers.
[[nodiscard]] std::string capture_on_line(std::uint64_t per_session, std::uint64_t per_process_per_day);
// The lines of a switch that is off, and of a configuration without workspace roots.
inline constexpr std::string_view kCaptureOffLine =
    "Automatic evidence capture is off; capture starts only when you choose a proof or export action.";
inline constexpr std::string_view kAutoManageOffLine =
    "Auto-manage is off; restart, recover, and force quit stay user-triggered.";
inline constexpr std::string_view kNoWorkspaceRootsLine =
    "Workspace attribution uses process paths, parent trees, and command-line hints.";

}  // namespace tembrix::contract
