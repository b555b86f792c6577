#include "main/entry.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

#include "main/cli.hpp"
#include "main/commands.hpp"
#include "platform/open_proc_files.hpp"
#include "platform/spawn.hpp"

namespace tembrix {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

Result<int> run_cli(int argc, const char* const* argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    auto parsed = cli::parse_cli(args);
    if (const auto* exit = std::get_if<cli::CliExit>(&parsed)) {
        write_all(stdout, exit->out);
        write_all(stderr, exit->err);
        std::exit(exit->status);
    }
    return run_command(std::get<CliCommand>(parsed));
}

std::string render_error(const Error& error) { return "Error: " + error.report() + "\n"; }

int engine_main(int argc, const char* const* argv) {
    // A write to a pipe whose reader has gone must fail with EPIPE, not end the process.
    platform::ignore_in_engine_only(SIGPIPE);
    // A write past the file-size limit (ulimit -f) must fail with EFBIG and take the write's own
    // error path, not end the process with a file cut short.
    platform::ignore_in_engine_only(SIGXFSZ);
    // The collector keeps the /proc files of every process it reads open between passes.
    platform::raise_open_file_limit();
    auto result = run_cli(argc, argv);
    if (result) return *result;
    write_all(stderr, render_error(result.error()));
    return 1;
}

}  // namespace tembrix
