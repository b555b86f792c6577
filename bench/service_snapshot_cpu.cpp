// The real service's CPU per getSnapshot against a nlohmann dump of its own reply: starts
// `tembrix ui-backend` under a fresh HOME (every process tracked: a footprint floor of 0), asks it
// for snapshots back to back, and reads the CPU time its request thread (the main thread; the
// collector has a thread of its own) spent per reply from /proc/<pid>/task/<pid>/schedstat. The
// last reply is then parsed and dumped through nlohmann::ordered_json in this process.
//
//   service_snapshot_cpu <tembrix binary> [rounds] [requests per round]
//
// Prints the number of app groups the service reported, the reply size, and per round figures
// reduced to median and minimum. bench/service_snapshot_cpu.sh starts extra processes first.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "service_snapshot_cpu: %s\n", why.c_str());
    std::exit(1);
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double min_of(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The service as a child on two pipes, asked to quit and waited for when this goes.
class Service {
public:
    Service(const std::string& binary, const fs::path& home) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string home_var = "HOME=" + home.string();
        const std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
        const char* env[] = {home_var.c_str(), path_var.c_str(), "LANG=C.UTF-8", nullptr};
        const char* argv[] = {binary.c_str(), "ui-backend", nullptr};
        if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, const_cast<char* const*>(argv),
                          const_cast<char* const*>(env)) != 0) {
            fail("cannot start " + binary);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = ::fdopen(from_child[0], "r");
    }
    ~Service() {
        (void)request(R"({"kind":"dispatchCommand","commandId":"quit"})");
        ::close(in_);
        std::fclose(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // One request line, one reply line.
    std::string request(std::string_view line) {
        std::string text(line);
        text += '\n';
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("write");
        std::string reply;
        char* buffer = nullptr;
        std::size_t size = 0;
        const ssize_t got = ::getline(&buffer, &size, out_);
        if (got > 0) reply.assign(buffer, static_cast<std::size_t>(got));
        std::free(buffer);
        if (reply.empty()) fail("the service ended");
        return reply;
    }

    // CPU nanoseconds the service's main thread has run.
    [[nodiscard]] double main_thread_cpu_us() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/schedstat");
        double ns = 0;
        if (!(stat >> ns)) fail("cannot read the service's schedstat");
        return ns / 1e3;
    }

private:
    pid_t pid_ = 0;
    int in_ = -1;
    std::FILE* out_ = nullptr;
};

// The number of app groups a getSnapshot reply reports ("<n> process families ...").
long families(const std::string& reply) {
    const nlohmann::json doc = nlohmann::json::parse(reply);
    return std::atol(doc["snapshot"]["systemState"]["scopeLabel"].get<std::string>().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: service_snapshot_cpu <tembrix> [rounds] [requests per round]");
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int requests = argc > 3 ? std::atoi(argv[3]) : 200;
    if (rounds <= 0 || requests <= 0) fail("rounds and requests must be positive");

    std::string pattern = (fs::temp_directory_path() / "tembrix-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary HOME");
    const fs::path home = pattern;
    // The configuration file sits in the data directory; both places it has had are written.
    for (const char* dir : {"Library/Application Support/Tembrix", ".local/share/tembrix", ".config/tembrix"}) {
        fs::create_directories(home / dir);
        std::ofstream(home / dir / "config.json") << R"({"footprint_floor_mb": 0})";
    }

    std::vector<double> service_us;
    std::vector<double> dump_us;
    std::string reply;
    {
        Service service(argv[1], home);
        // The collector's first tick admits every process, which takes a while on a busy machine
        // with many of them: wait until the snapshot shows groups (within a generous bound), then
        // a few more ticks.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (families(reply = service.request(R"({"kind":"getSnapshot"})")) == 0) {
            if (std::chrono::steady_clock::now() > bound) fail("the service showed no group for three minutes");
            ::usleep(100'000);
        }
        const auto warm_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < warm_until) reply = service.request(R"({"kind":"getSnapshot"})");
        for (int round = 0; round < rounds; ++round) {
            const double before = service.main_thread_cpu_us();
            for (int i = 0; i < requests; ++i) reply = service.request(R"({"kind":"getSnapshot"})");
            service_us.push_back((service.main_thread_cpu_us() - before) / requests);

            const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(reply);
            constexpr int kDumps = 200;
            std::size_t bytes = 0;
            const double dump_before = thread_cpu_us();
            for (int i = 0; i < kDumps; ++i) bytes += tree.dump().size();
            dump_us.push_back((thread_cpu_us() - dump_before) / kDumps);
            if (bytes == 0) fail("empty dump");
        }
    }
    fs::remove_all(home);

    const nlohmann::json last = nlohmann::json::parse(reply);
    const std::string scope = last["snapshot"]["systemState"]["scopeLabel"].get<std::string>();
    std::printf("service: %s; reply %zu bytes; %d rounds of %d getSnapshot requests (CPU time of the request "
                "thread)\n",
                scope.c_str(), reply.size(), rounds, requests);
    std::printf("%-32s %10s %10s\n", "per reply", "median", "min");
    std::printf("%-32s %7.0f us %7.0f us\n", "service CPU per getSnapshot", median_of(service_us), min_of(service_us));
    std::printf("%-32s %7.0f us %7.0f us\n", "nlohmann dump of the reply", median_of(dump_us), min_of(dump_us));
    std::printf("service / dump: %.2f (median), %.2f (min); goal <= 3.00\n", median_of(service_us) / median_of(dump_us),
                min_of(service_us) / min_of(dump_us));
    return 0;
}
