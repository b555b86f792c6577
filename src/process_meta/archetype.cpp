/*
 * Sorts a process into an archetype by testing its lower-cased name, path and bundle identifier
 * against rows of needles, where the first row that matches decides. The identifier is found
 * separately: the path is cut at the app bundle, the bundle's Info.plist is read and searched, and
 * a name made from the bundle's directory stands in when that gives nothing. The caller passes the
 * identifier on to the classification, which does no file access itself. Nothing is kept between
 * calls.
 */
#include "process_meta/archetype.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include <fmt/format.h>

#include "common/bundle_layout.hpp"
#include "common/text.hpp"
#include "platform/unique_fd.hpp"
#include "process_meta/instance_label.hpp"
#include "process_meta/tool_names.hpp"

namespace tembrix::process_meta {

namespace {

// The property list is searched as text, not parsed, so the key and the string tags have to appear
// exactly like this, without attributes or inner spaces.
constexpr std::string_view kIdentifierKey = "<key>CFBundleIdentifier</key>";
constexpr std::string_view kStringOpen = "<string>";
constexpr std::string_view kStringClose = "</string>";

// Full Unicode lower-casing, without the trip through ICU for the plain-ASCII texts that
// nearly every process name and path is (for those the two agree).
std::string lower_full(std::string_view s) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for ASCII.
    const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? text::to_lower_ascii(s) : text::to_lower_unicode(s);
}

template <std::size_t N>
using Needles = std::array<std::string_view, N>;

// Needles of the archetype rows, in row order.
constexpr Needles<3> kContainerNames{"docker", "containerd", "podman"};
constexpr Needles<4> kVmNames{"qemu", "virtualbox", "utm", "vmware"};
constexpr Needles<5> kDatabaseNames{"postgres", "mysqld", "mongod", "redis-server", "sqlite3"};
constexpr Needles<8> kBrowserNames{"safari", "chrome", "firefox", "brave", "edge", "opera", "chromium", "webkit"};
constexpr Needles<4> kBrowserBundleNeedles{"safari", "chrome", "firefox", "browser"};
constexpr Needles<5> kElectronNames{"electron", "electron helper", "slack", "discord", "teams"};
constexpr Needles<10> kIdeNames{"intellij",       "clion",    "rustrover", "goland",  "pycharm",
                                "android studio", "webstorm", "rider",     "appcode", "datagrip"};
constexpr Needles<2> kIdeBundleNeedles{"jetbrains", "xcode"};
constexpr Needles<10> kEditorNames{"vim",          "nvim",         "neovim",   "emacs",  "nano",
                                   "sublime text", "sublime_text", "textedit", "bbedit", "coteditor"};
constexpr Needles<8> kTerminalNames{"terminal", "iterm", "iterm2", "alacritty", "kitty", "wezterm", "tmux", "ghostty"};
constexpr Needles<2> kTerminalBundleNeedles{"terminal", "iterm"};
constexpr Needles<2> kGameBundleNeedles{"game", "steam"};
constexpr Needles<5> kDaemonNames{"launchd", "mds", "mds_stores", "mdworker", "cfprefsd"};
constexpr Needles<2> kDaemonPathNeedles{"/agents/", "/daemons/"};

// Turns an array of any length into a span, so that one search function serves all the rows.
template <std::size_t N>
bool any_in(std::string_view text, const Needles<N>& needles) {
    return contains_any_name(text, std::span<const std::string_view>(needles));
}

// The file stem of a path's last component: the part before its last '.', except that a name
// whose only '.' is its first byte, and "..", stay whole.
std::string_view file_stem(std::string_view component) {
    // Without this, the last '.' of ".." would be found at index 1 and the stem would be ".".
    if (component == "..") return component;
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return component;
    return component.substr(0, dot);
}

// The bytes of a regular file. Anything else (a FIFO or a device planted where a bundle's
// Info.plist belongs) is not read, so a sampling pass can never block on it.
std::optional<std::string> read_regular_file(const std::string& path) {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer, which the type check
    // below would come too late to prevent. O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    // The type is asked of the open descriptor, not of the path, so the file checked is the file
    // read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // One read may return less than the buffer holds, so pieces are added until a read gives
        // 0. An interrupted read is simply tried again.
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            // What was read before the error is thrown away; a caller gets the whole file or
            // nothing.
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::string> plist_bundle_identifier(std::string_view plist_text) {
    const std::size_t key = plist_text.find(kIdentifierKey);
    if (key == std::string_view::npos) return std::nullopt;
    // Each search starts where the previous match ended, so strings that stand before the key are
    // never taken for its value.
    const std::size_t open = plist_text.find(kStringOpen, key + kIdentifierKey.size());
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t value_start = open + kStringOpen.size();
    const std::size_t close = plist_text.find(kStringClose, value_start);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = text::trim_unicode(plist_text.substr(value_start, close - value_start));
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> local_bundle_identifier(std::string_view bundle_dir) {
    // For "/Applications/My Tool.app" the component is "My Tool.app", the stem "My Tool", the slug
    // "my-tool" and the result "app.local.my-tool".
    const std::size_t slash = bundle_dir.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? bundle_dir : bundle_dir.substr(slash + 1);
    const std::string_view stem = file_stem(component);
    // Checked before the lower-casing, which handles non-ASCII text as Unicode; a name that is not
    // UTF-8 gets no identifier.
    if (!text::is_valid_utf8(stem)) return std::nullopt;
    std::string slug = lower_full(stem);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    return fmt::format("app.local.{}", slug);
}

std::optional<std::string> bundle_identifier_for_path(std::string_view executable_path) {
    // In "/Applications/Foo.app/Contents/MacOS/foo" the marker is at 17, and the 4 bytes of ".app"
    // after it make the bundle directory "/Applications/Foo.app".
    const std::size_t marker = executable_path.find(kAppBundleMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    // Up to and including ".app": a helper app nested inside another app's bundle therefore
    // reads the outer app's Info.plist.
    const std::string_view bundle_dir = executable_path.substr(0, marker + 4);
    const auto plist = read_regular_file(fmt::format("{}/Contents/Info.plist", bundle_dir));
    // A list that cannot be read, is not UTF-8 or holds no identifier leads to the name made from
    // the directory, so one damaged file does not leave the app without an identifier.
    if (plist && text::is_valid_utf8(*plist)) {
        if (auto id = plist_bundle_identifier(*plist)) return id;
    }
    return local_bundle_identifier(bundle_dir);
}

Archetype classify_sampled_archetype(std::string_view raw_name, std::string_view executable_path,
                                     const std::optional<std::string>& bundle_id) {
    // All three texts are lower-cased once here because the needles are written in lower case. A
    // missing identifier becomes an empty text, which contains none of them.
    const std::string name = lower_full(raw_name);
    const std::string path = lower_full(executable_path);
    const std::string bundle = bundle_id ? lower_full(*bundle_id) : std::string();

    // The order of the rows is part of the result. "mysqld" under "/usr/sbin/" also fits the
    // daemon rule further down, but the database row takes it first; moving a row can change the
    // archetype of names that fit two.
    if (any_in(name, kContainerNames)) return Archetype::ContainerRuntime;
    if (any_in(name, kVmNames)) return Archetype::VM;
    if (any_in(name, kDatabaseNames)) return Archetype::Database;
    // "arc" is compared whole or as a first word, since as a substring it would also be found in
    // "search".
    if (any_in(name, kBrowserNames) || name == "arc" || name.starts_with("arc ")) return Archetype::Browser;
    if (any_in(bundle, kBrowserBundleNeedles)) return Archetype::Browser;
    // "xcode helper" contains "code helper", so names with "xcode" are kept out of this row.
    if (any_in(name, kElectronNames) || (text::contains(name, "code helper") && !text::contains(name, "xcode"))) {
        return Archetype::ElectronShell;
    }
    if (any_in(name, kIdeNames)) return Archetype::IDE;
    // Whole names are compared here, so that "xcodebuild" can go on to the build tools unless its
    // bundle identifier already marks it as an IDE.
    if (name == "xcode" || name == "xcode-beta" || any_in(bundle, kIdeBundleNeedles)) return Archetype::IDE;
    if (any_in(name, kEditorNames) || text::contains(bundle, "sublimetext")) return Archetype::Editor;
    if (any_in(name, kTerminalNames) || any_in(bundle, kTerminalBundleNeedles)) return Archetype::Terminal;
    if (any_in(name, kSamplerBuildToolNeedles)) return Archetype::BuildTool;
    // "go" is too short to be a needle and would be found in "mongo", so it has to be the whole
    // name.
    if (name == "gopls" || name == "go") return Archetype::BuildTool;
    {
        // The process name can differ from the file it runs, so the base name of the executable
        // gets the same test.
        const std::string base = text::to_lower_ascii(normalize_basename(executable_path));
        if (base == "gopls" || base == "go") return Archetype::BuildTool;
    }
    if (text::contains(name, "steam") || any_in(bundle, kGameBundleNeedles)) return Archetype::Game;
    // Takes "sshd" from "/usr/sbin/sshd": it ends in 'd', has at least 3 bytes and no space, and
    // its path contains "/usr/". Coming after the build tools, it does not see names such as
    // "buildd", which contain "ld".
    if (name.ends_with('d') && name.size() >= 3 && !has_space(name) && text::contains(path, "/usr/")) {
        return Archetype::BackgroundDaemon;
    }
    if (any_in(name, kDaemonNames) || any_in(path, kDaemonPathNeedles)) return Archetype::BackgroundDaemon;
    return Archetype::GenericApp;
}

}  // namespace tembrix::process_meta
