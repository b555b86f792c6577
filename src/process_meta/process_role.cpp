/*
 * Works out what a process does within its group, measures how telling that answer is, and renders
 * it as a label. A script run by an interpreter is settled first; otherwise the archetype picks
 * the developer tool path or the browser path, and the remaining archetypes stay unclassified.
 * Both paths fill one ProcessRole with an owner, an optional helper and detail, and a pair of
 * codes that say what the answer rests on. The codes are then turned into ranks where larger is
 * better, so that roles can be compared. No state is kept between calls.
 */
#include "process_meta/process_role.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "process_meta/dev_workload.hpp"
#include "process_meta/interpreter_script.hpp"
#include "process_meta/name_text.hpp"
#include "process_meta/tool_names.hpp"

namespace tembrix::process_meta {

namespace {

using detail::trim;

// Attribution and evidence codes of a role.
struct Codes {
    // Smaller is more telling: classify_process_role turns code 0 into rank 3 and code 3 into rank
    // 0.
    std::uint8_t attribution;
    // Not in order of strength; evidence_rank holds the order.
    std::uint8_t evidence;
};
// The strongest pair: it becomes attribution rank 3 and evidence rank 4. The three pairs below
// become 2 and 2, 2 and 1, and 1 and 0.
constexpr Codes kFromArguments{0, 2};
constexpr Codes kToolWithoutWorkload{1, 0};
constexpr Codes kHelperFromName{1, 3};
constexpr Codes kNothingFromName{2, 5};

// Labels that are the tool name as it is.
constexpr std::array<std::string_view, 23> kVerbatimToolLabels{
    "uv",      "npx",     "npm",     "gcc",    "g++",       "bunx",       "pnpm",       "mypy",
    "rustc",   "clang",   "gopls",   "javac",  "ccache",    "simctl",     "pytest",     "esbuild",
    "webpack", "sccache", "clang++", "vite-node", "xcodebuild", "containerd", "rust-analyzer"};

// Labels that are the tool name with its first letter upper-cased.
constexpr std::array<std::string_view, 23> kCapitalisedToolLabels{
    "go",     "node",    "vite",   "deno",    "yarn",     "ruff",     "java",      "bun",
    "cargo",  "vitest",  "rollup", "parcel",  "python",   "gradle",   "docker",    "podman",
    "jupyter", "uvicorn", "prettier", "corepack", "gunicorn", "simulator", "playwright"};

// A label spelled out in full, which lets several tools share one: "mvn" and "mvnw" both read
// "Maven".
struct NamedLabel {
    std::string_view tool;
    std::string_view label;
};
constexpr std::array<NamedLabel, 26> kNamedToolLabels{{
    {"tsx", "TSX"},
    {"tsc", "TypeScript compiler"},
    {"tsserver", "TypeScript server"},
    {"next", "Next.js"},
    {"turbo", "Turborepo"},
    {"eslint", "ESLint"},
    {"mvn", "Maven"},
    {"mvnw", "Maven"},
    {"gradlew", "Gradle"},
    {"python3", "Python"},
    {"swift", "SwiftPM"},
    {"swift-build", "SwiftPM"},
    {"swiftc", "Swift compiler"},
    {"swift-frontend", "Swift compiler"},
    {"sourcekit-lsp", "SourceKit"},
    {"sourcekitservice", "SourceKit"},
    {"coresimulatorservice", "Simulator"},
    {"pyright", "Pyright"},
    {"basedpyright", "Pyright"},
    {"fastapi", "FastAPI"},
    {"ipykernel", "Jupyter"},
    {"jupyter-lab", "Jupyter"},
    {"jupyter-notebook", "Jupyter"},
    {"docker-desktop-backend", "Docker Desktop"},
    {"docker-desktop-hyperkit", "Docker Desktop"},
    {"docker-desktop-virtualization", "Docker Desktop"},
}};

constexpr std::array<std::string_view, 3> kDockerDesktopComponents{"docker-desktop-backend", "docker-desktop-hyperkit",
                                                                   "docker-desktop-virtualization"};

// Changes the first byte only when it is an ASCII lower-case letter, so a name that starts with a
// digit or a UTF-8 sequence stays intact.
std::string capitalise_ascii(std::string_view s) {
    std::string out(s);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::ranges::find(list, s) != list.end();
}

// The helper role named by a "--type=" value.
std::optional<std::string_view> helper_from_type(std::string_view type) {
    // The match is exact and case-sensitive. An empty or unlisted type gives nothing, and
    // browser_role then tries the process name.
    if (type == "renderer") return "renderer";
    if (type == "gpu-process") return "gpu";
    if (type == "ppapi" || type == "plugin") return "plugin";
    if (type == "utility") return "utility";
    if (type == "extension" || type == "extensionHost" || type == "extension-host") return "extension host";
    return std::nullopt;
}

// The helper role told by a process name (already lower-cased); first match wins.
std::optional<std::string_view> helper_from_name(std::string_view lower_name) {
    // The plain "helper" test has to stay last: "app helper (gpu)" contains it too and would
    // otherwise come out as "generic".
    if (text::contains(lower_name, "helper (renderer)")) return "renderer";
    if (text::contains(lower_name, "helper (gpu)")) return "gpu";
    if (text::contains(lower_name, "helper (plugin)")) return "plugin";
    if (text::contains(lower_name, "extension host")) return "extension host";
    if (text::contains(lower_name, "helper")) return "generic";
    return std::nullopt;
}

bool present_and_not_blank(const std::optional<std::string>& s) { return s && !trim(*s).empty(); }

// Puts the evidence codes in order of strength: 2 is best, then 4, then 0 and 1 as equals, then 3.
// Code 5 and unknown codes rank lowest.
std::uint8_t evidence_rank(std::uint8_t evidence_code) {
    switch (evidence_code) {
        case 0:
        case 1: return 2;
        case 2: return 4;
        case 3: return 1;
        case 4: return 3;
        default: return 0;
    }
}

void set_codes(ProcessRole& role, Codes codes) {
    role.attribution_code = codes.attribution;
    role.evidence_code = codes.evidence;
}

// Names the tool first and its workload second. Without a detected tool the role is unclassified,
// even if the arguments would tell a workload. A workload adds the detail and raises the codes to
// those of arguments.
ProcessRole dev_tool_role(Archetype archetype, std::string_view name, std::string_view executable_path,
                          std::span<const std::string> args) {
    const auto tool = detect_dev_tool(name, executable_path, args);
    if (!tool) return ProcessRole::not_classified();
    ProcessRole role;
    role.owner = dev_tool_label(*tool, archetype);
    const auto workload = classify_dev_workload(name, executable_path, args);
    if (workload) {
        role.detail_kind = workload->kind;
        role.detail = workload->label;
    }
    // Docker Desktop's components always name a fixed workload, which tells nothing extra.
    set_codes(role, workload && !listed(kDockerDesktopComponents, *tool) ? kFromArguments : kToolWithoutWorkload);
    return role;
}

ProcessRole browser_role(Archetype archetype, std::string_view name, std::string_view executable_path,
                         const std::optional<std::string>& bundle_id, std::span<const std::string> args) {
    ProcessRole role;
    role.owner = app_display_name(archetype, name, bundle_id, executable_path);
    const auto type = process_type_arg(args);
    auto helper = type ? helper_from_type(*type) : std::nullopt;
    // Reached both without a "--type=" argument and with one that helper_from_type does not know.
    // In the second case the codes below still count as told by arguments.
    if (!helper) helper = helper_from_name(text::to_lower_unicode(name));
    if (helper) role.helper = std::string(*helper);

    const bool extension_flag = std::ranges::any_of(args, [](const std::string& a) {
        return a == "--extensionProcess" || a == "--extension-process" || a.starts_with("--extension-process=");
    });
    // Extension evidence is tested before the process type, so a "--type=renderer" process that
    // names an extension shows the extension and not a tab. Its helper stays "renderer".
    if (auto ext = extension_id_from_args(args)) {
        role.detail_kind = "extension";
        role.detail = std::move(*ext);
        set_codes(role, kFromArguments);
    } else if (extension_flag) {
        role.detail_kind = "extension";
        role.detail = "unknown";
        set_codes(role, kFromArguments);
    } else if (type) {
        // Only a renderer serves a tab. When its arguments name no origin, kind and detail both
        // stay unset and the label falls back to the helper.
        if (*type == "renderer") {
            auto tab = tab_detail(origin_from_args(args));
            role.detail_kind = std::move(tab.kind);
            role.detail = std::move(tab.detail);
        }
        set_codes(role, kFromArguments);
    } else {
        set_codes(role, helper ? kHelperFromName : kNothingFromName);
    }
    return role;
}

// The first non-empty segment of `s`, segments ending at '/' or '\'.
std::string_view first_segment(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Without a further separator the end is clamped to the size, so the last segment is
        // returned too. Leading separators give empty segments, which are skipped: "//abc/1.0"
        // gives "abc".
        const std::size_t end = std::min(s.find_first_of("/\\", pos), s.size());
        if (end > pos) return s.substr(pos, end - pos);
        pos = end + 1;
    }
    return {};
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The first field that differs decides, so memory footprint only breaks ties: a role of
// attribution rank 3 beats one of rank 2 however much larger the other process is.
std::strong_ordering RoleRank::operator<=>(const RoleRank& other) const {
    if (auto c = attribution_rank <=> other.attribution_rank; c != 0) return c;
    if (auto c = has_detail <=> other.has_detail; c != 0) return c;
    if (auto c = has_helper <=> other.has_helper; c != 0) return c;
    if (auto c = evidence_rank <=> other.evidence_rank; c != 0) return c;
    return footprint_bytes <=> other.footprint_bytes;
}

// The tables are searched before the archetype counts, so "docker" reads "Docker" even for a
// container runtime. An unlisted container tool gets the general label, and other unlisted names
// are capitalised.
std::string dev_tool_label(std::string_view tool, Archetype archetype) {
    if (listed(kVerbatimToolLabels, tool)) return std::string(tool);
    if (listed(kCapitalisedToolLabels, tool)) return capitalise_ascii(tool);
    for (const auto& entry : kNamedToolLabels) {
        if (entry.tool == tool) return std::string(entry.label);
    }
    if (archetype == Archetype::ContainerRuntime) return "Container runtime";
    return capitalise_ascii(tool);
}

ProcessRole classify_helper_role(Archetype archetype, std::string_view name, std::string_view executable_path,
                                 const std::optional<std::string>& bundle_id, std::span<const std::string> args) {
    // An interpreter is known by the script it runs ("leaker.py — Python"), whatever archetype
    // its name gave it; its arguments tell that much.
    if (const auto script = keyed_script(name, executable_path, args, std::nullopt)) {
        // No working directory is passed above because the label shows only the script's own name,
        // which a relative path already ends in.
        ProcessRole role;
        role.owner = script_display_name(*script);
        set_codes(role, kFromArguments);
        return role;
    }
    switch (archetype) {
        case Archetype::BuildTool:
        case Archetype::ContainerRuntime:
        case Archetype::WrappedDevTarget: return dev_tool_role(archetype, name, executable_path, args);
        case Archetype::Browser:
        case Archetype::ElectronShell: return browser_role(archetype, name, executable_path, bundle_id, args);
        default: return ProcessRole::not_classified();
    }
}

RoleRank classify_process_role(Archetype archetype, const ProcessSample& sample) {
    RoleRank rank;
    rank.role = classify_helper_role(archetype, sample.name, sample.executable_path, sample.bundle_id, sample.args);
    // Codes above 3 are caught before the subtraction: 3 - 4 cast to an unsigned byte would be
    // 255, the best rank of all.
    rank.attribution_rank = rank.role.attribution_code <= 3 ? static_cast<std::uint8_t>(3 - rank.role.attribution_code) : 0;
    rank.has_detail = present_and_not_blank(rank.role.detail);
    rank.has_helper = present_and_not_blank(rank.role.helper);
    rank.evidence_rank = evidence_rank(rank.role.evidence_code);
    rank.footprint_bytes = sample.footprint_bytes;
    return rank;
}

std::string process_role_label(const ProcessRole& role, std::string_view fallback_name) {
    if (!role.owner || role.owner->empty()) return std::string(fallback_name);
    if (role.detail_kind && !role.detail_kind->empty() && role.detail && !role.detail->empty()) {
        return *role.owner + " \u2192 " + *role.detail_kind + ": " + *role.detail;
    }
    if (role.helper && !role.helper->empty()) return *role.owner + " \u2192 helper: " + *role.helper;
    return *role.owner;
}

std::optional<std::string> process_type_arg(std::span<const std::string> args) {
    constexpr std::string_view kType = "--type=";
    for (const auto& arg : args) {
        // A bare "--type=" yields an empty string, not nothing, so browser_role still treats the
        // type as given.
        if (arg.starts_with(kType)) return arg.substr(kType.size());
    }
    return std::nullopt;
}

std::optional<std::string> extension_id_from_args(std::span<const std::string> args) {
    constexpr std::string_view kDashed = "--extension-id=";
    constexpr std::string_view kCamel = "--extensionId=";
    constexpr std::string_view kScheme = "chrome-extension://";
    constexpr std::string_view kFolder = "/extensions/";
    // The first argument that yields an id wins. Within one argument the explicit options come
    // first, then the URL, then the folder path.
    for (const std::string_view arg : args) {
        const bool dashed = arg.starts_with(kDashed);
        if (dashed || arg.starts_with(kCamel)) {
            // An explicit but blank id settles it: there is none.
            const std::string_view id = trim(arg.substr(dashed ? kDashed.size() : kCamel.size()));
            if (id.empty()) return std::nullopt;
            return std::string(id);
        }
        if (const std::size_t at = arg.find(kScheme); at != std::string_view::npos) {
            const std::string_view rest = arg.substr(at + kScheme.size());
            const std::string_view id = trim(rest.substr(0, std::min(rest.find_first_of("/?#&="), rest.size())));
            if (!id.empty()) return std::string(id);
        }
        // Lower-cased only to find the folder in any ASCII case. ASCII lowering keeps byte
        // offsets, so the segment can be cut from the original argument with its case intact.
        const std::string lower = text::to_lower_ascii(arg);
        if (const std::size_t at = lower.find(kFolder); at != std::string::npos) {
            std::string_view segment = first_segment(arg.substr(at + kFolder.size()));
            // Unpacked extension folders carry a version suffix ("name-1.2.3").
            if (const std::size_t dash = segment.rfind('-');
                dash != std::string_view::npos && dash + 1 < segment.size() && is_ascii_digit(segment[dash + 1])) {
                // Only a last dash followed by a digit starts a version: "my-tool-2.1" becomes
                // "my-tool", while "my-tool" stays whole.
                segment = segment.substr(0, dash);
            }
            segment = trim(segment);
            if (!segment.empty()) return std::string(segment);
        }
    }
    return std::nullopt;
}

std::optional<std::string> origin_from_args(std::span<const std::string> args) {
    for (std::string_view arg : args) {
        // The prefix has to go, or the scheme would read as "--app=https". URLs behind other
        // options are skipped by the scheme test for that reason.
        if (arg.starts_with("--app=")) arg.remove_prefix(6);
        else if (arg.starts_with("--origin=")) arg.remove_prefix(9);
        const std::size_t sep = arg.find("://");
        if (sep == std::string_view::npos || sep == 0) continue;
        const std::string_view scheme = arg.substr(0, sep);
        if (scheme != "http" && scheme != "https") continue;
        const std::string_view rest = arg.substr(sep + 3);
        std::string_view host = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
        // An origin has no user information: "user:token@" would otherwise be shown in labels
        // and stored in group keys.
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
        if (!host.empty()) return std::string(scheme) + "://" + std::string(host);
    }
    return std::nullopt;
}

// Sets kind and detail together or not at all, as process_role_label needs both to show a detail.
RoleDetail tab_detail(const std::optional<std::string>& origin) {
    if (!origin) return {};
    return {"tab", *origin};
}

}  // namespace tembrix::process_meta
