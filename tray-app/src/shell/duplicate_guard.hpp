// One running copy of the app per user session. The first copy holds a lock file in the user's
// runtime directory and listens on a local socket beside it; a later copy finds the lock taken,
// asks the first to show its popover, says which process it defers to and ends with status 0,
// before it has started an engine of its own.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QObject>

class QLocalServer;

namespace tembrix::app_ui {

// $XDG_RUNTIME_DIR when set and not empty; otherwise a directory of our own under /tmp
// (tembrix-<uid>), created private, and refused when someone else owns it or may write to it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_runtime_dir(
    const std::optional<std::string>& xdg_runtime_dir, uid_t uid);

// The line the second copy writes on standard error.
[[nodiscard]] std::string duplicate_launch_line(pid_t existing_pid);

class DuplicateInstanceGuard final : public QObject {
    Q_OBJECT

public:
    // This copy holds the lock and listens for later launches.
    struct Primary {
        std::unique_ptr<DuplicateInstanceGuard> guard;
    };
    // Another copy holds the lock; it has been asked to show itself.
    struct Secondary {
        pid_t existing_pid;
    };
    // The guard could not be set up (no runtime directory, a lock file we cannot open); the app
    // then runs unguarded rather than not at all.
    struct Unguarded {
        std::string reason;
    };
    using Outcome = std::variant<Primary, Secondary, Unguarded>;

    // Needs a Qt application object for the socket.
    [[nodiscard]] static Outcome acquire(const std::filesystem::path& runtime_dir);

    // The app's entry: acquires in the user's runtime directory; for a second copy, writes the
    // line and ends the process with status 0. An unguarded run says why in one line.
    [[nodiscard]] static std::unique_ptr<DuplicateInstanceGuard> exit_if_secondary_instance();

    // Only `acquire` makes a guard: it must hold the lock first.
    class Key {
        friend class DuplicateInstanceGuard;
        Key() = default;
    };
    DuplicateInstanceGuard(Key, int lock_fd, std::filesystem::path socket_path);
    ~DuplicateInstanceGuard() override;

signals:
    // A later launch asked this copy to come forward.
    void activation_requested();

private:
    bool listen(std::string& reason);

    int lock_fd_;
    std::filesystem::path socket_path_;
    QLocalServer* server_ = nullptr;  // owned by this object as its Qt child
};

}  // namespace tembrix::app_ui
