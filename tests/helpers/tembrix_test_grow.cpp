// Test child: grows its private memory at a given rate up to an optional cap, then holds it.
//
//   tembrix_test_grow [--rate MIB_PER_SEC] [--cap MIB] [--step MIB] [--ignore-term] [--gate]
//
// --rate 0 (the default) takes the whole cap at once. Prints "pid <pid>" once its signal set-up
// is done; with --gate it then waits for a byte (or the end) on its standard input before it
// allocates anything, so a test can look at it first whatever the machine's load. It prints "grown <n> MiB" at every multiple of --step (default 16), and "holding <n> MiB" when
// it reaches the cap. SIGTERM ends it unless --ignore-term is given. It dies with its parent,
// so a test that crashes leaves no grower behind.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: tembrix_test_grow [--rate MIB_PER_SEC] [--cap MIB] [--step MIB] [--ignore-term] [--gate]\n");
    std::exit(2);
}

double number_arg(int& i, int argc, char** argv) {
    if (i + 1 >= argc) usage();
    char* end = nullptr;
    const double value = std::strtod(argv[++i], &end);
    if (end == argv[i] || *end != '\0' || value < 0) usage();
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    double rate = 0;
    double cap = -1;
    double step = 16;
    bool ignore_term = false;
    bool gate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate") rate = number_arg(i, argc, argv);
        else if (arg == "--cap") cap = number_arg(i, argc, argv);
        else if (arg == "--step") step = number_arg(i, argc, argv);
        else if (arg == "--ignore-term") ignore_term = true;
        else if (arg == "--gate") gate = true;
        else usage();
    }
    if (rate == 0 && cap < 0) usage();  // "everything at once" needs a limit
    if (step < 1) step = 1;

    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (ignore_term) ::signal(SIGTERM, SIG_IGN);
    std::printf("pid %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    if (gate) {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
        }
    }

    std::vector<std::unique_ptr<char[]>> chunks;
    const auto start = std::chrono::steady_clock::now();
    std::size_t next_milestone = static_cast<std::size_t>(step);
    const long page = ::sysconf(_SC_PAGESIZE);
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double target = rate > 0 ? rate * elapsed : cap;
        if (cap >= 0 && target > cap) target = cap;
        while (static_cast<double>(chunks.size()) + 1 <= target) {
            auto chunk = std::make_unique_for_overwrite<char[]>(kMiB);
            // Touch every page so the memory is really resident.
            for (std::size_t off = 0; off < kMiB; off += static_cast<std::size_t>(page)) chunk[off] = 1;
            chunks.push_back(std::move(chunk));
            if (chunks.size() >= next_milestone) {
                std::printf("grown %zu MiB\n", chunks.size());
                std::fflush(stdout);
                next_milestone += static_cast<std::size_t>(step);
            }
        }
        if (cap >= 0 && static_cast<double>(chunks.size()) + 1 > cap) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("holding %zu MiB\n", chunks.size());
    std::fflush(stdout);
    for (;;) ::pause();
}
