// Test child: a fork-heavy program, as a build driver that runs thousands of short-lived workers
// of its own kind. Holds --hold MiB itself, then runs --children workers, at most --parallel at a
// time, each a fork of itself (sharing what it holds) that takes --child-mib MiB more, lives
// --child-ms milliseconds and exits. Exits 0 once every worker has been reaped.
//
//   tembrix_test_spawn --hold MIB --children N --child-mib MIB --child-ms MS [--parallel P]
//
// Prints "pid <pid>" first. It and its workers die with their parent, so a test that crashes
// leaves nothing behind.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

const char* g_held = nullptr;  // held for the whole run

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: tembrix_test_spawn --hold MIB --children N --child-mib MIB --child-ms MS [--parallel P]\n");
    std::exit(2);
}

long number_arg(int& i, int argc, char** argv) {
    if (i + 1 >= argc) usage();
    char* end = nullptr;
    const long value = std::strtol(argv[++i], &end, 10);
    if (end == argv[i] || *end != '\0' || value < 0) usage();
    return value;
}

// Private memory that counts in the footprint, every page present from the start: taken in one
// call, so that the footprint steps up at once rather than growing while the pages are written.
char* take(std::size_t mib) {
    void* block = ::mmap(nullptr, mib * kMiB + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                         -1, 0);
    if (block == MAP_FAILED) std::exit(3);
    return static_cast<char*>(block);
}

}  // namespace

int main(int argc, char** argv) {
    long hold = -1, children = -1, child_mib = -1, child_ms = -1, parallel = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hold") hold = number_arg(i, argc, argv);
        else if (arg == "--children") children = number_arg(i, argc, argv);
        else if (arg == "--child-mib") child_mib = number_arg(i, argc, argv);
        else if (arg == "--child-ms") child_ms = number_arg(i, argc, argv);
        else if (arg == "--parallel") parallel = number_arg(i, argc, argv);
        else usage();
    }
    if (hold < 0 || children < 0 || child_mib < 0 || child_ms < 0 || parallel < 1) usage();

    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    g_held = take(static_cast<std::size_t>(hold));
    std::printf("pid %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);

    long running = 0;
    for (long started = 0; started < children; ++started) {
        if (running == parallel) {
            if (::wait(nullptr) > 0) --running;
        }
        const pid_t worker = ::fork();
        if (worker == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const char* work = take(static_cast<std::size_t>(child_mib));
            std::this_thread::sleep_for(std::chrono::milliseconds(child_ms));
            ::_exit(work[0] == g_held[0] ? 0 : 1);
        }
        if (worker > 0) ++running;
    }
    while (::wait(nullptr) > 0) {
    }
    // Straight out: exit-time work (a sanitizer's leak check) would grow the footprint in the
    // last moments that the tests watch.
    ::_exit(0);
}
