/*
 * Checks how log directives are parsed and matched to targets, what a capture records, and which
 * environment variables affect logging and colours. Filter parsing is tested on values alone, but
 * the other tests touch state of the whole process: the installed logging set-up, `TEMBRIX_LOG`
 * and `NO_COLOR`. The tests that change a variable put it back at the end, whereas the set-up
 * installed by `LogSetup` stays in place.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace tembrix::log {
namespace {

using spdlog::level::level_enum;

// A bare level is the default and `target=level` overrides it for that target and the paths below
// it. With no default, as in `tembrix=error`, a target outside the list is off. Case and spaces
// around the parts do not matter, nor does the order of the entries.
TEST(LogFilter, ParsesLevelListsAndTargets) {
    struct Case {
        const char* directive;
        const char* target;
        level_enum level;
    };
    for (const Case& c : {
             Case{"info", "tembrix::store", spdlog::level::info},
             Case{"WARN", "tembrix::app", spdlog::level::warn},
             Case{"warn,tembrix::store=debug", "tembrix::store", spdlog::level::debug},
             Case{"warn,tembrix::store=debug", "tembrix::app", spdlog::level::warn},
             Case{"warn,tembrix::store=debug", "tembrix::store::sql", spdlog::level::debug},
             // A target prefix matches whole path segments only.
             Case{"warn,tembrix::store=debug", "tembrix::storage", spdlog::level::warn},
             Case{"tembrix=error", "tembrix::config", spdlog::level::err},
             Case{"tembrix=error", "other", spdlog::level::off},
             // The longest matching target wins.
             Case{"tembrix=error,tembrix::app=trace", "tembrix::app", spdlog::level::trace},
             Case{"tembrix::app=trace,tembrix=error", "tembrix::app", spdlog::level::trace},
             Case{" info , tembrix::app = off ", "tembrix::app", spdlog::level::off},
         }) {
        const auto filter = parse_filter(c.directive);
        ASSERT_TRUE(filter) << c.directive;
        EXPECT_EQ(filter->level_for(c.target), c.level) << c.directive << " for " << c.target;
    }
    // One bad entry spoils the whole directive: `info,tembrix=verbose` is refused although `info`
    // alone would parse.
    for (const char* garbage : {"", "loud", "info,tembrix=verbose", "=debug", ",", "warn;debug"}) {
        EXPECT_FALSE(parse_filter(garbage)) << garbage;
    }
}

TEST(LogCapture, RecordsLevelTargetAndMessageThroughTheFilter) {
    {
        // The inner block ends this capture's life before the second one is created.
        const Capture capture("info");
        logger("tembrix::config")->warn("config load failed ({}), using defaults", "x");
        logger("tembrix::config")->debug("hidden");
        logger("tembrix::store")->info("shown");
        const std::string text = capture.text();
        // The search starts at the space before the level, so whatever precedes it on the line is
        // left unchecked.
        EXPECT_NE(text.find(" WARN tembrix::config: config load failed (x), using defaults\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find(" INFO tembrix::store: shown\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
        // No colour escapes in captured lines.
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    }
    // Once the capture is gone, nothing is logged anywhere until a set-up is installed.
    const Capture later("trace");
    // Even at `trace` a new capture starts empty: no line recorded by the earlier one carries
    // over.
    EXPECT_EQ(later.text(), "");
}

// The only test of this binary that installs a process-wide set-up: it must be the first one.
TEST(LogSetup, FixedFilterIgnoresTheEnvironmentAndALaterSetUpChangesNothing) {
    const char* saved = std::getenv("TEMBRIX_LOG");
    // Copied into a string because the pointer from `getenv` may no longer be valid after
    // `setenv`.
    const std::optional<std::string> restore = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TEMBRIX_LOG", "trace", 1);
    // The environment asks for `trace`, so a level of `warn` can only come from the fixed filter.
    install_fixed_logging("warn");
    EXPECT_EQ(logger("tembrix::store")->level(), spdlog::level::warn);
    // With `trace` still in the environment, a second set-up that took effect would lower the
    // level; it must stay at `warn`.
    install_env_logging();
    EXPECT_EQ(logger("tembrix::store")->level(), spdlog::level::warn);
    EXPECT_EQ(logger("tembrix::app")->level(), spdlog::level::warn);
    // A variable that was unset is unset again, not left empty. The checks above are `EXPECT`s, so
    // a failed one still reaches this point.
    if (restore) {
        ::setenv("TEMBRIX_LOG", restore->c_str(), 1);
    } else {
        ::unsetenv("TEMBRIX_LOG");
    }
}

TEST(LogColors, OnlyANonEmptyReadableNoColorTurnsThemOff) {
    struct Case {
        // Unset and empty are separate cases, though both leave colours on. Otherwise the value's
        // meaning is not read: `0` disables colours just as `1` does.
        std::optional<std::string> value;  // absent: unset
        bool disabled;
    };
    const char* saved = std::getenv("NO_COLOR");
    const std::optional<std::string> restore = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    for (const Case& c : {
             Case{std::nullopt, false},
             Case{"", false},
             Case{"1", true},
             Case{"0", true},
             Case{"caf\xC3\xA9", true},
             Case{"\xFF", false},        // not valid text: colours stay on
             Case{"on\xC3", false},
         }) {
        if (c.value) {
            ::setenv("NO_COLOR", c.value->c_str(), 1);
        } else {
            ::unsetenv("NO_COLOR");
        }
        // The answer has to follow the variable from one case to the next, so it cannot be
        // remembered from the first call.
        EXPECT_EQ(colors_disabled_by_env(), c.disabled) << c.value.value_or("<unset>");
    }
    if (restore) {
        ::setenv("NO_COLOR", restore->c_str(), 1);
    } else {
        ::unsetenv("NO_COLOR");
    }
}

}  // namespace
}  // namespace tembrix::log
