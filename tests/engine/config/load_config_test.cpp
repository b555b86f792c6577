/*
 * Checks what load_config returns and logs for a configuration file that is valid, broken, absent
 * or not an ordinary file. The tests set up a ConfigHome, put something at its config_file() path,
 * start a log::Capture and only then load, so the captured text covers the load alone. Two tables
 * drive the parameterised tests: one lists edits to a default TembrixConfig, the other the failing
 * stage and a piece of the error text. The remaining tests cover a first run without a file and
 * paths that could block or never end. Loaded records are mostly compared whole, so a change in an
 * unrelated field fails too.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "config/config.hpp"
#include "config_home.hpp"
#include "support/files.hpp"

namespace tembrix {
namespace {

using testing::ConfigHome;

// Searches again one character after the previous hit, so overlapping matches count: "aa" occurs
// twice in "aaa". Callers use it to prove that a warning was logged once, which a plain find
// cannot show.
std::size_t count_occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++count;
    return count;
}

// Files that load without complaint: each row gives the text and how the loaded record differs
// from the defaults.
struct ValidCase {
    // Doubles as the suffix of the generated test name, so it must be unique within the table and
    // hold only characters GoogleTest accepts there, which rules out spaces.
    const char* name;
    std::string text;
    // Edits a default record into the expected one. Fields it leaves alone are therefore expected
    // to keep their defaults, and an empty body means the text changes nothing.
    std::function<void(TembrixConfig&)> expect;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter
    // instead of a dump of its bytes.
    friend void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }
};

class LoadValidConfig : public ::testing::TestWithParam<ValidCase> {};

// The log must stay empty as well, so adjustments such as pulling an interval into range or
// skipping unknown keys have to happen silently.
TEST_P(LoadValidConfig, LoadsWithoutWarning) {
    const ConfigHome home;
    home.write_config(GetParam().text);
    const log::Capture capture;
    const TembrixConfig loaded = load_config();
    TembrixConfig expected;
    GetParam().expect(expected);
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(capture.text(), "");
}

// The interval rows pin a clamp to 0.5 through 10.0: 0.1 and -4.5 both become 0.5, 25 becomes
// 10.0, and a whole 3 is accepted as 3.0. The storage rows pin that the mode's preset applies only
// when the "storage" key is absent; even an empty object switches it off.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadValidConfig,
    ::testing::Values(
        ValidCase{"EmptyObject", "{}", [](TembrixConfig&) {}},
        ValidCase{"OnlyLowModeTakesLowPreset", R"({"storage_mode": "low"})",
                  [](TembrixConfig& c) {
                      c.storage_mode = StorageMode::Low;
                      // The text has no "storage" key, so the budget comes from the mode. Setting
                      // storage_mode alone would leave the Balanced budget in the expected record.
                      c.storage = storage_budget_for_mode(StorageMode::Low);
                  }},
        ValidCase{"DeepModeWithoutStorageTakesDeepPreset", R"({"storage_mode": "deep_investigation"})",
                  [](TembrixConfig& c) {
                      c.storage_mode = StorageMode::DeepInvestigation;
                      c.storage = storage_budget_for_mode(StorageMode::DeepInvestigation);
                  }},
        ValidCase{"EmptyStorageObjectKeepsBalancedValuesWhateverTheMode",
                  R"({"storage_mode": "low", "storage": {}})",
                  [](TembrixConfig& c) { c.storage_mode = StorageMode::Low; }},
        ValidCase{"PartialStorageFillsBalancedNotModeValues",
                  R"({"storage_mode": "deep_investigation", "storage": {"total_storage_budget_mb": 100}})",
                  [](TembrixConfig& c) {
                      c.storage_mode = StorageMode::DeepInvestigation;
                      // Only this field moves. The other budget fields stay at the Balanced
                      // defaults although the mode is deep_investigation, because a "storage"
                      // object is present.
                      c.storage.total_storage_budget_mb = 100;
                  }},
        ValidCase{"StorageFlagOnlyWithLowMode",
                  R"({"storage_mode": "low", "storage": {"truncate_large_artifacts": false}})",
                  [](TembrixConfig& c) {
                      c.storage_mode = StorageMode::Low;
                      c.storage.truncate_large_artifacts = false;
                  }},
        ValidCase{"HandEditedPruneSwitchAndZeroCapSurvive",
                  R"({"storage": {"auto_prune_on_start": false, "max_auto_captures_per_session": 0}})",
                  [](TembrixConfig& c) {
                      c.storage.auto_prune_on_start = false;
                      // Zero is kept as written, not raised to a minimum or replaced by the
                      // default, unlike an interval below its range.
                      c.storage.max_auto_captures_per_session = 0;
                  }},
        ValidCase{"IntervalBelowRangeIsRaised", R"({"enumerate_interval_secs": 0.1})",
                  [](TembrixConfig& c) { c.enumerate_interval_secs = 0.5; }},
        ValidCase{"IntervalAboveRangeIsLowered", R"({"enumerate_interval_secs": 25})",
                  [](TembrixConfig& c) { c.enumerate_interval_secs = 10.0; }},
        ValidCase{"IntegralIntervalIsAFloat", R"({"enumerate_interval_secs": 3})",
                  [](TembrixConfig& c) { c.enumerate_interval_secs = 3.0; }},
        ValidCase{"NegativeIntervalIsRaised", R"({"enumerate_interval_secs": -4.5})",
                  [](TembrixConfig& c) { c.enumerate_interval_secs = 0.5; }},
        ValidCase{"UnknownKeysOfAnyShapeAreSkipped",
                  R"({"extra": {"nested": [1, null]}, "list": [], "storage": {"unknown": {"x": 1}}, "n": null})",
                  [](TembrixConfig&) {}},
        ValidCase{"WidestValuesFit",
                  R"({"critical_threshold": 4294967295, "startup_grace_secs": 18446744073709551615})",
                  [](TembrixConfig& c) {
                      // The largest 32-bit unsigned value. One more, 4294967296, is rejected by
                      // the U32Overflow row below, so the two rows fix the limit from both sides.
                      c.critical_threshold = 4294967295U;
                      // The largest 64-bit unsigned value. A double cannot hold it exactly and
                      // would round it up to 18446744073709551616, so this also shows that
                      // integers are not read through floating point.
                      c.startup_grace_secs = 18446744073709551615ULL;
                  }},
        ValidCase{"TrailingWhiteSpaceIsFine", "{\"auto_manage_enabled\": true}\n \t\r\n",
                  [](TembrixConfig& c) { c.auto_manage_enabled = true; }},
        ValidCase{"ListsKeepOrderAndText", R"({"denylist_patterns": ["b", "a\"\\", "\u00e9"], "workspace_roots": []})",
                  [](TembrixConfig& c) { c.denylist_patterns = {"b", "a\"\\", "\xC3\xA9"}; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Broken files: each one is rejected whole, logged once with the stage that failed, and the
// defaults are used.
struct BrokenCase {
    const char* name;
    std::optional<std::string> text;  // absent: no config.json at all
    const char* stage;                // "reading" or "parsing"
    const char* detail;               // a part of the underlying error
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};

class LoadBrokenConfig : public ::testing::TestWithParam<BrokenCase> {};

// A failure anywhere discards the whole file. The Truncated row has a complete suspect_threshold
// of 5 before the cut, yet the result must still equal a default record.
TEST_P(LoadBrokenConfig, FallsBackToDefaultsWithOneWarning) {
    const ConfigHome home;
    const auto& param = GetParam();
    if (param.text) {
        home.write_config(*param.text);
    } else {
        // A link to nothing: the file is there but cannot be read, unlike a first run.
        std::filesystem::create_directories(home.config_file().parent_path());
        // The target is never created, so opening the path fails with "No such file or directory"
        // even though a directory entry exists. That entry is what separates this case from a
        // first run, which must stay silent.
        std::filesystem::create_symlink(home.path() / "gone.json", home.config_file());
    }
    const log::Capture capture;
    const TembrixConfig loaded = load_config();
    EXPECT_EQ(loaded, TembrixConfig{});
    // Ties the default record to the Balanced preset, which the partial storage rows above rely
    // on.
    EXPECT_EQ(loaded.storage, storage_budget_for_mode(StorageMode::Balanced));

    const std::string logged = capture.text();
    // Stage and path are matched as one piece, for example "(parsing", the file's path and a
    // colon, so a warning that names the wrong stage or file fails. The detail is looked for
    // separately because the rows give only part of the error.
    const std::string prefix = std::string("WARN tembrix::config: config load failed (") + param.stage + " " +
                               home.config_file().string() + ": ";
    EXPECT_NE(logged.find(prefix), std::string::npos) << logged;
    EXPECT_NE(logged.find(param.detail), std::string::npos) << logged;
    EXPECT_NE(logged.find("), using defaults\n"), std::string::npos) << logged;
    EXPECT_EQ(count_occurrences(logged, "WARN"), 1U) << logged;
    // Loading never rewrites the file.
    if (param.text) {
        EXPECT_EQ(home.read_config(), *param.text);
    } else {
        // exists() follows the link and is_symlink() does not. Together they show that loading
        // neither created the target nor replaced or removed the link.
        EXPECT_FALSE(std::filesystem::exists(home.config_file()));
        EXPECT_TRUE(std::filesystem::is_symlink(home.config_file()));
    }
}

// Integer fields are judged by how the number is written, not by its value: 2.0, 1e2 and -0 are
// all rejected. A repeated key is an error even when both values agree, as in DuplicateStorageKey.
// An interval of 1e400 overflows while parsing and is rejected, whereas a finite 25 is merely
// lowered to 10.0.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadBrokenConfig,
    ::testing::Values(
        BrokenCase{"DanglingLink", std::nullopt, "reading", "No such file or directory (os error 2)"},
        BrokenCase{"Empty", "", "parsing", "parse error"},
        BrokenCase{"Truncated", R"({"suspect_threshold": 5, "storage": {"logs_re)", "parsing", "parse error"},
        BrokenCase{"NotUtf8", "{\"denylist_patterns\": [\"caf\xE9\"]}", "reading", "did not contain valid UTF-8"},
        BrokenCase{"DuplicateTopLevelKey", R"({"suspect_threshold": 1, "suspect_threshold": 2})", "parsing",
                   "duplicate"},
        BrokenCase{"DuplicateStorageKey", R"({"storage": {"logs_retention_days": 1, "logs_retention_days": 1}})",
                   "parsing", "duplicate"},
        BrokenCase{"StringForUnsigned", R"({"suspect_threshold": "50"})", "parsing", "suspect_threshold"},
        BrokenCase{"NumberForBoolean", R"({"auto_manage_enabled": 1})", "parsing", "auto_manage_enabled"},
        BrokenCase{"StringForStorageBoolean", R"({"storage": {"truncate_large_artifacts": "false"}})", "parsing",
                   "truncate_large_artifacts"},
        BrokenCase{"StringForInterval", R"({"enumerate_interval_secs": "1"})", "parsing", "enumerate_interval_secs"},
        BrokenCase{"ListOfNumbers", R"({"workspace_roots": [1]})", "parsing", "workspace_roots"},
        BrokenCase{"StringForList", R"({"denylist_patterns": "x"})", "parsing", "denylist_patterns"},
        BrokenCase{"NullList", R"({"denylist_patterns": null})", "parsing", "null"},
        BrokenCase{"NullStorage", R"({"storage": null})", "parsing", "struct StorageBudget"},
        BrokenCase{"ListForStorage", R"({"storage": []})", "parsing", "struct StorageBudget"},
        BrokenCase{"NullNumber", R"({"footprint_floor_mb": null})", "parsing", "null"},
        BrokenCase{"NullMode", R"({"storage_mode": null})", "parsing", "null"},
        BrokenCase{"FractionForUnsigned", R"({"startup_grace_secs": 1.5})", "parsing", "startup_grace_secs"},
        BrokenCase{"IntegralValueWithPoint", R"({"startup_grace_secs": 2.0})", "parsing", "startup_grace_secs"},
        BrokenCase{"Exponent", R"({"footprint_floor_mb": 1e2})", "parsing", "footprint_floor_mb"},
        BrokenCase{"Negative", R"({"suspect_threshold": -1})", "parsing", "suspect_threshold"},
        BrokenCase{"NegativeZero", R"({"active_sample_interval_secs": -0})", "parsing", "active_sample_interval_secs"},
        BrokenCase{"U32Overflow", R"({"critical_threshold": 4294967296})", "parsing", "4294967296"},
        BrokenCase{"StorageU32Overflow", R"({"storage": {"artifact_retention_days": 4294967296}})", "parsing",
                   "artifact_retention_days"},
        BrokenCase{"U64Overflow", R"({"startup_grace_secs": 18446744073709551616})", "parsing", "startup_grace_secs"},
        BrokenCase{"IntervalOverflow", R"({"enumerate_interval_secs": 1e400})", "parsing", "number overflow"},
        BrokenCase{"CapitalisedMode", R"({"storage_mode": "Low"})", "parsing", "Low"},
        BrokenCase{"UnknownMode", R"({"storage_mode": "maximum"})", "parsing", "maximum"},
        BrokenCase{"NumericMode", R"({"storage_mode": 0})", "parsing", "storage_mode"},
        BrokenCase{"TrailingText", R"({} x)", "parsing", "parse error"},
        BrokenCase{"LeadingByteOrderMark", "\xEF\xBB\xBF{}", "parsing", "byte order mark"},
        BrokenCase{"SecondObject", R"({}{})", "parsing", "parse error"},
        BrokenCase{"TopLevelList", R"([1.0, 2])", "parsing", "struct TembrixConfig"},
        BrokenCase{"TopLevelNull", "null", "parsing", "struct TembrixConfig"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadConfig, NoFileYetIsAFirstRunWithDefaultsAndNoWarning) {
    const ConfigHome home;
    // Both passes share one home, so the pass without the directory has to come first; once made,
    // the directory stays.
    for (const bool with_directory : {false, true}) {
        if (with_directory) std::filesystem::create_directories(home.config_file().parent_path());
        const log::Capture capture;
        EXPECT_EQ(load_config(), TembrixConfig{});
        EXPECT_EQ(capture.text(), "") << "with the configuration directory: " << with_directory;
        EXPECT_FALSE(std::filesystem::exists(home.config_file())) << "loading never writes the file";
    }
}

// Whatever is put in the file's place, loading neither waits nor reads without bound: the
// defaults, and one warning that names the file and what is wrong with it.
TEST(LoadConfig, AnythingButARegularFileOfBoundedSizeGivesTheDefaultsWithAWarning) {
    struct Case {
        const char* name;
        // Creates the entry at the configuration path itself, whose parent already exists. An
        // ASSERT inside one of these lambdas returns from the lambda only, so the test body
        // carries on after it.
        std::function<void(const std::filesystem::path&)> plant;
        std::string why;
    };
    // The oversized row writes two braces plus kMaxConfigBytes - 1 spaces, which is one byte over
    // the bound.
    const Case cases[] = {
        {"a directory", [](const auto& path) { std::filesystem::create_directories(path); },
         "Is a directory (os error 21)"},
        // No writer ever comes: an open that waited for one would never return.
        {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "it is a character device, not a regular file"},
        // Valid JSON, but beyond what any configuration needs.
        {"a file over the bound",
         [](const auto& path) { testing::write_text(path, "{}" + std::string(kMaxConfigBytes - 1, ' ')); },
         "it is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for every row, since an entry left by the previous one would make mkfifo or
        // create_symlink fail.
        const ConfigHome home;
        std::filesystem::create_directories(home.config_file().parent_path());
        c.plant(home.config_file());
        const log::Capture capture;
        EXPECT_EQ(load_config(), TembrixConfig{});
        const std::string logged = capture.text();
        // Matching the end of the log pins the full reason and shows that nothing was logged after
        // it.
        EXPECT_TRUE(logged.ends_with(" WARN tembrix::config: config load failed (reading " +
                                     home.config_file().string() + ": " + c.why + "), using defaults\n"))
            << logged;
        // The suffix match would still pass if another warning came earlier, so the count rules
        // that out.
        EXPECT_EQ(count_occurrences(logged, "WARN"), 1U) << logged;
    }
    // A file just within the bound is read.
    const ConfigHome home;
    // The JSON text is 24 characters long, so the padding brings the file to exactly
    // kMaxConfigBytes. The bound is therefore inclusive, and the value 7 proves the content was
    // used.
    home.write_config("{\"suspect_threshold\": 7}" + std::string(kMaxConfigBytes - 24, ' '));
    const log::Capture capture;
    EXPECT_EQ(load_config().suspect_threshold, 7U);
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace tembrix
