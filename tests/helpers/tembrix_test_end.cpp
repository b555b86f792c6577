// Test child that ends the way a test asks, built without the sanitizers so that it also runs
// under the allocation tracer (whose preload library cannot stand behind a sanitizer runtime).
//
//   tembrix_test_end [--out <line>] [--err <line>] [--tick <ms>] [--hold <file>]
//                    [--exit <status> | --raise <signal>]
//
// Prints <line> on standard output and on standard error ("$$" in the line replaced by its pid, as
// a shell's echo would), makes a few allocations, with --tick
// leaves behind a process of its own that prints "tick" every <ms> milliseconds for good (in the
// same process group), waits with --hold until <file> exists, then exits with <status> (0 by
// default) or raises <signal> (a number) at its default action: a crash, an abort or a request to
// end, as the test needs.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* err = nullptr;
    const char* hold = nullptr;
    int status = 0;
    int raised = 0;
    int tick_ms = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
        else if (std::strcmp(argv[i], "--err") == 0) err = argv[i + 1];
        else if (std::strcmp(argv[i], "--hold") == 0) hold = argv[i + 1];
        else if (std::strcmp(argv[i], "--exit") == 0) status = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--raise") == 0) raised = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--tick") == 0) tick_ms = std::atoi(argv[i + 1]);
        else return 64;
    }
    if (argc % 2 == 0) return 64;
    std::vector<void*> kept;
    for (int i = 0; i < 64; ++i) kept.push_back(std::malloc(64 + i));
    if (out != nullptr) {
        std::string line = out;
        for (std::size_t at = line.find("$$"); at != std::string::npos; at = line.find("$$", at)) {
            line.replace(at, 2, std::to_string(::getpid()));
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    if (err != nullptr) std::fprintf(stderr, "%s\n", err);
    if (tick_ms > 0 && ::fork() == 0) {
        for (;;) {
            std::printf("tick\n");
            std::fflush(stdout);
            ::usleep(static_cast<useconds_t>(tick_ms) * 1000);
        }
    }
    if (hold != nullptr) {
        while (::access(hold, F_OK) != 0) ::usleep(10000);
    }
    for (void* block : kept) std::free(block);
    if (raised != 0) {
        ::signal(raised, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, raised);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(raised);
        return 70;  // the signal did not end it
    }
    return status;
}
