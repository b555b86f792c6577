// The small enumerations shared across the engine, with their variant names in declaration order.
// Their stored text forms are in stored_forms.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tembrix {

// Values run from 0 in declaration order, and `name_of` and `words_of` use them as array
// positions. Inserting, removing or moving a verdict needs the same change in `kVerdictNames` and
// `kVerdictWords`; the compiler does not check that the orders agree.
enum class Verdict : std::uint8_t { Normal, Watch, LeakSuspect, ProbableLeak, CriticalRunaway };
enum class Confidence : std::uint8_t { Low, Medium, High };
// The first three tags share their names with verdicts but not their numbers: `LeakSuspect` is 0
// here and 2 in `Verdict`. The scoped enums stop one being passed for the other without a cast.
enum class Tag : std::uint8_t {
    LeakSuspect,
    ProbableLeak,
    CriticalRunaway,
    CacheBloat,
    HiddenHog,
    RestartCandidate,
    RespawnStorm,
    IdleRetention,
    MappedFileInflation,
    GpuHeavy,
};
enum class Archetype : std::uint8_t {
    Browser,
    ElectronShell,
    IDE,
    Editor,
    Terminal,
    BuildTool,
    Database,
    VM,
    ContainerRuntime,
    Game,
    GenericApp,
    BackgroundDaemon,
    WrappedDevTarget,
};
// Has a single text array, `kPressureLevelWords`, which serves `name_of`; there is no `words_of`
// for it.
enum class PressureLevel : std::uint8_t { Normal, Elevated, High, Emergency };
enum class ActionKind : std::uint8_t {
    Ignore24h,
    IgnorePermanent,
    WatchClosely,
    TryRecovery,
    CaptureSnapshot,
    CaptureStrongerEvidence,
    OpenArtifactFolder,
    CopyNextCommand,
    RestartApp,
    TerminateGently,
    ForceTerminate,
};
// `SummaryOnly` is also what a loaded capture gets when its stored tier cannot be parsed.
enum class ArtifactTier : std::uint8_t { SummaryOnly, ExternalToolEvidence, FullHistoryProbe };
// The automatic-capture counts select on the stored form of `Automatic`. `Manual` is the default
// of a new record and the fallback for origin text that cannot be parsed.
enum class ArtifactOrigin : std::uint8_t { Manual, Automatic };
enum class SessionStatus : std::uint8_t { Running, Completed, Failed, Captured };

// Variant names in declaration order (the text inside the stored JSON quotes).
inline constexpr std::array<std::string_view, 5> kVerdictNames{"Normal", "Watch", "LeakSuspect", "ProbableLeak", "CriticalRunaway"};
inline constexpr std::array<std::string_view, 3> kConfidenceNames{"Low", "Medium", "High"};
// The size is written out, so a tag added to the enum but not here still compiles, and its number
// then lies past the end. If the size grows without a new text, the last entry is an empty view.
inline constexpr std::array<std::string_view, 10> kTagNames{
    "LeakSuspect", "ProbableLeak", "CriticalRunaway", "CacheBloat", "HiddenHog",
    "RestartCandidate", "RespawnStorm", "IdleRetention", "MappedFileInflation", "GpuHeavy"};
inline constexpr std::array<std::string_view, 13> kArchetypeNames{
    "Browser", "ElectronShell", "IDE", "Editor", "Terminal", "BuildTool", "Database",
    "VM", "ContainerRuntime", "Game", "GenericApp", "BackgroundDaemon", "WrappedDevTarget"};
// Lower case, unlike the other arrays `name_of` reads: `PressureLevel::High` gives "high" where
// `Confidence::High` gives "High". Code that compares or parses these texts has to respect the
// difference.
inline constexpr std::array<std::string_view, 4> kPressureLevelWords{"normal", "elevated", "high", "emergency"};
// Position is the only link to the enum: `RestartApp` is the ninth enumerator, value 8, and finds
// its text at index 8.
inline constexpr std::array<std::string_view, 11> kActionKindNames{
    "Ignore24h", "IgnorePermanent", "WatchClosely", "TryRecovery", "CaptureSnapshot",
    "CaptureStrongerEvidence", "OpenArtifactFolder", "CopyNextCommand", "RestartApp",
    "TerminateGently", "ForceTerminate"};
inline constexpr std::array<std::string_view, 3> kArtifactTierNames{"SummaryOnly", "ExternalToolEvidence", "FullHistoryProbe"};
inline constexpr std::array<std::string_view, 2> kArtifactOriginNames{"Manual", "Automatic"};
inline constexpr std::array<std::string_view, 4> kSessionStatusNames{"Running", "Completed", "Failed", "Captured"};

// The words a person reads for a score, in declaration order: evidence files, wrap lines, the
// state report, the digest and the popover all say a verdict, a confidence and a tag alike.
inline constexpr std::array<std::string_view, 5> kVerdictWords{"normal", "watch", "leak suspect", "probable leak",
                                                               "critical runaway"};
inline constexpr std::array<std::string_view, 3> kConfidenceWords{"low", "medium", "high"};
// Kept as a table of its own because the words do not follow from the names by one rule:
// `MappedFileInflation` reads "mapped-file inflation" and `GpuHeavy` reads "GPU-heavy".
inline constexpr std::array<std::string_view, 10> kTagWords{
    "leak suspect",      "probable leak", "critical runaway", "cache bloat",           "hidden hog",
    "restart candidate", "respawn storm", "idle retention",   "mapped-file inflation", "GPU-heavy"};

// These overloads index without a bounds check, so the argument must be a declared enumerator; a
// number cast from outside has to be checked first. The view returned points at a string literal
// and stays valid for the whole run.
[[nodiscard]] constexpr std::string_view name_of(Verdict v) { return kVerdictNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(Confidence v) { return kConfidenceNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(Tag v) { return kTagNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(Archetype v) { return kArchetypeNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(PressureLevel v) { return kPressureLevelWords[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(ActionKind v) { return kActionKindNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(ArtifactTier v) { return kArtifactTierNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(ArtifactOrigin v) { return kArtifactOriginNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name_of(SessionStatus v) { return kSessionStatusNames[static_cast<std::size_t>(v)]; }

// Only the three score enums have these readable words. For text that is stored or parsed back use
// `name_of`: `ProbableLeak` is "ProbableLeak" there and "probable leak" here.
[[nodiscard]] constexpr std::string_view words_of(Verdict v) { return kVerdictWords[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view words_of(Confidence v) { return kConfidenceWords[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view words_of(Tag v) { return kTagWords[static_cast<std::size_t>(v)]; }

}  // namespace tembrix
