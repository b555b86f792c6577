#include "session/started_programs.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/proc_parse.hpp"

namespace tembrix::session {

namespace fs = std::filesystem;

namespace {

// The kernel keeps a command name of at most this many bytes.
constexpr std::size_t kCommLength = 15;

std::string proc_file(platform::Pid pid, std::string_view name) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(name);
}

std::optional<std::string> read_exe(platform::Pid pid) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(proc_file(pid, "exe"), ec);
    if (ec) return std::nullopt;
    return exe.string();
}

std::optional<EndLook> read_end_look(platform::Pid pid) {
    std::ifstream in(proc_file(pid, "stat"), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_end_look(text);
}

}  // namespace

std::optional<EndLook> parse_end_look(std::string_view stat) {
    const auto fields = platform::proc::parse_stat(stat);
    if (!fields) return std::nullopt;
    return EndLook{.comm = fields->comm, .children_faults = fields->children_minor_faults};
}

std::string started_comm(std::string_view program) {
    const std::size_t slash = program.rfind('/');
    if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
    return std::string(program.substr(0, kCommLength));
}

StartedPrograms::StartedPrograms(platform::Pid root, std::string_view program)
    // The executable is in place once the program has started; its name is set a moment later,
    // which is why the name is not read here but worked out.
    : root_(root), start_exe_(read_exe(root)), own_names_{started_comm(program)} {}

void StartedPrograms::look(bool has_child) {
    if (has_child) seen_ = true;
    const auto exe = read_exe(root_);
    if (!exe) return;
    if (start_exe_ && *exe != *start_exe_) {
        seen_ = true;
        return;
    }
    if (const auto now = read_end_look(root_)) {
        if (std::ranges::find(own_names_, now->comm) == own_names_.end()) own_names_.push_back(now->comm);
    }
}

void StartedPrograms::look_at_end() {
    if (const auto end = read_end_look(root_)) note_end(*end);
}

void StartedPrograms::note_end(const EndLook& end) {
    if (end.children_faults > 0) seen_ = true;
    // Another name than any it had while it ran its first program: it ran another in its place.
    if (std::ranges::find(own_names_, end.comm) == own_names_.end()) seen_ = true;
}

}  // namespace tembrix::session
