// The eight reference scenarios of the popover, in page order.
#include "ui/preview/design_preview.hpp"

namespace tembrix::ui::preview {

namespace {

// The unsigned 64-bit type carries over into the products below. 48 * 1024 * kMiB is
// 51,539,607,552, which would not fit in 32 bits.
constexpr std::uint64_t kMiB = 1024ULL * 1024;
constexpr std::uint8_t kFilterAll = 0;
constexpr std::uint8_t kFilterCritical = 1;
constexpr std::uint8_t kFilterLiveCaptures = 4;
constexpr std::uint8_t kByApp = 0;
constexpr std::uint8_t kByLiveCapture = 2;
// Shared by the session record and the artifact of the live capture scenario, so both carry the
// same id. It must remain a parseable UUID, because fixture_session dereferences the parse result
// without testing it.
constexpr std::string_view kSessionId = "12345678-1111-2222-3333-444455556666";

// Filled by position from braced lists, so the member order is part of every entry below. Title
// and subtitle are both strings, and swapping them would still compile.
struct ScenarioInput {
    std::string title;
    std::string subtitle;
    app::MonitorState state;
    app::UiSessionState ui_state;
    std::vector<ArtifactMetadata> artifacts;
};

// Wraps the aggregate so that the growth figures can be left out, as the Slack fixture does; they
// are then value-initialised. The strings are taken by value and moved on. The workspace has no
// default and must be given, with std::nullopt for none.
FixtureGroup fixture(std::string display, std::string app, Verdict verdict, std::size_t count, std::uint64_t mb,
                      std::optional<std::string> workspace, GrowthParams growth = {}) {
    return FixtureGroup{std::move(display), std::move(app), verdict, count, mb, std::move(workspace), growth};
}

// Groups are appended in the order the fixtures are listed. The live capture and detail scenarios
// depend on this, since they take groups.front() to mean the first fixture.
app::MonitorState state_of(std::initializer_list<FixtureGroup> fixtures, std::int64_t now_ms) {
    std::vector<AppGroup> groups;
    for (const FixtureGroup& s : fixtures) groups.push_back(preview_fixture_group(s));
    return preview_fixture_state(std::move(groups), now_ms);
}

// Both parameters have the same integer type, so the compiler will not notice swapped arguments.
// Everything not set here keeps the defaults of UiSessionState.
app::UiSessionState selection(std::uint8_t filter, std::uint8_t grouping) {
    app::UiSessionState ui;
    ui.filter_tab = filter;
    ui.grouping_mode = grouping;
    return ui;
}

// Takes its score from the group it belongs to, so the running session and that group cannot show
// different figures. The command appears both as one line and as an argument list; change the two
// together.
session::ActiveSession fixture_session(const AppGroup& joined, std::int64_t now_ms) {
    SessionRecord record;
    record.id = *Uuid::parse(kSessionId);
    record.root_pid = 4242;
    // 1,200,000 ms is 20 minutes, counted back from the time passed in, so the session's age stays
    // the same whenever the page is generated.
    record.launch_time_ms = now_ms - 1'200'000;
    record.command_line = "cargo run --bin glimmerd";
    record.command_argv = {"cargo", "run", "--bin", "glimmerd"};
    record.env_flags = {"MallocStackLogging=1"};
    record.artifact_dir = "/tmp/tembrix/session";
    record.status = SessionStatus::Running;
    return session::ActiveSession{std::move(record), joined.score};
}

// The order of the push_back calls becomes the order of the sections on the page, as both later
// loops keep it. Every time is derived from now_ms and never from the clock, so equal input gives
// equal times. Entries that need more than fixtures build their state in a block of their own,
// which keeps the reused local names apart.
std::vector<ScenarioInput> scenario_inputs(std::int64_t now_ms) {
    std::vector<ScenarioInput> inputs;
    const auto ui_all = selection(kFilterAll, kByApp);

    inputs.push_back({"All Clear", "Healthy system, no watch or suspect rows.",
                      state_of({fixture("Xcode", "xcode", Verdict::Normal, 18, 3100, "xcode-workspace", {1.0, 0.14, 0.92}),
                                fixture("Chrome", "chrome", Verdict::Normal, 20, 2600, "glimmerd", {0.2, 0.1, 0.88}),
                                fixture("Slack", "slack", Verdict::Normal, 5, 1300, std::nullopt)},
                               now_ms),
                      ui_all,
                      {}});
    inputs.push_back({"Watch", "Mild concern should feel distinct from all clear.",
                      state_of({fixture("glimmerd", "glimmerd", Verdict::Watch, 4, 3100, "glimmerd", {1.8, 0.31, 0.52}),
                                fixture("Chrome", "chrome", Verdict::Normal, 12, 2100, std::nullopt)},
                               now_ms),
                      ui_all,
                      {}});
    inputs.push_back(
        {"Suspects Detected", "Two suspect rows plus one watch row, grouped by app.",
         state_of({fixture("Chrome", "chrome", Verdict::ProbableLeak, 14, 4200, "browser-workspace", {8.2, 0.64, 0.18}),
                   fixture("glimmerd", "glimmerd", Verdict::LeakSuspect, 6, 3100, "glimmerd", {4.1, 0.48, 0.27}),
                   fixture("Cursor", "cursor", Verdict::Watch, 3, 1400, "glimmerd", {1.3, 0.29, 0.6})},
                  now_ms),
         ui_all,
         {}});
    // One of the few entries that does not use ui_all. Its second group has a different verdict,
    // so the critical filter meets more than just critical groups.
    inputs.push_back(
        {"Critical Runaway", "Red critical state with critical-only filtering.",
         state_of({fixture("Chrome", "chrome", Verdict::CriticalRunaway, 14, 6900, "browser-workspace", {14.7, 0.82, 0.09}),
                   fixture("glimmerd", "glimmerd", Verdict::ProbableLeak, 6, 3400, "glimmerd", {6.4, 0.58, 0.16})},
                  now_ms),
         selection(kFilterCritical, kByApp),
         {}});
    {
        auto state = state_of(
            {fixture("cargo run", "cargo-run", Verdict::ProbableLeak, 5, 2900, "glimmerd", {7.8, 0.67, 0.11})}, now_ms);
        // The session is built from the group while the state is still whole; the state is moved
        // into the entry two statements later, so this order must stay.
        state.active_sessions.push_back(fixture_session(state.groups.front(), now_ms));
        // Names the same app as the fixture above and carries the session's id, which ties the
        // group, the session and the artifact together.
        auto artifact = preview_fixture_artifact("cargo-run", Uuid::parse(kSessionId), false, now_ms);
        inputs.push_back({"Live Capture Active",
                          "Probe-first view with running wrapped session surfaced as a first-class object.",
                          std::move(state), selection(kFilterLiveCaptures, kByLiveCapture), {std::move(artifact)}});
    }
    {
        auto state = state_of(
            {fixture("Chrome", "chrome", Verdict::LeakSuspect, 12, 4100, "browser-workspace", {6.0, 0.55, 0.19})}, now_ms);
        // Designated initialisers must follow the declaration order of StorageUsage. The prune
        // lies 20 minutes back and freed 440 MiB, or 461,373,440 bytes; the total of 1450 MiB is
        // about 1.42 GiB.
        state.storage_usage = StorageUsage{.last_prune_at_ms = now_ms - 1'200'000,
                                           .last_prune_freed_bytes = 440 * kMiB,
                                           .measured_at_ms = now_ms,
                                           .total_bytes = 1450 * kMiB};
        inputs.push_back({"Storage Pressure",
                          "Storage should stay tertiary, but still visible in footer and header chips.",
                          std::move(state), ui_all, {}});
    }
    {
        // Bypasses state_of, so there are no groups at all, and the fields a fixture state might
        // fill must be set by hand: 48 GiB of memory in total, 21 GiB of it available.
        app::MonitorState state;
        state.updated_at_ms = now_ms;
        state.total_ram_bytes = 48ULL * 1024 * kMiB;
        state.available_ram_bytes = 21ULL * 1024 * kMiB;
        // The two prune fields are not named and so keep their defaults, unlike in the storage
        // scenario.
        state.storage_usage = StorageUsage{.measured_at_ms = now_ms, .total_bytes = 36 * kMiB};
        inputs.push_back({"Empty / Startup", "All clear startup state with no rows yet.", std::move(state), ui_all, {}});
    }
    {
        auto state = state_of(
            {fixture("Chrome", "chrome", Verdict::ProbableLeak, 14, 4200, "browser-workspace", {8.2, 0.64, 0.18}),
             fixture("glimmerd", "glimmerd", Verdict::Watch, 5, 2400, "glimmerd", {1.5, 0.24, 0.61})},
            now_ms);
        auto ui = selection(kFilterAll, kByApp);
        // Read back from the built group rather than typed in, so the selection follows whatever
        // key the fixture helper assigns. It is a copy on purpose: the state is moved into the
        // entry before the key is used again for the artifact, and a reference into the state
        // could not be relied on by then.
        const std::string key = state.groups.front().key;
        ui.selected_detail_key = key;
        ui.selected_row_key = key;
        // Uses the same key as the two selections, so the pending force quit concerns the very
        // group whose details are open.
        ui.pending_force_quit_key = key;
        ui.update_queued = true;
        inputs.push_back({"Detail Cards",
                          "3-card detail layout: verdict, why, act — with diagnostics collapsed behind disclosure.",
                          std::move(state), std::move(ui), {preview_fixture_artifact(key, std::nullopt, true, now_ms)}});
    }
    return inputs;
}

}  // namespace

// Runs each input through build_triage_view_model, so the preview shows computed models and not
// hand-written ones. One configuration serves all scenarios, which leaves state, selection and
// artifacts as the only differences between them.
std::vector<Scenario> build_preview_scenarios(std::int64_t now_ms) {
    const TembrixConfig config = preview_config();
    std::vector<Scenario> scenarios;
    // The returned vector lives until the loop ends, so its entries can be bound by reference and
    // emptied. Only title and subtitle are moved out; the state, selection and artifacts are still
    // intact when the view model is built from them.
    for (ScenarioInput& input : scenario_inputs(now_ms)) {
        scenarios.push_back(Scenario{std::move(input.title), std::move(input.subtitle),
                                     build_triage_view_model(input.state, input.ui_state, config, input.artifacts)});
    }
    return scenarios;
}

}  // namespace tembrix::ui::preview
