// The parsed command line: one value per command, holding that command's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tembrix {

// No command: launch the menu bar app.
struct LaunchAppArgs {
    bool operator==(const LaunchAppArgs&) const = default;
};

struct WrapArgs {
    std::vector<std::string> words;  // program first, then its arguments, as given after "--"
    bool full_history = false;
    bool operator==(const WrapArgs&) const = default;
};

struct InspectArgs {
    std::int32_t pid = 0;
    bool operator==(const InspectArgs&) const = default;
};

struct ExportReportArgs {
    bool operator==(const ExportReportArgs&) const = default;
};

struct PrintConfigPathArgs {
    bool operator==(const PrintConfigPathArgs&) const = default;
};

struct PrintDataDirArgs {
    bool operator==(const PrintDataDirArgs&) const = default;
};

struct GenerateDesignTestsArgs {
    std::string output;  // as passed; the parser supplies the default
    bool operator==(const GenerateDesignTestsArgs&) const = default;
};

struct ExportSwiftuiSnapshotArgs {
    std::optional<std::string> detail_key;
    bool operator==(const ExportSwiftuiSnapshotArgs&) const = default;
};

struct UiBackendArgs {
    bool operator==(const UiBackendArgs&) const = default;
};

struct StatusSmokeArgs {
    bool operator==(const StatusSmokeArgs&) const = default;
};

struct SupportBundleArgs {
    bool operator==(const SupportBundleArgs&) const = default;
};

using CliCommand = std::variant<LaunchAppArgs, WrapArgs, InspectArgs, ExportReportArgs, PrintConfigPathArgs,
                                PrintDataDirArgs, GenerateDesignTestsArgs, ExportSwiftuiSnapshotArgs, UiBackendArgs,
                                StatusSmokeArgs, SupportBundleArgs>;

}  // namespace tembrix
