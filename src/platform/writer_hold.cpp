#include "platform/writer_hold.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace tembrix::platform {

namespace {

flock whole_file(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

bool hold_for_writers(int fd) {
    flock lock = whole_file(F_RDLCK);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

UniqueFd hold_beside(int fd) {
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) return {};
    // The descriptor's own link in /proc opens the file it refers to, even one renamed since.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    UniqueFd beside(::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat opened {};
    if (!beside.valid() || ::fstat(beside.get(), &opened) != 0) return {};
    if (opened.st_dev != own.st_dev || opened.st_ino != own.st_ino) return {};
    if (!hold_for_writers(beside.get())) return {};
    return beside;
}

std::optional<bool> writers_hold(const std::filesystem::path& path) {
    // Non-blocking: whatever took the file's place (a FIFO) must not hold the look.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    return writers_hold(fd.get());
}

std::optional<bool> writers_hold(int fd) {
    // Asks for the opposite of any hold: the answer names one when a writer has it.
    flock probe = whole_file(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return std::nullopt;
    return probe.l_type != F_UNLCK;
}

}  // namespace tembrix::platform
