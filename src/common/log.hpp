// Logging: one named spdlog logger per module target ("tembrix::store", "tembrix::app", ...),
// all writing through the one process-wide set-up. Until a set-up is installed nothing is
// printed, which is what the commands that install no logging rely on.
//
// Log lines always go to standard error: standard output carries only what a command produces
// (the wrapped program's own output, a report, a path, a document, the service's replies), so
// that it can be redirected or piped without log lines in the middle of it.
#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace tembrix::log {

// The named logger of a target; cheap to call repeatedly.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(const std::string& target);

// The two process-wide set-ups. Only the first call of either in a process installs anything;
// later calls leave that set-up in place.
//
// Filter from the environment (TEMBRIX_LOG, spdlog level-list syntax: "warn",
// "info,tembrix::store=debug"); "info" when unset or unparseable.
void install_env_logging();
// Fixed filter directive; the environment is not consulted.
void install_fixed_logging(std::string_view directive);

// Parsed filter directive: a default level and per-target levels (longest target prefix wins).
struct Filter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
    [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;
};
[[nodiscard]] std::optional<Filter> parse_filter(std::string_view directive);

// True when NO_COLOR is set to a non-empty value that is valid UTF-8.
[[nodiscard]] bool colors_disabled_by_env();

// Test hook: routes every line (without colours) into a string stream with the given filter,
// until the returned capture is destroyed.
class Capture {
public:
    explicit Capture(std::string_view directive = "debug");
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    [[nodiscard]] std::string text() const;

private:
    std::shared_ptr<std::ostringstream> stream_;
};

}  // namespace tembrix::log
