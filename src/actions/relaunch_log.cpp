#include "actions/relaunch_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "actions/relaunch.hpp"
#include "common/clock.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/writer_hold.hpp"
#include "session/capped_output.hpp"
#include "session/wrapped_run.hpp"

extern char** environ;

namespace tembrix::actions {

namespace {

constexpr std::string_view kSeparator = "--";
constexpr std::size_t kTailBytes = 64 * 1024;
constexpr std::size_t kLastLineChars = 200;
constexpr auto kLockPoll = std::chrono::milliseconds(20);
// Relaunches started in one millisecond take "-2", "-3" ... after the name; this many at most.
constexpr int kSameMillisecondNames = 1000;
constexpr int kCannotStart = 127;
constexpr std::string_view kOwnLinePrefix = "[tembrix]";

// At most `max_chars` characters of valid UTF-8 text; one that is longer ends in an ellipsis.
std::string first_chars(const std::string& text, std::size_t max_chars) {
    std::size_t pos = 0;
    std::size_t cut = 0;
    for (std::size_t chars = 0; pos < text.size(); ++chars) {
        if (chars == max_chars) return text.substr(0, cut) + "\u2026";
        if (chars + 1 == max_chars) cut = pos;
        char32_t c = 0;
        pos += text::decode_utf8(text, pos, c);
    }
    return text;
}

// The hop is taken before main, by whatever program carries the restart's executor (the engine,
// or a test that runs it in its own process): nothing of the program's own start-up (the
// engine's signal dispositions and raised file limit) may reach the person's program.
[[gnu::constructor]] void take_the_hop_before_main() {
    const platform::UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    std::vector<std::string> args;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    const auto words = logged_relaunch_words(static_cast<int>(argv.size()), argv.data());
    if (!words) return;
    const int status = run_logged_relaunch(*words);
    std::fflush(nullptr);
    ::_exit(status);
}

// What a wrapped run writes beside its program into the log: its own progress lines
// ("[tembrix] session 1a2b3c4d complete") and its log events
// ("2026-01-02T03:04:05.123456Z INFO tembrix: wrapped process exited root_pid=42").
bool engines_own_line(std::string_view line) {
    static const std::regex kLogEvent(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG|INFO|WARN|ERROR) tembrix(::\w+)*: )");
    return line.starts_with(kOwnLinePrefix) ||
           std::regex_search(line.begin(), line.end(), kLogEvent, std::regex_constants::match_continuous);
}

}  // namespace

std::optional<std::vector<std::string>> logged_relaunch_words(int argc, const char* const* argv) {
    if (argc < 4 || argv[1] == nullptr || argv[2] == nullptr) return std::nullopt;
    if (argv[1] != kLoggedRelaunchCommand || argv[2] != kSeparator) return std::nullopt;
    std::vector<std::string> words;
    for (int i = 3; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return words;
}

int run_logged_relaunch(std::span<const std::string> words) {
    // Without a relay (none was asked for, or it could not be set up) the program writes into the
    // log itself, uncapped, rather than not at all.
    std::unique_ptr<session::CappedOutput> capped;
    if (const auto budget = session::take_log_limit()) capped = session::CappedOutput::install(*budget);
    std::vector<std::string> args(words.begin(), words.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (!args.empty()) ::execve(args.front().c_str(), argv.data(), environ);
    const int error = errno;
    fmt::print(stderr, "tembrix: cannot start {}: {}\n", args.empty() ? std::string("nothing") : args.front(),
               std::strerror(error));
    std::fflush(stderr);
    return kCannotStart;
}

Result<RelaunchLog> create_relaunch_log(std::string_view stem) {
    const std::filesystem::path logs = data_dir() / "logs";
    if (auto made = create_private_dirs(logs); !made) return std::unexpected(std::move(made.error()));
    const std::int64_t started = clock::now_ms();
    std::filesystem::path path;
    for (int n = 1; n <= kSameMillisecondNames; ++n) {
        path = logs / (n == 1 ? fmt::format("{}-{}.log", stem, started)
                              : fmt::format("{}-{}-{}.log", stem, started, n));
        // A new file only: another relaunch of the same millisecond keeps the log it has. Open
        // for reading too, which the writers' shared hold needs.
        platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
        if (!fd.valid() && errno == EEXIST) continue;
        if (!fd.valid()) return std::unexpected(last_os_error().context("creating " + path.string()));
        // Without the hold the log is still written; only the wait for its last line is shorter,
        // and the pruning may take it while it is written.
        (void)platform::hold_for_writers(fd.get());
        return RelaunchLog{.path = path, .fd = std::move(fd)};
    }
    return std::unexpected(Error(fmt::format("creating {}: {} logs were started in the same millisecond", path.string(),
                                             kSameMillisecondNames)));
}

bool wait_for_log_writers(const std::filesystem::path& log, std::chrono::milliseconds bound) {
    const platform::UniqueFd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return false;
    const clock::Deadline deadline(bound);
    for (;;) {
        const std::optional<bool> held = platform::writers_hold(fd.get());
        if (!held) return false;
        if (!*held) return true;
        if (deadline.passed()) return false;
        std::this_thread::sleep_for(std::min<clock::Monotonic::duration>(deadline.remaining(), kLockPoll));
    }
}

std::optional<std::string> last_log_line(const std::filesystem::path& log) {
    // Read as every file of the data directory is: whatever took the log's place (a FIFO, a
    // link to a device) tells nothing and holds nothing up.
    const auto file = open_regular_file(log, LastLink::Refused);
    if (!file || !*file) return std::nullopt;
    const auto read = (*file)->read_tail(kTailBytes);
    if (!read) return std::nullopt;
    const std::string& tail = *read;
    const std::vector<std::string_view> lines = text::split_lines(tail);
    for (std::size_t end = lines.size(); end > 0;) {
        const std::size_t at = --end;
        // The tracer's statistics are skipped as a block, header and all; a count line without the
        // header above it is the program's.
        if (platform::is_tracer_count_line(lines[at])) {
            std::size_t first = at;
            while (first > 0 && platform::is_tracer_count_line(lines[first - 1])) --first;
            if (first > 0 && text::trim_ascii(lines[first - 1]) == platform::kTracerStatisticsHeader) {
                end = first - 1;
                continue;
            }
        }
        const std::string_view line = text::trim_ascii(lines[at]);
        if (line.empty() || line == platform::kTracerStatisticsHeader || engines_own_line(line)) continue;
        return first_chars(text::escape_for_display(line), kLastLineChars);
    }
    return std::nullopt;
}

std::string relaunch_failure_text(const platform::ExitStatus& status, const std::optional<std::string>& last_line,
                                  const std::filesystem::path& log) {
    const std::string place = text::escape_for_display(log.string());
    if (last_line) return fmt::format("{}, its last line: \"{}\" (log: {})", relaunch_ended_text(status), *last_line, place);
    return fmt::format("{} without writing a line (log: {})", relaunch_ended_text(status), place);
}

}  // namespace tembrix::actions
