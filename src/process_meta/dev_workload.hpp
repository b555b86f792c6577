// What a developer tool is working on: the build, test run, language server, dev server,
// notebook, container task or package script, told from the process's name, executable path
// and arguments alone. Pure; no state and no system calls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tembrix::process_meta {

// A workload: what it works on ("App", "swift build", "main:app", "web dev") and what kind of
// work it is ("Xcode test", "package task", "app server", "package script").
struct DevWorkload {
    std::string label;
    std::string kind;
    bool operator==(const DevWorkload&) const = default;
};

// The workload of a process, or nothing when no developer tool is recognised or the tool's
// rules find nothing.
[[nodiscard]] std::optional<DevWorkload> classify_dev_workload(std::string_view name, std::string_view executable_path,
                                                               std::span<const std::string> args);

}  // namespace tembrix::process_meta
