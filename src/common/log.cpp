/*
 * Gives each target name a logger that writes to one shared fan-out sink kept in a registry, so
 * changing that sink's children redirects loggers that callers already hold. A directive string is
 * parsed into a Filter, and install() then swaps in a sink and a filter under the registry mutex
 * and pushes the new levels to the loggers known so far. Loggers made later take their level from
 * the stored filter. The two process set-ups compete for one flag, while Capture goes straight to
 * install() and detaches its sink when it is destroyed.
 */
#include "common/log.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <unistd.h>

#include "common/text.hpp"

namespace tembrix::log {

namespace {

// Level words in upper case ("WARN", not spdlog's "warning").
class LevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view word;
        switch (msg.level) {
            case spdlog::level::trace: word = "TRACE"; break;
            case spdlog::level::debug: word = "DEBUG"; break;
            case spdlog::level::info: word = "INFO"; break;
            case spdlog::level::warn: word = "WARN"; break;
            case spdlog::level::err: word = "ERROR"; break;
            // Critical shares ERROR, so the words printed here are all ones parse_level can read
            // back.
            case spdlog::level::critical: word = "ERROR"; break;
            default: word = ""; break;
        }
        dest.append(word.data(), word.data() + word.size());
    }
    // pattern_formatter clones its custom flags when it is itself cloned. The class adds no state,
    // so a fresh object will do.
    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be known before set_pattern, which compiles the pattern and looks up "%*" at
    // that point. UTC is chosen above because the pattern ends the time with a literal Z.
    formatter->add_flag<LevelFlag>('*');
    formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    return formatter;
}

struct Registry {
    std::mutex mutex;
    // Loggers keep a pointer to this very sink, so it stays the same object for the whole process
    // and only its children change.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> root = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    Filter filter{spdlog::level::off, {}};

    // The caller must hold the mutex, since this walks the map that logger() inserts into.
    void apply_filter_locked() {
        for (auto& [name, lg] : loggers) lg->set_level(filter.level_for(name));
    }
};

Registry& registry() {
    static Registry* instance = new Registry();  // never destroyed: detached threads may log at exit
    return *instance;
}

// Case and outer ASCII white space are ignored, so " Warning " gives warn. An empty or unknown
// word, "critical" included, gives nullopt.
std::optional<spdlog::level::level_enum> parse_level(std::string_view word) {
    const std::string lower = text::to_lower_ascii(text::trim_ascii(word));
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn" || lower == "warning") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

void install(std::shared_ptr<spdlog::sinks::sink> sink, Filter filter) {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    // The formatter is set before the sink joins the root, so no line can come out in spdlog's
    // default layout.
    sink->set_formatter(make_formatter());
    reg.root->set_sinks({std::move(sink)});
    reg.filter = std::move(filter);
    // spdlog tests the level stored in the logger, so a new filter has no effect on existing
    // loggers until it is pushed to them.
    reg.apply_filter_locked();
}

}  // namespace

// A prefix matches whole "::" segments only: "tembrix::store" covers itself and
// "tembrix::store::x", but not "tembrix::storefront". With no match the default level applies.
spdlog::level::level_enum Filter::level_for(std::string_view target) const {
    std::size_t best_length = 0;
    auto level = default_level;
    bool matched = false;
    for (const auto& [prefix, lvl] : targets) {
        const bool matches = target.starts_with(prefix) &&
                             (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"));
        // The >= lets the later of two equal prefixes win, so "a=debug,a=trace" gives trace for
        // "a".
        if (matches && (!matched || prefix.size() >= best_length)) {
            best_length = prefix.size();
            level = lvl;
            matched = true;
        }
    }
    return level;
}

std::optional<Filter> parse_filter(std::string_view directive) {
    // Starting from off means that "tembrix::store=debug" alone silences every other target.
    Filter filter{spdlog::level::off, {}};
    bool any = false;
    std::size_t start = 0;
    // The <= admits start == size after a trailing comma. substr then yields an empty item, which
    // is skipped, so "info," reads like "info".
    while (start <= directive.size()) {
        const std::size_t comma = directive.find(',', start);
        const std::string_view item = text::trim_ascii(
            directive.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                const auto level = parse_level(item);
                // One bad item rejects the whole directive, leaving the choice of a fallback to
                // the caller.
                if (!level) return std::nullopt;
                filter.default_level = *level;
            } else {
                const auto level = parse_level(item.substr(eq + 1));
                const std::string_view target = text::trim_ascii(item.substr(0, eq));
                if (!level || target.empty()) return std::nullopt;
                filter.targets.emplace_back(std::string(target), *level);
            }
            any = true;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (!any) return std::nullopt;
    return filter;
}

bool colors_disabled_by_env() {
    // A value that is not valid UTF-8 is not a setting we can read, so colours stay on.
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0' && text::is_valid_utf8(value);
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    auto& reg = registry();
    // Lookup and insertion share one lock, so two threads asking for the same new name get the
    // same logger.
    const std::lock_guard lock(reg.mutex);
    auto it = reg.loggers.find(target);
    if (it != reg.loggers.end()) return it->second;
    auto created = std::make_shared<spdlog::logger>(target, reg.root);
    created->set_level(reg.filter.level_for(target));
    reg.loggers.emplace(target, created);
    return created;
}

namespace {

// Colour only on a terminal, and only while NO_COLOR does not turn it off: a file or a pipe
// always gets plain text. Decided here rather than by spdlog's own check, which also reads TERM.
std::shared_ptr<spdlog::sinks::sink> console_sink() {
    const bool wanted = ::isatty(STDERR_FILENO) == 1 && !colors_disabled_by_env();
    const auto mode = wanted ? spdlog::color_mode::always : spdlog::color_mode::never;
    return std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
}

// The process-wide set-up is installed once; a later request keeps the first one.
bool claim_process_setup() {
    static std::atomic<bool> installed{false};
    // exchange returns the previous value, so just one caller sees false, even when threads race.
    return !installed.exchange(true);
}

}  // namespace

void install_env_logging() {
    if (!claim_process_setup()) return;
    const char* value = std::getenv("TEMBRIX_LOG");
    std::optional<Filter> filter;
    if (value != nullptr) filter = parse_filter(value);
    // "info" always parses, so the dereference below has a value.
    if (!filter) filter = parse_filter("info");
    install(console_sink(), *filter);
}

void install_fixed_logging(std::string_view directive) {
    if (!claim_process_setup()) return;
    auto filter = parse_filter(directive);
    if (!filter) filter = parse_filter("warn");
    install(console_sink(), *filter);
}

// The set-up flag is not touched, so a capture works before or after a process set-up and replaces
// the sink in place. An unparseable directive falls back to debug for all targets.
Capture::Capture(std::string_view directive) : stream_(std::make_shared<std::ostringstream>()) {
    auto filter = parse_filter(directive);
    install(std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_, /*force_flush=*/true),
            filter.value_or(Filter{spdlog::level::debug, {}}));
}

// Leaves the root without children and the filter off; a sink that was installed before the
// capture is not put back.
Capture::~Capture() {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    // The sink writes through a plain reference to the stream, so it is detached here, before
    // stream_ is released.
    reg.root->set_sinks({});
    reg.filter = Filter{spdlog::level::off, {}};
    reg.apply_filter_locked();
}

std::string Capture::text() const {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    return stream_->str();
}

}  // namespace tembrix::log
