// The preview's fixture groups, states, artifact and wrapped session, with exact numbers so the
// page shows the same popovers on every machine (only relative ages follow the clock).
#include <fmt/format.h>

#include <algorithm>

#include "ui/preview/design_preview.hpp"

namespace tembrix::ui::preview {

namespace {

// The ULL suffix keeps the products below in 64 bits: 48 GiB is 51,539,607,552 bytes, which a
// 32-bit integer cannot hold.
constexpr std::uint64_t kMiB = 1024ULL * 1024;
constexpr std::int32_t kFirstPid = 4200;
constexpr std::uint64_t kTotalRam = 48ULL * 1024 * kMiB;
constexpr std::uint64_t kAvailableRam = 9ULL * 1024 * kMiB;
constexpr std::string_view kWorkspaceParent = "/home/fennick/dev";

// Each score has to fit the thresholds in preview_config (50, 70 and 85): 42 stays below suspect,
// 61 lies between suspect and probable, 76 between probable and critical, and 92 above critical.
// Changing a threshold may call for a new score here.
std::uint32_t fixture_score(Verdict verdict) {
    switch (verdict) {
        case Verdict::Normal: return 18;
        case Verdict::Watch: return 42;
        case Verdict::LeakSuspect: return 61;
        case Verdict::ProbableLeak: return 76;
        case Verdict::CriticalRunaway: break;
    }
    return 92;
}

Confidence fixture_confidence(Verdict verdict) {
    if (verdict == Verdict::Normal) return Confidence::Low;
    if (verdict == Verdict::Watch) return Confidence::Medium;
    // Reached by the suspect, probable and critical verdicts alike.
    return Confidence::High;
}

// Some numbers come from the growth parameters and others are literals. The 64% repeats the
// idle_growth_fraction of 0.64 and the 2.4× repeats the baseline anomaly set in
// preview_fixture_group, so these must be changed together.
std::vector<std::string> fixture_reasons(Verdict verdict, const GrowthParams& g) {
    // Turns a fraction into a whole percentage without the sign, so 0.91 becomes "91"; the
    // callers' format strings add the percent sign.
    const auto percent = [](double fraction) { return fmt::format("{:.0f}", fraction * 100.0); };
    switch (verdict) {
        case Verdict::Normal: return {"No sustained adverse growth detected"};
        case Verdict::Watch:
            return {fmt::format("15m growth remains mildly elevated at {:+.1f} MB/min", g.slope),
                    "Footprint is above baseline but not yet suspect"};
        case Verdict::LeakSuspect:
            return {fmt::format("15m growth remains strongly monotonic ({}%)", percent(g.monotonicity)),
                    "64% of growth happened while CPU stayed low",
                    fmt::format("Release ratio remains poor ({}%)", percent(g.release_ratio))};
        case Verdict::ProbableLeak:
            return {fmt::format("15m growth remains strongly monotonic ({}%)", percent(g.monotonicity)),
                    "Footprint is 2.4× healthy baseline", "Most growth happened while the app was mostly idle"};
        case Verdict::CriticalRunaway: break;
    }
    return {fmt::format("Footprint is growing at {:+.1f} MB/min", g.slope),
            "Monotonic growth has persisted through the full 15m window",
            "Release ratio is near zero despite sustained allocation pressure"};
}

}  // namespace

// Members not assigned here keep the defaults of TembrixConfig, so a new setting that affects the
// popover should be pinned here as well.
TembrixConfig preview_config() {
    TembrixConfig config;
    config.enumerate_interval_secs = 1.0;
    config.active_sample_interval_secs = 2;
    config.background_sample_interval_secs = 10;
    config.startup_grace_secs = 120;
    config.footprint_floor_mb = 20;
    config.suspect_threshold = 50;
    config.probable_threshold = 70;
    config.critical_threshold = 85;
    config.suspect_hold_secs = 10;
    config.auto_manage_enabled = false;
    config.auto_capture_wrapped = true;
    config.termination_grace_secs = 10;
    config.critical_hold_secs = 90;
    config.denylist_patterns = {};
    config.workspace_roots = {};
    config.storage_mode = StorageMode::Balanced;
    // The four partial budgets add up to the total: 384 + 64 + 16 + 48 = 512. Designated
    // initializers must also stay in the declaration order of StorageBudget.
    config.storage = StorageBudget{
        .total_storage_budget_mb = 512,
        .artifact_storage_budget_mb = 384,
        .database_storage_budget_mb = 64,
        .logs_storage_budget_mb = 16,
        .exports_storage_budget_mb = 48,
        .artifact_retention_days = 14,
        .logs_retention_days = 7,
        .history_retention_days = 30,
        .max_auto_captures_per_session = 2,
        .max_auto_captures_per_process_per_day = 2,
        .artifact_soft_cap_mb = 16,
        .truncate_large_artifacts = true,
        .auto_prune_on_start = true,
        .auto_prune_interval_minutes = 60,
    };
    return config;
}

AppGroup preview_fixture_group(const FixtureGroup& fixture) {
    AppGroup group;
    group.key = fixture.app_name;
    group.display_name = fixture.display_name;
    // Numbers the processes upward from kFirstPid, so three processes get 4200, 4201 and 4202. The
    // count must be at least 1 for the lead pid below to be among them.
    for (std::size_t i = 0; i < fixture.process_count; ++i) group.pids.push_back(kFirstPid + static_cast<std::int32_t>(i));
    group.lead_pid = kFirstPid;
    // The parent pid 3900 lies below kFirstPid, so it cannot coincide with a process of the group.
    group.process_tree = ProcessTree{.root_pids = {kFirstPid},
                                     .external_parent_pid = 3900,
                                     .external_parent_name = "zsh",
                                     .max_depth = static_cast<std::uint32_t>(fixture.process_count),
                                     .leaf_count = fixture.process_count};
    std::string bundle_suffix = fixture.app_name;
    // Dots separate the parts of a bundle identifier, so those in the name are replaced: "my.app"
    // gives "com.preview.my-app", keeping the name a single part.
    std::replace(bundle_suffix.begin(), bundle_suffix.end(), '.', '-');
    group.bundle_id = "com.preview." + bundle_suffix;
    group.executable_path = fmt::format("/Applications/{0}.app/Contents/MacOS/{0}", fixture.display_name);
    if (fixture.workspace) {
        // The group has no working-directory member of its own; the folder the workspace was
        // found under stands in as the configured root.
        group.workspace.configured_root = std::string(kWorkspaceParent);
        group.workspace.project_root = fmt::format("{}/{}", kWorkspaceParent, *fixture.workspace);
        group.workspace.kind = WorkspaceMatch::kKindFound;
        group.workspace.source = WorkspaceMatch::kSourceExecutablePath;
        // The archetype follows from the workspace alone: naming one in the fixture makes the
        // group a wrapped development target.
        group.archetype = Archetype::WrappedDevTarget;
    } else {
        group.archetype = Archetype::GenericApp;
    }
    group.age_secs = 3900.0;
    group.footprint_bytes = fixture.footprint_mb * kMiB;
    // Copied from the line above, so the current footprint has to be set first; the group then
    // stands at its peak.
    group.peak_footprint_bytes = group.footprint_bytes;
    group.background_count = fixture.process_count;
    const GrowthParams& g = fixture.growth;
    // The shorter windows are scaled from the 15-minute slope so that growth seems to speed up
    // slightly: a slope of 0.2 gives 0.244 over one minute and 0.216 over five.
    group.slope_1m = 1.22 * g.slope;
    group.slope_5m = 1.08 * g.slope;
    group.slope_15m = g.slope;
    group.score.features = ScoreFeatures{.slope_15m = g.slope,
                                         .monotonicity_15m = g.monotonicity,
                                         .idle_growth_fraction = 0.64,
                                         .release_ratio = g.release_ratio,
                                         .baseline_anomaly = fixture.verdict == Verdict::Normal ? 0.0 : 2.4};
    group.score.score = fixture_score(fixture.verdict);
    group.score.verdict = fixture.verdict;
    group.score.confidence = fixture_confidence(fixture.verdict);
    group.score.reasons = fixture_reasons(fixture.verdict, g);
    // A normal group gets no baseline hit, in step with its anomaly of 0.0 above. For the others
    // the median is 900 MiB and the p90 1300 MiB. The ratio of 2.4 is fixed and not computed from
    // the footprint; about 2160 MiB would match it exactly.
    if (fixture.verdict != Verdict::Normal) {
        group.baseline_hit = BaselineHit{.anomaly_ratio = 2.4,
                                         .median_footprint_bytes = 943'718'400,
                                         .p90_footprint_bytes = 1'363'148'800,
                                         .enough_history = true};
    }
    return group;
}

app::MonitorState preview_fixture_state(std::vector<AppGroup> groups, std::int64_t now_ms) {
    app::MonitorState state;
    // The counts are taken before the groups are moved into the state, because afterwards the
    // parameter can no longer be relied on to hold them. Watch and normal groups enter neither
    // count.
    for (const AppGroup& group : groups) {
        if (group.score.verdict == Verdict::LeakSuspect || group.score.verdict == Verdict::ProbableLeak) {
            ++state.suspect_count;
        }
        if (group.score.verdict == Verdict::CriticalRunaway) ++state.critical_count;
    }
    state.groups = std::move(groups);
    state.updated_at_ms = now_ms;
    state.total_ram_bytes = kTotalRam;
    state.available_ram_bytes = kAvailableRam;
    // The last prune lies 45 minutes (2,700,000 ms) back, and the 420 MiB in use stay under the
    // 512 MB total budget of preview_config.
    state.storage_usage = StorageUsage{.last_prune_at_ms = now_ms - 2'700'000,
                                       .last_prune_freed_bytes = 180 * kMiB,
                                       .measured_at_ms = now_ms,
                                       .total_bytes = 420 * kMiB};
    return state;
}

ArtifactMetadata preview_fixture_artifact(const std::string& key, const std::optional<Uuid>& session_id,
                                          bool truncated, std::int64_t now_ms) {
    ArtifactMetadata artifact;
    // A version 4 identifier is random, so it differs on every call and cannot be used to compare
    // two runs.
    artifact.artifact_id = Uuid::new_v4().to_string();
    // Three minutes before now_ms, so the age shown stays the same whenever the page is built.
    artifact.captured_at_ms = now_ms - 180'000;
    artifact.origin = ArtifactOrigin::Manual;
    artifact.tier = ArtifactTier::ExternalToolEvidence;
    artifact.confidence = Confidence::High;
    // The same number fixture_score gives a probable leak.
    artifact.score_at_capture = 76;
    artifact.app_group_key = key;
    artifact.session_id = session_id;
    artifact.dir_path = "/tmp/tembrix/artifact";
    artifact.size_bytes = 24 * kMiB;
    artifact.truncated = truncated;
    // The note is set only for a truncated artifact. Its 16777216 bytes are 16 MiB, matching
    // artifact_soft_cap_mb in preview_config, but the text is a literal and does not follow that
    // setting.
    if (truncated) artifact.truncation_note = "one or more outputs truncated at 16777216 byte soft cap";
    return artifact;
}

}  // namespace tembrix::ui::preview
