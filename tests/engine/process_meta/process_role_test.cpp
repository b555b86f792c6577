#include "process_meta/process_role.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process_meta/tool_names.hpp"

namespace tembrix::process_meta {
namespace {

using Strings = std::vector<std::string>;
using Maybe = std::optional<std::string>;

constexpr std::string_view kChromeRenderer = "Google Chrome Helper (Renderer)";

struct RoleCase {
    std::string what;
    Archetype archetype;
    std::string name;
    Strings args;
    ProcessRole expected;
    std::string expected_label;
    std::string path = {};
};

ProcessRole role(Maybe owner, Maybe helper, Maybe detail_kind, Maybe detail, std::uint8_t attribution,
                 std::uint8_t evidence) {
    return {std::move(owner), std::move(helper), std::move(detail_kind), std::move(detail), attribution, evidence};
}

TEST(ClassifyHelperRole, BrowserAndElectronProcesses) {
    const std::vector<RoleCase> cases{
        {"renderer serving a web origin", Archetype::Browser, std::string(kChromeRenderer),
         {"--type=renderer", "--app=https://mail.example.com/u/0?tab=rm#inbox"},
         role("Chrome", "renderer", "tab", "https://mail.example.com", 0, 2),
         "Chrome \u2192 tab: https://mail.example.com"},
        {"renderer of a file address has no tab", Archetype::Browser, std::string(kChromeRenderer),
         {"--type=renderer", "--app=file:///tmp/x.html"}, role("Chrome", "renderer", std::nullopt, std::nullopt, 0, 2),
         "Chrome \u2192 helper: renderer"},
        {"credentials never reach the origin", Archetype::Browser, "chrome",
         {"--type=renderer", "--app=https://user:s3cret@intra.example.com/"},
         role("Chrome", "renderer", "tab", "https://intra.example.com", 0, 2), "Chrome \u2192 tab: https://intra.example.com"},
        {"gpu process", Archetype::Browser, "chrome", {"--type=gpu-process"}, role("Chrome", "gpu", std::nullopt, std::nullopt, 0, 2),
         "Chrome \u2192 helper: gpu"},
        {"unknown type takes the helper from the name but keeps argument codes", Archetype::Browser,
         "Google Chrome Helper (Plugin)", {"--type=zygote"}, role("Chrome", "plugin", std::nullopt, std::nullopt, 0, 2),
         "Chrome \u2192 helper: plugin"},
        {"electron gpu helper known by name only", Archetype::ElectronShell, "Code Helper (GPU)", {},
         role("Code", "gpu", std::nullopt, std::nullopt, 1, 3), "Code \u2192 helper: gpu"},
        {"nothing known", Archetype::Browser, "Safari", {}, role("Safari", std::nullopt, std::nullopt, std::nullopt, 2, 5),
         "Safari"},
        {"extension host with an id", Archetype::ElectronShell, "Code Helper (Plugin)",
         {"--type=extensionHost", "--extension-id=ms-python.python"},
         role("Code", "extension host", "extension", "ms-python.python", 0, 2), "Code \u2192 extension: ms-python.python"},
        {"extension process without an id", Archetype::Browser, "chrome",
         {"--type=renderer", "--extension-process", "--app=https://x.org"},
         role("Chrome", "renderer", "extension", "unknown", 0, 2), "Chrome \u2192 extension: unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessRole got = classify_helper_role(c.archetype, c.name, c.path, std::nullopt, c.args);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(process_role_label(got, "fallback"), c.expected_label);
    }
    // The owner comes from the bundle identifier first.
    EXPECT_EQ(classify_helper_role(Archetype::Browser, "chrome", "", "com.brave.Browser", Strings{}).owner, "Browser");
}

TEST(ClassifyHelperRole, DeveloperToolsAndOtherArchetypes) {
    const std::vector<RoleCase> cases{
        {"tool with a workload", Archetype::BuildTool, "cargo", {"cargo", "build"},
         role("Cargo", std::nullopt, "cargo task", "cargo build", 0, 2), "Cargo \u2192 cargo task: cargo build"},
        {"tool without a workload", Archetype::BuildTool, "node", {"node", "--inspect"},
         role("Node", std::nullopt, std::nullopt, std::nullopt, 1, 0), "Node"},
        {"an interpreter is known by its script", Archetype::BuildTool, "node", {"node", "server.js"},
         role("server.js \u2014 Node", std::nullopt, std::nullopt, std::nullopt, 0, 2), "server.js \u2014 Node"},
        {"whatever archetype its name gave it", Archetype::GenericApp, "ruby", {"ruby3.1", "worker.rb"},
         role("worker.rb \u2014 Ruby", std::nullopt, std::nullopt, std::nullopt, 0, 2), "worker.rb \u2014 Ruby"},
        {"Docker Desktop component", Archetype::ContainerRuntime, "com.docker.backend", {},
         role("Docker Desktop", std::nullopt, "runtime component", "backend", 1, 0),
         "Docker Desktop \u2192 runtime component: backend"},
        {"wrapped target", Archetype::WrappedDevTarget, "python3", {"python3", "-m", "pytest"},
         role("Python", std::nullopt, "test runner", "pytest", 0, 2), "Python \u2192 test runner: pytest"},
        {"ruff is capitalised", Archetype::BuildTool, "ruff", {"ruff", "check"}, role("Ruff", std::nullopt, "linter", "Ruff", 0, 2),
         "Ruff \u2192 linter: Ruff"},
        {"uv stays as it is", Archetype::BuildTool, "uv", {"uv", "sync"}, role("uv", std::nullopt, std::nullopt, std::nullopt, 1, 0), "uv"},
        {"unrecognised build tool", Archetype::BuildTool, "bash", {"bash", "-c", "make"}, ProcessRole::not_classified(), "fallback"},
        {"other archetype", Archetype::IDE, "cargo", {"cargo", "build"}, ProcessRole::not_classified(), "fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessRole got = classify_helper_role(c.archetype, c.name, c.path, std::nullopt, c.args);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(process_role_label(got, "fallback"), c.expected_label);
    }
}

TEST(DevToolLabel, EveryRecognisedToolHasItsOwnLabel) {
    // A tool missing from the label tables would show as "Container runtime".
    for (const auto tool : kDetectableDevToolNames) {
        EXPECT_NE(dev_tool_label(tool, Archetype::ContainerRuntime), "Container runtime") << tool;
    }
    for (const auto& mapped : kDockerDesktopToolNames) {
        EXPECT_EQ(dev_tool_label(mapped.tool, Archetype::ContainerRuntime), "Docker Desktop");
    }
    EXPECT_EQ(dev_tool_label("tsserver", Archetype::BuildTool), "TypeScript server");
    EXPECT_EQ(dev_tool_label("mvnw", Archetype::BuildTool), "Maven");
    EXPECT_EQ(dev_tool_label("containerd", Archetype::ContainerRuntime), "containerd");
    EXPECT_EQ(dev_tool_label("weird", Archetype::ContainerRuntime), "Container runtime");
    EXPECT_EQ(dev_tool_label("weird", Archetype::BuildTool), "Weird");
    EXPECT_EQ(dev_tool_label("", Archetype::BuildTool), "");
}

TEST(ExtensionIdFromArgs, ReadsFlagsSchemeAndFolders) {
    struct Case {
        Strings args;
        Maybe expected;
    };
    const std::vector<Case> cases{
        {{"--extension-id=abc"}, "abc"},
        {{"--extensionId= def "}, "def"},
        {{"--extension-id=  ", "--extension-id=abc"}, std::nullopt},  // a blank id ends the search
        {{"--extensionId=", "chrome-extension://zzz/"}, std::nullopt},
        {{"--x=chrome-extension://abcdef/bg.html"}, "abcdef"},
        {{"chrome-extension://a&b=c"}, "a"},
        {{"/h/.vscode/Extensions/ms-python.python-2024.2.1/out/x.js"}, "ms-python.python"},
        {{"/h/.vscode/extensions/my-ext-beta/x"}, "my-ext-beta"},  // letter after the last '-': kept
        {{"C:\\u\\x/extensions/\\\\tool-9\\main.js"}, "tool"},
        {{"chrome-extension:///", "/extensions/"}, std::nullopt},
        {{"--type=renderer"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
        EXPECT_EQ(extension_id_from_args(c.args), c.expected);
    }
}

TEST(OriginFromArgs, OnlyHttpAndHttpsHosts) {
    struct Case {
        Strings args;
        Maybe expected;
    };
    const std::vector<Case> cases{
        {{"--app=https://example.com/path?q=1"}, "https://example.com"},
        {{"--origin=http://localhost:3000#x"}, "http://localhost:3000"},
        {{"https://a.org?x"}, "https://a.org"},
        {{"--app=file:///x", "ftp://h", "HTTPS://upper.case"}, std::nullopt},
        {{"://x", "https:///path", "http://ok.dev"}, "http://ok.dev"},
        {{"--foo=https://x.org"}, std::nullopt},
        {{"https://user@", "https://@/"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(origin_from_args(c.args), c.expected);
    }
}

TEST(ProcessTypeArg, FirstTypeArgumentEvenWhenEmpty) {
    EXPECT_EQ(process_type_arg(Strings{"x", "--type=", "--type=renderer"}), "");
    EXPECT_EQ(process_type_arg(Strings{"--types=gpu"}), std::nullopt);
}

TEST(ProcessRoleLabel, FallsThroughDetailHelperOwnerAndFallback) {
    struct Case {
        ProcessRole role;
        std::string expected;
    };
    const std::vector<Case> cases{
        {role(std::nullopt, "gpu", "tab", "https://x", 0, 2), "Fallback"},
        {role("", "gpu", "tab", "https://x", 0, 2), "Fallback"},
        {role("Chrome", "renderer", "tab", "", 0, 2), "Chrome \u2192 helper: renderer"},
        {role("Chrome", "renderer", "", "x", 0, 2), "Chrome \u2192 helper: renderer"},
        {role("Chrome", "", std::nullopt, std::nullopt, 0, 2), "Chrome"},
        {role("Chrome", std::nullopt, "tab", "https://x", 0, 2), "Chrome \u2192 tab: https://x"},
    };
    for (const auto& c : cases) EXPECT_EQ(process_role_label(c.role, "Fallback"), c.expected);
}

TEST(RoleRank, ComparesAttributionThenDetailHelperEvidenceAndFootprint) {
    const auto rank_of = [](Archetype archetype, std::string name, Strings args, std::uint64_t footprint) {
        ProcessSample sample;
        sample.name = std::move(name);
        sample.args = std::move(args);
        sample.footprint_bytes = footprint;
        return classify_process_role(archetype, sample);
    };
    struct Case {
        std::string what;
        RoleRank better;
        RoleRank worse;
    };
    const std::vector<Case> cases{
        {"arguments beat a name", rank_of(Archetype::Browser, "chrome", {"--type=utility"}, 1),
         rank_of(Archetype::Browser, "Chrome Helper (Renderer)", {}, 1 << 30)},
        {"a name beats nothing", rank_of(Archetype::Browser, "Chrome Helper", {}, 1),
         rank_of(Archetype::Browser, "chrome", {}, 1 << 30)},
        {"nothing known beats not classified", rank_of(Archetype::Browser, "chrome", {}, 1),
         rank_of(Archetype::GenericApp, "chrome", {}, 1 << 30)},
        {"a detail beats a helper", rank_of(Archetype::Browser, "chrome", {"--type=renderer", "--app=https://a.b"}, 1),
         rank_of(Archetype::Browser, "chrome", {"--type=renderer"}, 1 << 30)},
        {"a helper beats none", rank_of(Archetype::Browser, "chrome", {"--type=utility"}, 1),
         rank_of(Archetype::Browser, "chrome", {"--type=zygote"}, 1 << 30)},
        {"tool with workload beats tool without",
         rank_of(Archetype::BuildTool, "cargo", {"cargo", "build"}, 1), rank_of(Archetype::BuildTool, "node", {"node"}, 1 << 30)},
        {"footprint decides among equals", rank_of(Archetype::Browser, "chrome", {"--type=gpu-process"}, 2),
         rank_of(Archetype::Browser, "chrome", {"--type=utility"}, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GT(c.better, c.worse);
        EXPECT_LT(c.worse, c.better);
    }
    // The role itself does not take part: a full tie is equal.
    RoleRank a = rank_of(Archetype::Browser, "chrome", {"--type=gpu-process"}, 5);
    RoleRank b = rank_of(Archetype::Browser, "edge", {"--type=utility"}, 5);
    EXPECT_NE(a.role, b.role);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tembrix::process_meta
