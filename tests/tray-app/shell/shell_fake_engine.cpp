// A stand-in for `tembrix ui-backend` for the launch check and the duplicate-launch guard. The
// variable TEMBRIX_FAKE_MODE picks its behaviour, since the app starts it with `ui-backend` only:
//
//   snapshot  checks that its input is exactly the one request line, answers one snapshot
//   leading   two empty lines, the snapshot, then a junk line
//   exit3     a valid snapshot line, then exit status 3
//   empty     no output at all;   blank  only line feeds
//   error     an error envelope;  invalid  a line that is not JSON;  plain  an ack without snapshot
//   crash     aborts
//   hang      reads its input to the end, then never answers
//   env       a snapshot whose headline is "<HOME>|<TEMBRIX_UI_RECOVERY_SMOKE_PID>"
//   serve     a snapshot for every request line until end of input (default)
// With TEMBRIX_FAKE_RECORD set, it first appends its pid to that file.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "backend/scenario_library.hpp"

using tembrix::app_ui::ScenarioLibrary;

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string("<unset>") : std::string(value);
}

std::string reply(tembrix::app_ui::PopoverSnapshot snapshot) {
    return R"({"kind":"snapshot","snapshot":)" + tembrix::app_ui::write_json(snapshot).dump() + "}\n";
}

}  // namespace

int main() {
    if (const char* record = std::getenv("TEMBRIX_FAKE_RECORD")) {
        std::ofstream(record, std::ios::app) << ::getpid() << std::endl;
    }
    const std::string mode = std::getenv("TEMBRIX_FAKE_MODE") ? std::getenv("TEMBRIX_FAKE_MODE") : "serve";
    const auto snapshot = ScenarioLibrary::suspect();
    if (mode == "serve") {
        std::string line;
        while (std::getline(std::cin, line)) std::cout << reply(snapshot) << std::flush;
        return 0;
    }
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (mode == "snapshot") {
        if (input != "{\"kind\":\"getSnapshot\"}\n") return 9;
        std::cout << reply(snapshot);
    } else if (mode == "leading") {
        std::cout << "\n\n" << reply(snapshot) << "junk\n";
    } else if (mode == "exit3") {
        std::cout << reply(snapshot) << std::flush;
        return 3;
    } else if (mode == "blank") {
        std::cout << "\n\n\n";
    } else if (mode == "error") {
        std::cout << R"({"kind":"error","message":"nope"})" << "\n";
    } else if (mode == "invalid") {
        std::cout << "not json\n";
    } else if (mode == "plain") {
        std::cout << R"({"kind":"ack"})" << "\n";
    } else if (mode == "crash") {
        std::abort();
    } else if (mode == "hang") {
        for (;;) ::pause();
    } else if (mode == "env") {
        auto changed = snapshot;
        changed.incident.headline = env("HOME") + "|" + env("TEMBRIX_UI_RECOVERY_SMOKE_PID");
        std::cout << reply(changed);
    }
    return 0;
}
