// A stand-in for `tembrix ui-backend` that misbehaves on purpose, one way per --mode, so that
// the app's stdio client can be driven through every failure it must survive.
//
//   fake_engine --mode <mode> [--log <file>] [--intervals <ms,ms,...>] [--ignore-term] [--status <n>]
//               [--linger] [--slow-actions <ms>] ui-backend
//
// Every run logs how it ended: "ended by end of input" when its input closed, "ended by SIGTERM"
// or "ended by SIGINT". With --linger it does not end at the end of its input but waits for a
// signal, as an engine that does not stop on it would. --slow-actions delays the answer to every
// dispatchAction, as actions that run tools do.
//
// serve    answers like the engine: a snapshot per getSnapshot (refreshIntervalMs from
//          --intervals in turn, the last one repeating), an ack per update, action or command
//          (same interval as the last snapshot), an advanced history per getAdvancedHistory; ends
//          after the quit command. Writes a log line on stderr for every request.
// exit     ends at once.           nothing  reads one request, ends without a byte.
// once     answers one request, then ends.
// (exit and once end with --status, 0 by default.)
// noise    answers the first request with two blank lines, a snapshot and a junk line.
// error    answers every request with an error envelope.
// invalid  answers every request with a line that is not JSON.
// big      answers with a snapshot about 10 MB long.
// partial  answers with a complete object without its line feed, then ends.
// silent   reads requests and never answers.
// deaf     closes its input, then writes one snapshot and waits to be ended.
// babble   writes junk lines without end, asked or not.
// endless  writes one line without end: bytes and never a line feed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::ofstream log_file;
int log_fd = -1;  // the same file, for the signal handler

void log(const std::string& line) {
    if (log_file.is_open()) log_file << line << std::endl;
}

void log_signal_end(int signal) {
    const char* line = signal == SIGTERM ? "ended by SIGTERM\n" : "ended by SIGINT\n";
    if (log_fd >= 0) [[maybe_unused]] const auto written = ::write(log_fd, line, std::strlen(line));
    ::_exit(0);
}

int end_of_input(bool linger) {
    if (linger) {
        for (;;) ::pause();
    }
    log("ended by end of input");
    return 0;
}

[[noreturn]] void write_forever(const std::string& piece) {
    for (;;) {
        if (::write(STDOUT_FILENO, piece.data(), piece.size()) < 0) ::_exit(1);
    }
}

void reply(const std::string& text) {
    std::cout << text << std::flush;
}

std::string snapshot_json(int counter, long interval_ms, const std::string& summary = {}) {
    return R"({"summaryText":")" + (summary.empty() ? "FAKE " + std::to_string(counter) : summary) +
           R"(","refreshIntervalMs":)" + std::to_string(interval_ms) + "}";
}

std::string kind_of(const std::string& line) {
    const std::string marker = R"("kind":")";
    const auto at = line.find(marker);
    if (at == std::string::npos) return {};
    const auto start = at + marker.size();
    return line.substr(start, line.find('"', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = "serve";
    std::vector<long> intervals{1000};
    bool ignore_term = false;
    bool linger = false;
    long slow_actions_ms = 0;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mode" && i + 1 < argc) mode = argv[++i];
        else if (arg == "--log" && i + 1 < argc) {
            log_file.open(argv[++i], std::ios::app);
            log_fd = ::open(argv[i], O_WRONLY | O_APPEND | O_CLOEXEC);
        } else if (arg == "--linger") linger = true;
        else if (arg == "--slow-actions" && i + 1 < argc) slow_actions_ms = std::stol(argv[++i]);
        else if (arg == "--ignore-term") ignore_term = true;
        else if (arg == "--status" && i + 1 < argc) status = std::stoi(argv[++i]);
        else if (arg == "--intervals" && i + 1 < argc) {
            intervals.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) intervals.push_back(std::stol(item));
        }
    }
    ::signal(SIGTERM, ignore_term ? SIG_IGN : log_signal_end);
    ::signal(SIGINT, log_signal_end);
    const char* home = std::getenv("HOME");
    const char* marker = std::getenv("TEMBRIX_FAKE_MARKER");
    log(std::string("HOME=") + (home ? home : "") + " MARKER=" + (marker ? marker : ""));

    if (mode == "exit") return status;
    if (mode == "babble") write_forever(std::string(200, '#') + "\n");
    if (mode == "endless") write_forever(std::string(4096, 'x'));
    if (mode == "deaf") {
        ::close(STDIN_FILENO);
        reply(R"({"kind":"snapshot","snapshot":)" + snapshot_json(1, 1000) + "}\n");
        for (;;) ::pause();
    }

    std::size_t next_interval = 0;
    long current_interval = intervals.front();
    int counter = 0;
    for (std::string line; std::getline(std::cin, line);) {
        log(line);
        ++counter;
        const std::string kind = kind_of(line);
        if (mode == "nothing" || mode == "silent") {
            if (mode == "nothing") return 0;
            continue;
        }
        if (mode == "error") {
            reply("{\"kind\":\"error\",\"message\":\"invalid request: unknown variant `x`\"}\n");
            continue;
        }
        if (mode == "invalid") {
            reply("{not json\n");
            continue;
        }
        if (mode == "noise") {
            if (counter == 1) reply("\n\n{\"kind\":\"snapshot\",\"snapshot\":" + snapshot_json(1, 1000) + "}\njunk\n");
            continue;
        }
        if (mode == "big") {
            reply(R"({"kind":"snapshot","snapshot":)" + snapshot_json(1, 1000, std::string(10 * 1024 * 1024, 'x')) +
                  "}\n");
            continue;
        }
        if (mode == "partial") {
            reply(R"({"kind":"snapshot","snapshot":)" + snapshot_json(1, 1000, "PARTIAL") + "}");
            return 0;
        }
        if (kind == "dispatchAction" && slow_actions_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slow_actions_ms));
        }
        std::cerr << "fake engine: handled " << kind << std::endl;
        if (kind == "getSnapshot") {
            current_interval = intervals[std::min(next_interval, intervals.size() - 1)];
            ++next_interval;
            reply(R"({"kind":"snapshot","snapshot":)" + snapshot_json(counter, current_interval) + "}\n");
        } else if (kind == "getAdvancedHistory") {
            reply(R"({"kind":"advancedHistory","advancedHistory":{"generatedAtMs":7,"offenders":[]}})" "\n");
        } else {
            reply(R"({"kind":"ack","snapshot":)" + snapshot_json(counter, current_interval, "ACK " + kind) + "}\n");
            if (line.find(R"("commandId":"quit")") != std::string::npos) return 0;
        }
        if (mode == "once") return status;
    }
    return end_of_input(linger);
}
