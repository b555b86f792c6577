#include "platform/open_proc_files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace tembrix::platform {

namespace {

constexpr std::size_t kFirstReadBytes = 4096;
constexpr rlim_t kMostOpenFiles = 65536;

// One pread from the start renders the file anew. A /proc file renders whole into the kernel's
// buffer and a read copies as much of it as fits, so a read that leaves room has the whole text;
// only a full buffer needs a larger one and a fresh read (reading on at an offset would render
// the file again anyway).
std::optional<std::string_view> pread_whole(int fd, std::string& storage) {
    if (storage.size() < kFirstReadBytes) storage.resize(kFirstReadBytes);
    for (;;) {
        const ssize_t n = ::pread(fd, storage.data(), storage.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        const auto used = static_cast<std::size_t>(n);
        if (used < storage.size()) return std::string_view(storage.data(), used);
        storage.resize(storage.size() * 2);
    }
}

UniqueFd open_leaf(Pid pid, ProcLeaf leaf) {
    const ProcFile path(pid, leaf == ProcLeaf::Status ? "status" : "stat");
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

std::optional<std::string_view> OpenProcFiles::read(Pid pid, ProcLeaf leaf, std::string& storage) {
    last_open_error_ = 0;
    if (pid <= 0) return std::nullopt;
    const auto index = static_cast<std::size_t>(leaf);
    if (const auto it = files_.find(pid); it != files_.end() && it->second[index]) {
        if (auto text = pread_whole(it->second[index].get(), storage)) return text;
        // The process these files were opened for has been reaped: its pid may be a newer one's.
        forget(pid);
    }
    UniqueFd fd = open_leaf(pid, leaf);
    if (!fd) {
        last_open_error_ = errno;
        return std::nullopt;
    }
    auto text = pread_whole(fd.get(), storage);
    if (!text) return std::nullopt;
    const bool chosen = !chosen_ || std::ranges::binary_search(*chosen_, pid);
    if (chosen && open_ < budget_) {
        files_[pid][index] = std::move(fd);
        ++open_;
    }
    return text;
}

void OpenProcFiles::keep_only(std::span<const Pid> listed) {
    if (files_.empty()) return;
    std::vector<Pid> sorted(listed.begin(), listed.end());
    std::ranges::sort(sorted);
    std::vector<Pid> gone;
    for (const auto& [pid, files] : files_) {
        if (!std::ranges::binary_search(sorted, pid)) gone.push_back(pid);
    }
    for (const Pid pid : gone) forget(pid);
}

void OpenProcFiles::keep_only_for(std::span<const Pid> chosen) {
    std::vector<Pid> sorted(chosen.begin(), chosen.end());
    std::ranges::sort(sorted);
    std::vector<Pid> dropped;
    for (const auto& [pid, files] : files_) {
        if (!std::ranges::binary_search(sorted, pid)) dropped.push_back(pid);
    }
    for (const Pid pid : dropped) forget(pid);
    chosen_ = std::move(sorted);
}

void OpenProcFiles::forget(Pid pid) {
    const auto it = files_.find(pid);
    if (it == files_.end()) return;
    for (const UniqueFd& fd : it->second) open_ -= fd ? 1 : 0;
    files_.erase(it);
}

std::size_t proc_file_budget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostOpenFiles / 2;
    return static_cast<std::size_t>(limit.rlim_cur / 2);
}

namespace {

// The soft limit before the raise; RLIM_INFINITY while there has been none.
std::atomic<rlim_t> started_limit{RLIM_INFINITY};

}  // namespace

void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min(limit.rlim_max, kMostOpenFiles);
    if (limit.rlim_cur >= wanted) return;
    const rlim_t started = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // Only the first raise knows the limit the engine was started with.
        rlim_t none = RLIM_INFINITY;
        (void)started_limit.compare_exchange_strong(none, started);
    }
}

std::optional<std::uint64_t> started_open_file_limit() {
    const rlim_t started = started_limit.load();
    if (started == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(started);
}

}  // namespace tembrix::platform
