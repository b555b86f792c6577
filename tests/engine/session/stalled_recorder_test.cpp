// `tembrix wrap` under heaptrack whose interpreter stops reading while the program writes (it is
// stopped, as a debugger or a job-control stop leaves it): the program is held up no longer
// than the relay's stall bound, runs to its own end with its own status, and the run says that
// the trace is incomplete and why, and leaves neither recorder processes nor recording files.
#include <signal.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/proc_parse.hpp"
#include "platform/trace_relay.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/wait.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;

// What /proc/<pid>/stat says of a process; none once it is gone.
std::optional<platform::proc::StatFields> stat_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::proc::parse_stat(stat);
}

std::optional<platform::Pid> interpreter_of(platform::Pid engine) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = stat_of(pid);
        // The kernel keeps 15 bytes of the command name.
        if (fields && fields->parent_pid == engine && fields->comm == "heaptrack_inter") return std::stoi(pid);
    }
    return std::nullopt;
}

std::vector<std::string> files_of_recording(const fs::path& sessions) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("heaptrack.fifo") || name.starts_with("heaptrack.recording")) found.push_back(name);
    }
    return found;
}

TEST_F(WrapTest, AStoppedInterpreterHoldsTheProgramUpOnlyForTheStallBound) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    struct Case {
        const char* name;
        const char* after_release;  // allocations made once the interpreter is stopped
    };
    // After the release, the large trace is far more than the FIFO and the interpreter's pipe hold
    // together, so the program must write while nothing reads; the small one fits in the pipe, so
    // only the run's end finds the interpreter doing nothing.
    for (const Case c : {Case{"large trace", "50000"}, Case{"small trace", "10"}}) {
        SCOPED_TRACE(c.name);
        const fs::path release = home_.path() / (std::string("release ") + c.name);
        Engine engine(home_.path(),
                      {"wrap", "--", testing::helper_program("tembrix_test_alloc").string(), "1000", "--hold",
                       release.string(), "--then", c.after_release, "--exit", "3"},
                      false, heaptrack->string());
        ASSERT_TRUE(engine.read_until([](const std::string& out, const std::string&) {
            return out.find("ready\n") != std::string::npos;
        })) << engine.err();
        std::optional<platform::Pid> interpreter;
        ASSERT_TRUE(testing::wait_until([&] { return (interpreter = interpreter_of(engine.pid())).has_value(); }))
            << engine.err();
        ASSERT_EQ(::kill(*interpreter, SIGSTOP), 0);
        ASSERT_TRUE(testing::wait_until([&] {
            const auto fields = stat_of(std::to_string(*interpreter));
            return fields && fields->state == 'T';
        }));
        testing::write_text(release, "");

        const auto status = engine.finish();
        ASSERT_TRUE(status) << engine.err();
        EXPECT_EQ(status->code, 3) << engine.err();
        EXPECT_EQ(engine.out(), "ready\nalloc done\n") << engine.err();
        const std::string said = fmt::format(
            "[tembrix] the allocation trace is incomplete: heaptrack_interpret read nothing of the program's "
            "allocations for {} s and was ended; ",
            platform::kReaderStallBound.count());
        EXPECT_NE(engine.err().find(said), std::string::npos) << engine.err();
        EXPECT_EQ(engine.err().find("[tembrix] Allocation trace: "), std::string::npos) << engine.err();

        // The stopped interpreter was ended with the run, not left stopped for good.
        EXPECT_TRUE(testing::wait_until([&] { return !stat_of(std::to_string(*interpreter)); }));
        EXPECT_EQ(files_of_recording(data() / "artifacts/sessions"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tembrix::session
