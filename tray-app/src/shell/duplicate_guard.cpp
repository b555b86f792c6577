#include "shell/duplicate_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

namespace tembrix::app_ui {
namespace {

constexpr const char* lock_name = "tembrix-ui.lock";
constexpr const char* socket_name = "tembrix-ui.sock";
constexpr QByteArrayView activate_request = "activate\n";
// A running copy answers at once from its event loop; a copy that is hung must not keep the
// second launch waiting long, so these bound every step of the request.
constexpr int socket_wait_ms = 2000;

std::string os_error(std::string_view what, int code) {
    return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

flock whole_file_write_lock() {
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

void ask_to_activate(const std::filesystem::path& socket_path) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_path.string()));
    if (!socket.waitForConnected(socket_wait_ms)) return;
    socket.write(activate_request.data(), activate_request.size());
    if (socket.waitForBytesWritten(socket_wait_ms)) socket.waitForReadyRead(socket_wait_ms);
    socket.disconnectFromServer();
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_runtime_dir(const std::optional<std::string>& xdg_runtime_dir,
                                                                       uid_t uid) {
    if (xdg_runtime_dir && !xdg_runtime_dir->empty()) return std::filesystem::path(*xdg_runtime_dir);
    // /tmp is shared: the directory must be ours alone, or another user could hold our lock or
    // answer in our place on the socket.
    const std::filesystem::path dir = "/tmp/tembrix-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("creating " + dir.string(), errno));
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(os_error("reading " + dir.string(), errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 0077) != 0) {
        return std::unexpected(dir.string() + " is not a private directory of this user");
    }
    return dir;
}

std::string duplicate_launch_line(pid_t existing_pid) {
    return "TembrixUIApp: duplicate UI launch detected; keeping existing instance pid " + std::to_string(existing_pid);
}

DuplicateInstanceGuard::DuplicateInstanceGuard(Key, int lock_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

DuplicateInstanceGuard::~DuplicateInstanceGuard() {
    if (server_ != nullptr) server_->close();
    // Closing the descriptor releases the lock; the file itself stays, so a later copy never
    // races with its removal.
    ::close(lock_fd_);
}

DuplicateInstanceGuard::Outcome DuplicateInstanceGuard::acquire(const std::filesystem::path& runtime_dir) {
    const auto lock_path = runtime_dir / lock_name;
    const auto socket_path = runtime_dir / socket_name;
    // A copy that ends between our failed lock and our query leaves the lock free: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return Unguarded{os_error("opening " + lock_path.string(), errno)};
        auto lock = whole_file_write_lock();
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            const std::string pid_text = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] const auto written = ::pwrite(fd, pid_text.data(), pid_text.size(), 0);
            }
            auto guard = std::make_unique<DuplicateInstanceGuard>(Key(), fd, socket_path);
            std::string reason;
            if (!guard->listen(reason)) return Unguarded{reason};
            return Primary{std::move(guard)};
        }
        const int lock_error = errno;
        if (lock_error != EACCES && lock_error != EAGAIN) {
            ::close(fd);
            return Unguarded{os_error("locking " + lock_path.string(), lock_error)};
        }
        // The kernel names the holder of a record lock, so the pid needs no trust in the file.
        auto query = whole_file_write_lock();
        const bool known = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK && query.l_pid > 0;
        ::close(fd);
        if (!known) continue;
        ask_to_activate(socket_path);
        return Secondary{query.l_pid};
    }
    return Unguarded{"the lock " + lock_path.string() + " changed hands repeatedly"};
}

bool DuplicateInstanceGuard::listen(std::string& reason) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const auto name = QString::fromStdString(socket_path_.string());
    // We hold the lock, so a socket file left there belongs to a copy that has ended.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        reason = "listening on " + socket_path_.string() + ": " + server_->errorString().toStdString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine();
                if (QByteArrayView(line) == activate_request) {
                    socket->write(QByteArray::number(static_cast<qint64>(::getpid())) + "\n");
                    socket->flush();
                    emit activation_requested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

std::unique_ptr<DuplicateInstanceGuard> DuplicateInstanceGuard::exit_if_secondary_instance() {
    std::optional<std::string> xdg;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) xdg = value;
    const auto dir = instance_runtime_dir(xdg, ::getuid());
    if (!dir) {
        std::cerr << "TembrixUIApp: running without the duplicate-launch guard: " << dir.error() << std::endl;
        return nullptr;
    }
    auto outcome = acquire(*dir);
    if (auto* secondary = std::get_if<Secondary>(&outcome)) {
        std::cerr << duplicate_launch_line(secondary->existing_pid) << std::endl;
        std::exit(0);
    }
    if (auto* unguarded = std::get_if<Unguarded>(&outcome)) {
        std::cerr << "TembrixUIApp: running without the duplicate-launch guard: " << unguarded->reason << std::endl;
        return nullptr;
    }
    return std::move(std::get<Primary>(outcome).guard);
}

}  // namespace tembrix::app_ui
