// Test child for runs under the allocation tracer, built without the sanitizers (whose runtime
// must come first and so cannot stand behind the tracer's preload library).
//
//   tembrix_test_alloc <count> [--hold <file>] [--then <count>] [--exit <status>]
//
// Makes <count> small allocations, keeping every other one; with --hold prints "ready" and waits
// until <file> exists; then makes the --then allocations, prints "alloc done" and exits with the
// --exit status (0 by default).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void allocate(long count, std::vector<void*>& kept) {
    static unsigned state = 2463534242U;
    for (long i = 0; i < count; ++i) {
        // Sizes vary at random so that the compressor cannot shrink the trace to nothing.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        void* block = std::malloc(16 + state % 65536);
        if (block == nullptr) std::exit(3);
        std::memset(block, 1, 16);
        if (i % 2 == 0) kept.push_back(block);
        else std::free(block);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const long count = std::atol(argv[1]);
    const char* hold = nullptr;
    long then = 0;
    int status = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hold") == 0) hold = argv[i + 1];
        else if (std::strcmp(argv[i], "--then") == 0) then = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--exit") == 0) status = std::atoi(argv[i + 1]);
        else return 64;
    }
    std::vector<void*> kept;
    kept.reserve(static_cast<std::size_t>(count + then));
    allocate(count, kept);
    if (hold != nullptr) {
        std::printf("ready\n");
        std::fflush(stdout);
        while (::access(hold, F_OK) != 0) ::usleep(10000);
    }
    allocate(then, kept);
    std::printf("alloc done\n");
    std::fflush(stdout);
    return status;
}
