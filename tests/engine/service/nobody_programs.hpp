// Real programs and a real engine run as uid 65534 (nobody), so that the engine sees these
// programs alone and no other program of the machine takes part: the Python scripts they run,
// the files and folders they share, the engine itself and its reply lines.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"

namespace tembrix::service::nobody {

inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kNobody = "65534";

// Grows by `step` KiB every 100 ms from 24 MiB, barely using the CPU.
inline std::string leaking_script(int step_kib) {
    return "import time\nheld = [b'x' * (24 << 20)]\nwhile True:\n    held.append(b'x' * (" + std::to_string(step_kib) +
           " << 10))\n    time.sleep(0.1)\n";
}

// Holds 40 MiB (above the footprint floor) and waits.
inline constexpr std::string_view kSteadyScript = R"py(import time
held = b"x" * (40 << 20)
while True:
    time.sleep(1)
)py";

// A file every user can read.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    namespace fs = std::filesystem;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
}

inline void open_to_everyone(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
}

// `command` under setpriv as nobody, with HOME and its XDG places at `home`, started in `dir`
// when one is given. A test whose engine must not see the programs of other tests running at
// the same time gives a uid of its own instead.
inline platform::SpawnOptions as_nobody(std::vector<std::string> command, const std::filesystem::path& home,
                                        const std::optional<std::filesystem::path>& dir = std::nullopt,
                                         std::string_view uid = kNobody) {
    platform::SpawnOptions options;
    options.program = "setpriv";
    options.args = {"--reuid=" + std::string(uid), "--regid=" + std::string(uid), "--clear-groups"};
    options.args.insert(options.args.end(), command.begin(), command.end());
    options.extra_env = {{"HOME", home.string()},
                         {"XDG_DATA_HOME", (home / ".local/share").string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"NO_COLOR", "1"}};
    if (dir) options.working_dir = *dir;
    return options;
}

// `tembrix ui-backend` as nobody (or `uid`), started in `dir`, taking its requests on standard
// input, with `env` added to its environment. The engine watches its own process too, and a
// sanitizer build keeps freed memory in quarantine, which grows the engine like a leak of its
// own; that quarantine is kept small so the engine's growth stays modest.
inline Result<platform::Child> spawn_engine(const std::filesystem::path& home, const std::filesystem::path& dir,
                                            std::string_view uid = kNobody,
                                            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto options = as_nobody({TEMBRIX_ENGINE_BIN, "ui-backend"}, home, dir, uid);
    options.extra_env.insert(options.extra_env.end(), env.begin(), env.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.extra_env.emplace_back(
        "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
    options.input = platform::InputMode::Pipe;
    return platform::spawn(options);
}

// Ends a child with SIGKILL and reaps it when the test ends.
struct Reaped {
    std::optional<platform::Child> child;
    ~Reaped() {
        if (child) {
            (void)child->kill(SIGKILL);
            (void)child->drain();
            (void)child->wait();
        }
    }
};

// The next line of the engine's output, waiting on the output itself up to `bound`.
inline std::optional<std::string> read_line(platform::Child& engine, std::size_t& consumed,
                                            std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::string& out = engine.stdout_data();
        if (const auto newline = out.find('\n', consumed); newline != std::string::npos) {
            std::string line = out.substr(consumed, newline - consumed);
            consumed = newline + 1;
            return line;
        }
        if (!engine.output_open() || std::chrono::steady_clock::now() >= end) return std::nullopt;
        (void)engine.pump(std::chrono::milliseconds(50));
    }
}

// Sends one request line to the engine and reads its reply, waiting up to two minutes for it;
// nothing when the engine took no input or gave no line.
inline std::optional<nlohmann::json> ask(platform::Child& engine, std::size_t& consumed, const nlohmann::json& line) {
    if (!engine.write_input(line.dump() + "\n")) return std::nullopt;
    const auto reply = read_line(engine, consumed, std::chrono::seconds(120));
    if (!reply) return std::nullopt;
    return nlohmann::json::parse(*reply);
}

// The snapshot's row of the family `key`, if it has one.
inline const nlohmann::json* row_of(const nlohmann::json& snapshot, const std::string& key) {
    for (const nlohmann::json& row : snapshot.at("rows")) {
        if (row.at("key") == key) return &row;
    }
    return nullptr;
}

// Whether the row's verdict makes its family a suspect (anything above watch).
inline bool is_suspect(const nlohmann::json* row) {
    if (row == nullptr) return false;
    const std::string verdict = row->at("verdict");
    return verdict != "watch" && verdict != "normal";
}

// The pids a script of the test wrote to `log`, one a line, in the order it ran.
inline std::vector<int> logged_pids(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::vector<int> out;
    for (int pid = 0; in >> pid;) out.push_back(pid);
    return out;
}

// Ends every process whose command line names a file under `dir`: a program the engine started
// again is the engine's child, not the test's, and would outlive both.
inline void kill_programs_under(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = tembrix::testing::read_text(entry.path() / "cmdline");
        if (cmdline.find(dir.string() + "/") != std::string::npos) (void)::kill(std::stoi(name), SIGKILL);
    }
}

}  // namespace tembrix::service::nobody
