#include "qt_test_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace tembrix::test {
namespace {

// A function's static, so registrations from other files' static initialisers find it built.
std::map<std::string, QtTestRun>& registry() {
    static std::map<std::string, QtTestRun> runs;
    return runs;
}

void print_usage(const char* program) {
    std::fprintf(stderr, "usage: %s <test class> [Qt Test options and functions]\ntest classes:\n", program);
    for (const auto& entry : registry()) {
        std::fprintf(stderr, "  %s\n", entry.first.c_str());
    }
}

}  // namespace

bool register_qt_test(const char* class_name, QtTestRun run) {
    const bool added = registry().emplace(class_name, run).second;
    if (!added) {
        // Two files of one program with the same class would make one of them never run.
        std::fprintf(stderr, "test class %s is registered twice\n", class_name);
        std::abort();
    }
    return added;
}

}  // namespace tembrix::test

int main(int argc, char* argv[]) {
    using tembrix::test::registry;
    if (argc < 2 || argv[1][0] == '-') {
        tembrix::test::print_usage(argv[0]);
        return 2;
    }
    const auto found = registry().find(argv[1]);
    if (found == registry().end()) {
        std::fprintf(stderr, "unknown test class: %s\n", argv[1]);
        tembrix::test::print_usage(argv[0]);
        return 2;
    }
    // Qt Test sees the program name and what follows the class, as in a program of its own.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return found->second(argc - 1, args.data());
}
