// The floor of any sampling pass: listing /proc and reading every process's `stat` and `status`
// once, into a buffer, with nothing else. Shared by the benchmarks that compare against it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

namespace tembrix::bench {

// Reads the whole file into `buffer`; the bytes read.
inline std::size_t read_whole(const char* path, char* buffer, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + used, size - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (used == size) used = 0;  // read on to the end; the bytes themselves do not matter here
    }
    ::close(fd);
    return used;
}

// One floor pass: the pid list, then `stat` and `status` of every pid. Returns the pids seen;
// `sink` collects the bytes read so that the reads cannot be optimised away.
inline std::size_t floor_pass(std::size_t& sink) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) return 0;
    char path[64];
    char buffer[8192];
    std::size_t pids = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        int pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc{} || end != name.data() + name.size() || pid <= 0) continue;
        ++pids;
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        sink += read_whole(path, buffer, sizeof buffer);
        std::snprintf(path, sizeof path, "/proc/%d/status", pid);
        sink += read_whole(path, buffer, sizeof buffer);
    }
    return pids;
}

}  // namespace tembrix::bench
