// The launch check for scripts that test a packaged build: with the smoke-test switch, the app
// runs its engine for one snapshot request, prints the one-line summary and ends, before any
// window, tray icon or view model exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "models/popover_snapshot.hpp"
#include "shell/runtime_options.hpp"
#include "shell/smoke_reporter.hpp"

namespace tembrix::app_ui {

inline constexpr std::string_view smoke_failure_prefix = "TembrixUIApp smoke check failed: ";

struct SmokeProbeError {
    struct BackendNotFound {};
    struct BackendExited {
        std::int32_t status;
    };
    struct EmptyBackendResponse {};
    struct MissingSnapshot {};
    // The engine neither answered nor ended within the time limit.
    struct BackendTimedOut {
        std::chrono::milliseconds limit;
    };
    // Starting the engine or the decoding of its reply failed; the text says how.
    struct Platform {
        std::string description;
    };

    std::variant<BackendNotFound, BackendExited, EmptyBackendResponse, MissingSnapshot, BackendTimedOut, Platform> value;

    [[nodiscard]] std::string description() const;
};

struct SmokeExchange {
    std::optional<std::filesystem::path> executable;  // none: no engine was found
    std::map<std::string, std::string> environment_overrides;
    // Without an answer and an exit by then the engine is killed and the check fails, so a hung
    // engine cannot hold a packaging script for ever.
    std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
};

// Runs `<executable> ui-backend`, writes the one request line, closes its input, reads its output
// to the end and waits for its exit.
[[nodiscard]] std::expected<PopoverSnapshot, SmokeProbeError> fetch_backend_snapshot(const SmokeExchange& exchange);

// The exchange as the app sets it up: the engine the resolver finds, the options' environment.
[[nodiscard]] SmokeExchange smoke_exchange_for(const RuntimeOptions& options);

namespace synchronous_launch_smoke_probe {

// None when the launch check does not handle this run (no smoke test, or the interactive run);
// otherwise the check has run and reported, and the result is the exit status to end with.
[[nodiscard]] std::optional<int> run_if_handled(const RuntimeOptions& options, SmokeReporter& reporter,
                                                const SmokeExchange& exchange);

// The app's entry: returns only when the check does not handle the run; otherwise ends the process.
void exit_if_handled(const RuntimeOptions& options);

}  // namespace synchronous_launch_smoke_probe

}  // namespace tembrix::app_ui
