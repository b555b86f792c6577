#include "shell/launch_smoke_check.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include <QCoreApplication>

#include "backend/engine_process.hpp"
#include "backend/executable_resolver.hpp"
#include "backend/protocol.hpp"
#include "backend/scenario_library.hpp"
#include "lifecycle/app_bundle.hpp"

namespace tembrix::app_ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view request_line = "{\"kind\":\"getSnapshot\"}\n";

// The time left before the deadline, as the whole milliseconds QProcess waits take.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

std::expected<PopoverSnapshot, SmokeProbeError> fail(SmokeProbeError::Platform error) {
    return std::unexpected(SmokeProbeError{std::move(error)});
}

// The first line that is not empty, or an empty view when there is none.
std::string_view first_non_empty_line(std::string_view rest) {
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto piece = rest.substr(0, end);
        if (!piece.empty()) return piece;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return {};
}

}  // namespace

std::string SmokeProbeError::description() const {
    struct Describe {
        std::string operator()(const BackendNotFound&) const { return "bundled backend executable was not found"; }
        std::string operator()(const BackendExited& e) const {
            return "bundled backend exited with status " + std::to_string(e.status);
        }
        std::string operator()(const EmptyBackendResponse&) const { return "bundled backend returned no response"; }
        std::string operator()(const MissingSnapshot&) const {
            return "bundled backend response did not include a snapshot";
        }
        std::string operator()(const BackendTimedOut& e) const {
            const auto ms = e.limit.count();
            const auto limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
            return "bundled backend did not answer within " + limit;
        }
        std::string operator()(const Platform& e) const { return e.description; }
    };
    return std::visit(Describe{}, value);
}

std::expected<PopoverSnapshot, SmokeProbeError> fetch_backend_snapshot(const SmokeExchange& exchange) {
    if (!exchange.executable) return std::unexpected(SmokeProbeError{SmokeProbeError::BackendNotFound{}});
    const auto deadline = Clock::now() + exchange.time_limit;

    std::map<QString, QString> overrides;
    for (const auto& [name, value] : exchange.environment_overrides) {
        overrides[QString::fromStdString(name)] = QString::fromStdString(value);
    }
    const std::string program = exchange.executable->string();
    const auto engine = make_engine_process(QString::fromStdString(program), overrides);
    // An engine still silent at the limit is killed and reaped, so that it cannot hold a
    // packaging script for ever.
    const auto give_up = [&] {
        engine->kill();
        engine->waitForFinished(-1);
        return std::unexpected(SmokeProbeError{SmokeProbeError::BackendTimedOut{exchange.time_limit}});
    };
    engine->start(QIODevice::ReadWrite);
    if (!engine->waitForStarted(remaining_ms(deadline))) {
        if (engine->state() == QProcess::NotRunning) {
            return fail({"launching " + program + ": " + engine->errorString().toStdString()});
        }
        return give_up();
    }

    // The one request, then the end of the engine's input, which ends its service. A write to an
    // engine that has already gone is no error here: it is judged by its exit status below.
    engine->write(request_line.data(), static_cast<qint64>(request_line.size()));
    engine->closeWriteChannel();

    // The output is gathered while the engine runs; one that closes its output and lingers is
    // bounded by the same limit.
    if (!engine->waitForFinished(remaining_ms(deadline)) && engine->state() != QProcess::NotRunning) return give_up();
    // For an engine ended by a signal QProcess gives the signal's number as the exit code: a crash
    // is no success, and is reported by that number.
    if (engine->exitStatus() == QProcess::CrashExit || engine->exitCode() != 0) {
        return std::unexpected(SmokeProbeError{SmokeProbeError::BackendExited{engine->exitCode()}});
    }

    const std::string output = engine->readAllStandardOutput().toStdString();
    const std::string_view first_line = first_non_empty_line(output);
    if (first_line.empty()) return std::unexpected(SmokeProbeError{SmokeProbeError::EmptyBackendResponse{}});
    auto envelope = decode_backend_envelope(first_line);
    if (!envelope) return fail({envelope.error().to_string()});
    if (!envelope->snapshot) return std::unexpected(SmokeProbeError{SmokeProbeError::MissingSnapshot{}});
    return std::move(*envelope->snapshot);
}

SmokeExchange smoke_exchange_for(const RuntimeOptions& options) {
    std::optional<QString> override_value;
    if (const char* value = std::getenv(backend_executable_resolver::override_variable)) {
        override_value = QString::fromLocal8Bit(value);
    }
    // The check runs before the app's own Qt application, which would know its arguments: the
    // app's directory comes from the kernel's record.
    const auto bundle = current_app_bundle();
    const auto application_dir = QString::fromStdString(bundle.executable.parent_path().string());
    SmokeExchange exchange;
    if (const auto found = backend_executable_resolver::resolve(override_value, application_dir)) {
        exchange.executable = std::filesystem::path(found->toStdString());
    }
    exchange.environment_overrides = backend_environment(options);
    return exchange;
}

namespace synchronous_launch_smoke_probe {

std::optional<int> run_if_handled(const RuntimeOptions& options, SmokeReporter& reporter,
                                  const SmokeExchange& exchange) {
    if (!options.is_smoke_test || options.interactive_menu_smoke) return std::nullopt;
    if (options.demo_artifact_boundary || options.demo_detail_routing) {
        reporter.emit_success(options, ScenarioLibrary::detail_opened(), false, false);
        return 0;
    }
    const auto snapshot = fetch_backend_snapshot(exchange);
    if (!snapshot) {
        reporter.emit_failure(options, std::string(smoke_failure_prefix) + snapshot.error().description());
        return 1;
    }
    reporter.emit_success(options, *snapshot, false, false);
    return 0;
}

void exit_if_handled(const RuntimeOptions& options) {
    if (!options.is_smoke_test || options.interactive_menu_smoke) return;
    std::optional<int> status;
    {
        // The engine's process needs a Qt application on this thread; the check ends the app
        // before its own application would exist, so it has one of its own meanwhile.
        int argc = 1;
        char name[] = "TembrixUIApp";
        char* argv[] = {name, nullptr};
        const QCoreApplication application(argc, argv);
        // Only a run the check handles pays for finding the engine.
        status = run_if_handled(options, standard_smoke_reporter(), smoke_exchange_for(options));
    }
    if (status) std::exit(*status);
}

}  // namespace synchronous_launch_smoke_probe

}  // namespace tembrix::app_ui
