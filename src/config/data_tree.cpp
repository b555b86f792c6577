/*
 * Copies a directory tree to a new place, flushed to disk, and tells whether one tree holds what
 * another does. copy_tree and copy_entry call each other down the levels, handing regular files to
 * copy_file_whole; same_tree and same_entry descend the same way, handing them to same_content. A
 * copy stops at its first error and leaves what it has made so far in place. A comparison reports
 * no errors: what cannot be read counts as different. Links inside a tree are copied and compared
 * by their target text, not followed.
 */
#include "config/data_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "common/file.hpp"
#include "common/text.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::config_detail {

namespace fs = std::filesystem;
using platform::UniqueFd;

Error path_error(std::string_view what, const fs::path& path, int err) {
    return os_error(err).context(std::string(what) + " " + text::repair_utf8(path.string()));
}

namespace {

Status keep_times(int fd, const struct stat& st, const fs::path& to) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The pruning goes by the files' ages: a copy must not make old evidence look new.
    if (::futimens(fd, times) != 0) return std::unexpected(path_error("setting the times of", to, errno));
    return {};
}

// Uses lstat, so a link to a directory is copied as a link; following it could pull in files from
// outside the tree or loop forever.
Status copy_entry(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return std::unexpected(path_error("reading", from, errno));
    if (S_ISDIR(st.st_mode)) return copy_tree(from, to);
    if (S_ISREG(st.st_mode)) return copy_file_whole(from, to, st);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(from, ec);
        if (ec) return std::unexpected(path_error("reading", from, ec.value()));
        if (::symlink(target.c_str(), to.c_str()) != 0) return std::unexpected(path_error("writing", to, errno));
        return {};
    }
    // A socket, FIFO or device fails the whole copy instead of being skipped, so a copy that
    // succeeds lacks nothing.
    return std::unexpected(Error("it is " + std::string(file_kind(st.st_mode)) + ", which cannot be copied")
                               .context("copying " + text::repair_utf8(from.string())));
}

// A regular file of the tree, opened neither through a link nor waiting on a FIFO; none when it
// cannot be.
std::optional<RegularFile> open_tree_file(const fs::path& path) {
    auto file = open_regular_file(path, LastLink::Refused);
    if (!file || !*file) return std::nullopt;
    return std::move(**file);
}

// Compared a block at a time: the files may be a database of hundreds of megabytes.
bool same_bytes(const RegularFile& a, const RegularFile& b) {
    if (a.size() != b.size()) return false;
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    for (off_t offset = 0;;) {
        const auto block_a = read_at(a.fd(), offset, kBlock);
        const auto block_b = read_at(b.fd(), offset, kBlock);
        if (!block_a || !block_b || *block_a != *block_b) return false;
        // The blocks are equal here, so one being empty means both files ended together.
        if (block_a->empty()) return true;
        offset += static_cast<off_t>(block_a->size());
    }
}

// The names in a directory; nothing when it cannot be listed whole.
std::optional<std::set<std::string>> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        names.insert(it->path().filename().string());
    }
    // A failed open or step turns the iterator into the end one, which stops the loop just as a
    // complete listing does; ec tells the two apart.
    if (ec) return std::nullopt;
    return names;
}

bool same_entry(const fs::path& original, const fs::path& copy) {
    struct stat st_original {};
    struct stat st_copy {};
    if (::lstat(original.c_str(), &st_original) != 0 || ::lstat(copy.c_str(), &st_copy) != 0) return false;
    // Only the type bits are compared. copy_tree makes directories 0700 whatever the original had,
    // so comparing permissions would reject a good copy of a 0755 directory.
    if ((st_original.st_mode & S_IFMT) != (st_copy.st_mode & S_IFMT)) return false;
    if (S_ISDIR(st_original.st_mode)) return same_tree(original, copy);
    if (S_ISREG(st_original.st_mode)) return same_content(original, copy);
    if (S_ISLNK(st_original.st_mode)) {
        std::error_code ec_original;
        std::error_code ec_copy;
        const fs::path target = fs::read_symlink(original, ec_original);
        // Two failed reads would both give an empty path and compare equal, hence the check of
        // both error codes; ec_copy is tested last because the comparison sets it.
        return !ec_original && target == fs::read_symlink(copy, ec_copy) && !ec_copy;
    }
    return false;  // copy_tree copies nothing else
}

}  // namespace

Status copy_file_whole(const fs::path& from, const fs::path& to, const struct stat& st) {
    // Opened as any file of the data directory is: what took the file's place since it was
    // looked at (a FIFO) must not hold the move up.
    auto in = open_regular_file(from, LastLink::Refused);
    if (!in) return std::unexpected(std::move(in.error()).context("reading " + text::repair_utf8(from.string())));
    if (!*in) return std::unexpected(path_error("reading", from, ENOENT));
    // O_EXCL makes an existing `to` an error, never overwritten. The copy stays 0600 until its
    // content is complete.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(path_error("writing", to, errno));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read((*in)->fd(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(path_error("reading", from, errno));
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            // write may take less than it was given: if 40000 of 65536 bytes go out, the next turn
            // writes the remaining 25536.
            const ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(path_error("writing", to, errno));
            }
            done += put;
        }
    }
    // Unlike the mode given to open, this one is not cut by the umask. Set-id and sticky bits are
    // dropped: 04755 becomes 0755.
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) return std::unexpected(path_error("writing", to, errno));
    // Must follow the last write, which would set the modification time to now.
    if (auto kept = keep_times(out.get(), st, to); !kept) return kept;
    // A full disk or a failing device may only show here, in the flush or in the close (a delayed
    // write error of NFS and the like), which a deferred close would swallow.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
        return std::unexpected(path_error("writing", to, errno));
    }
    return {};
}

Status copy_tree(const fs::path& from, const fs::path& to) {
    // Fails when `to` exists, so a copy is never merged into an older one.
    if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(path_error("creating", to, errno));
    DIR* listing = ::opendir(from.c_str());
    if (listing == nullptr) return std::unexpected(path_error("reading", from, errno));
    Status status;
    for (;;) {
        // readdir returns null both at the end and on an error, and copying the previous entry may
        // have left errno set, so it is cleared on each turn.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) status = std::unexpected(path_error("reading", from, errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        status = copy_entry(from / name, to / name);
        // Leaves the loop instead of returning, so that the listing is still closed.
        if (!status) break;
    }
    ::closedir(listing);
    if (!status) return status;
    // Flushing the files does not ensure that their names are on disk; those belong to the
    // directory, flushed once all its entries exist.
    const UniqueFd dir(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) return std::unexpected(path_error("writing", to, errno));
    return {};
}

bool same_content(const fs::path& a, const fs::path& b) {
    const auto first = open_tree_file(a);
    const auto second = open_tree_file(b);
    return first && second && same_bytes(*first, *second);
}

bool same_tree(const fs::path& original, const fs::path& copy, std::string_view left_out) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    auto names = names_in(original);
    const auto copied = names_in(copy);
    if (!names || !copied) return false;
    // Dropped from the original's names only, and only at this level: with {a, b, c} and c left
    // out, the copy must hold exactly {a, b}.
    if (!left_out.empty()) names->erase(std::string(left_out));
    if (*names != *copied) return false;
    for (const auto& name : *names) {
        if (!same_entry(original / name, copy / name)) return false;
    }
    return true;
}

// Best effort: a directory that cannot be opened or flushed is passed over, and the caller is not
// told.
void sync_dir(const fs::path& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

}  // namespace tembrix::config_detail
