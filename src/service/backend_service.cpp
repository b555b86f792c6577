#include "service/backend_service.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/collector.hpp"
#include "app/control_channels.hpp"
#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "prune/prune_files.hpp"
#include "service/dispatcher.hpp"
#include "service/initial_state.hpp"
#include "service/instance_lock.hpp"
#include "service/stop_signals.hpp"
#include "session/filed_runs.hpp"
#include "store/artifact_metadata.hpp"
#include "store/baselines.hpp"
#include "store/retention.hpp"
#include "store/sessions.hpp"
#include "ui/contract/json_writer.hpp"
#include "ui/contract/protocol.hpp"

namespace tembrix::service {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kActionRetentionMs = 7'776'000'000;  // 90 days
// How long shutdown waits for a collector tick in progress to end. The collector checks for the
// shutdown at the top of every tick, so this is only ever the rest of one tick; were it to run
// past the bound, the thread is left to the process's end as before.
constexpr std::chrono::seconds kCollectorStopBound{10};

bool is_quit(const ui::BackendRequest& request) {
    const auto* command = std::get_if<ui::DispatchCommand>(&request);
    return command != nullptr && command->command_id == kQuitCommand;
}

// The collector thread, and the knowledge whether its body has returned. The service stops it by
// its channels; joining it once it has returned keeps the process's exit (static destructors of
// the logger and the database library) from running under a tick in progress.
class CollectorThread {
public:
    static Result<CollectorThread> start(app::CollectorInputs inputs) {
        auto done = std::make_shared<Done>();
        auto thread = app::spawn_named_thread(std::string(app::kCollectorThreadName),
                                              [inputs = std::move(inputs), done]() mutable {
                                                  app::run_collector(std::move(inputs));
                                                  const std::lock_guard lock(done->mutex);
                                                  done->finished = true;
                                                  done->cv.notify_all();
                                              });
        if (!thread) return std::unexpected(std::move(thread.error()));
        return CollectorThread(std::move(*thread), std::move(done));
    }
    CollectorThread(CollectorThread&&) noexcept = default;
    CollectorThread& operator=(CollectorThread&&) = delete;
    CollectorThread(const CollectorThread&) = delete;
    CollectorThread& operator=(const CollectorThread&) = delete;
    // Call only once the service has dropped its ends of the channels.
    ~CollectorThread() {
        if (!thread_.joinable()) return;
        std::unique_lock lock(done_->mutex);
        if (done_->cv.wait_for(lock, kCollectorStopBound, [this] { return done_->finished; })) {
            lock.unlock();
            thread_.join();
        } else {
            thread_.detach();
        }
    }

private:
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    CollectorThread(std::thread thread, std::shared_ptr<Done> done)
        : thread_(std::move(thread)), done_(std::move(done)) {}
    std::thread thread_;
    std::shared_ptr<Done> done_;
};

void startup_prune(const TembrixConfig& config, const SharedStore& store) {
    std::vector<Uuid> protected_sessions;
    for (const SessionRecord& session : load_running_sessions(*store.lock())) protected_sessions.push_back(session.id);
    StorageUsageCache no_cache;
    const PruneOutcome outcome = prune_storage(config.storage, protected_sessions, no_cache);
    const std::int64_t now = std::max<std::int64_t>(clock::now_ms(), 0);
    {
        auto guard = store.lock();
        const std::int64_t history_cutoff =
            now - static_cast<std::int64_t>(config.storage.history_retention_days) * kDayMs;
        delete_old_compact_history(*guard, history_cutoff);
        delete_old_findings(*guard, history_cutoff);
        delete_old_actions(*guard, now - kActionRetentionMs);
        vacuum(*guard);
    }
    if (outcome.total_freed_bytes != 0) {
        log::logger("tembrix::app")->info("startup prune freed {}", format_bytes(outcome.total_freed_bytes));
    }
}

// Whether a read or write that failed with errno's error did so because the descriptor is a
// terminal that has gone (closed, hung up): no more input can come, as at the end of input, and
// no one is left to read a reply. Its SIGHUP may arrive only after the call has failed.
bool terminal_hung_up(int fd) {
    if (errno != EIO) return false;
    const int saved = errno;
    struct stat info {};
    const bool character_device = ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
    errno = saved;
    return character_device;
}

}  // namespace

Result<bool> LineReader::wait_for_input() {
    if (stop_fd_ < 0) return true;
    for (;;) {
        std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (fds[1].revents != 0) return false;
        // Readable, at its end, in error or not open: the read that follows tells which.
        if (fds[0].revents != 0) return true;
    }
}

Result<LineStatus> LineReader::read_line(std::string& line) {
    line.clear();
    bool too_long = false;
    std::size_t kept = 0;  // bytes of the line so far, line feed not counted
    for (;;) {
        if (start_ < end_) {
            const char* begin = buffer_.data() + start_;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
            const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - begin) + 1 : end_ - start_;
            kept += newline != nullptr ? take - 1 : take;
            if (!too_long && kept > kMaxRequestLineBytes) {
                // The rest of the line is dropped as it arrives, so memory stays bounded by the
                // limit whatever the peer sends.
                too_long = true;
                line.clear();
            }
            if (!too_long) line.append(begin, take);
            start_ += take;
            if (newline != nullptr) return too_long ? LineStatus::TooLong : LineStatus::Line;
        }
        if (at_end_) break;
        const auto waited = wait_for_input();
        if (!waited) return std::unexpected(waited.error());
        if (!*waited) {
            stopped_ = true;
            return LineStatus::End;
        }
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EBADF && !terminal_hung_up(fd_)) return std::unexpected(last_os_error());
        }
        start_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (got <= 0) at_end_ = true;
    }
    if (too_long) return LineStatus::TooLong;
    return line.empty() ? LineStatus::End : LineStatus::Line;
}

namespace {

// Waits until the descriptor can take bytes or a stop arrives; false when stopped.
Result<bool> wait_for_room(int fd, int stop_fd) {
    for (;;) {
        std::array<pollfd, 2> fds{{{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (fds[1].revents != 0) return false;
        // Room, an error or a reader that has gone: the write that follows tells which.
        if (fds[0].revents != 0) return true;
    }
}

}  // namespace

Status write_all_fd(int fd, std::string_view bytes) {
    const auto written = write_all_fd(fd, bytes, -1);
    if (!written) return std::unexpected(written.error());
    return {};
}

Result<WriteEnd> write_all_fd(int fd, std::string_view bytes, int stop_fd) {
    while (!bytes.empty()) {
        std::size_t chunk = bytes.size();
        if (stop_fd >= 0) {
            // A reader that stopped reading must not keep a stop from being heard: wait for room
            // beside the stop, then write no more than a pipe with room takes without blocking.
            const auto room = wait_for_room(fd, stop_fd);
            if (!room) return std::unexpected(room.error());
            if (!*room) return WriteEnd::Stopped;
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        const ssize_t put = ::write(fd, bytes.data(), chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EBADF || terminal_hung_up(fd)) return WriteEnd::Written;
            return std::unexpected(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return WriteEnd::Written;
}

Result<LoopEnd> serve_requests(const app::BackendContext& context, int input_fd, int output_fd, int stop_fd) {
    LineReader reader(input_fd, stop_fd);
    std::string line;
    std::string out_buffer;
    out_buffer.reserve(kStreamBufferBytes);
    for (;;) {
        const auto got = reader.read_line(line);
        if (!got) return std::unexpected(got.error());
        if (*got == LineStatus::End) return reader.stopped() ? LoopEnd::Stopped : LoopEnd::EndOfInput;
        // A line that is not UTF-8 is one bad request like any other: it gets its error reply and
        // the service reads on, since the app's engine must not die of one stray byte.
        const bool too_long = *got == LineStatus::TooLong;
        const bool valid = !too_long && text::is_valid_utf8(line);
        const std::string_view trimmed = valid ? text::trim_unicode(line) : std::string_view(line);
        if (!too_long && trimmed.empty()) continue;

        // The reply shows the newest state the collector published before this line was read:
        // a state published while the loop waited for the line is taken in now, not after it.
        app::drain_monitor_updates(context.update_rx, *context.monitor, *context.artifacts, context.store);

        bool quit = false;
        ui::BackendEnvelope reply;
        if (too_long) {
            reply = ui::invalid_request_reply(Error(std::string(kLineTooLongMessage)));
        } else if (!valid) {
            reply = ui::invalid_request_reply(Error(std::string(kInvalidUtf8Message)));
        } else if (auto request = ui::decode_backend_request(trimmed)) {
            quit = is_quit(*request);
            reply = handle_backend_request(context, *request);
        } else {
            reply = ui::invalid_request_reply(request.error());
        }

        out_buffer.clear();
        bool stopped = false;
        ui::JsonWriter out(out_buffer, ui::Layout::Compact,
                           [output_fd, stop_fd, &stopped](std::string_view bytes) -> Status {
                               const auto written = write_all_fd(output_fd, bytes, stop_fd);
                               if (!written) return std::unexpected(written.error());
                               if (*written == WriteEnd::Stopped) {
                                   stopped = true;
                                   return std::unexpected(Error("stopped while the reply waited for its reader"));
                               }
                               return {};
                           },
                           kStreamBufferBytes);
        Status sent = ui::write_reply(out, reply);
        if (sent) sent = out.flush();
        if (stopped) return LoopEnd::Stopped;
        if (!sent) return std::unexpected(sent.error());
        if (quit) return LoopEnd::Quit;
    }
}

namespace {

// Everything the service holds besides its lock; the store closes when this returns, before the
// lock is released, so the next service never opens a store that is still being closed.
Status serve_under_lock(int stop_fd) {
    auto config = std::make_shared<app::SharedConfig>();
    {
        ConfigReading reading = read_config();
        config->config = std::move(reading.config);
        config->unreadable_file = std::move(reading.unreadable);
    }
    auto opened = open_store();
    if (!opened) return std::unexpected(std::move(opened.error()));
    const SharedStore store(std::move(*opened));

    auto baselines = std::make_shared<scoring::SharedBaselineIndex>();
    {
        auto guard = store.lock();
        baselines->index.records = index_baselines(load_baselines(*guard));
    }
    TembrixConfig config_copy;
    {
        const std::lock_guard guard(config->mutex);
        config_copy = config->config;
    }
    // A run whose session the database did not take in time is filed before anything is pruned.
    session::file_abandoned_runs(*store.lock());
    // Deleting old history can wait for a later prune: a database another program holds does not
    // keep the first reply waiting on it.
    if (config_copy.storage.auto_prune_on_start) startup_prune(config_copy, store.brief());

    auto monitor = app::make_monitor_handle(initial_monitor_state(config, store));
    auto artifacts = app::make_artifact_list_handle(load_artifact_metadata(*store.lock()));
    std::optional<app::ControlChannels> channels(app::make_control_channels());
    std::optional<app::BackendContext> context(app::BackendContext{
        .config = config,
        .store = store,
        .monitor = std::move(monitor),
        .artifacts = std::move(artifacts),
        .ui_state = app::make_ui_state_handle(),
        .shutdown_tx = channels->shutdown_tx,
        .wake_tx = channels->wake_tx,
        .update_rx = app::make_update_channel(),
        .frontmost_pid = process_meta::make_frontmost_pid_cell(),
        .platform = nullptr,
    });

    auto collector = CollectorThread::start(app::CollectorInputs{
        .updates = context->update_rx,
        .shutdown = channels->shutdown_rx,
        .wake = channels->wake_rx,
        .config = config,
        .frontmost_pid = context->frontmost_pid,
        .store = store,
        .baselines = std::move(baselines),
        .started_by_action = context->started_by_action,
    });
    // Only the context holds senders from here on, so dropping it closes the channels.
    channels.reset();
    if (!collector) return std::unexpected(std::move(collector.error()));
    std::optional<CollectorThread> running(std::move(*collector));

    const auto ended = serve_requests(*context, STDIN_FILENO, STDOUT_FILENO, stop_fd);
    if (ended) (void)context->shutdown_tx.send();
    // Dropping the service's senders closes the control channels, which ends the collector even
    // when no shutdown message went out; then the collector is given the rest of its tick.
    context.reset();
    running.reset();
    // History the collector kept for a busy database since its last pass gets one more brief try.
    store.brief().lock()->retry_deferred_writes();
    if (!ended) return std::unexpected(ended.error());
    return {};
}

}  // namespace

Status run_ui_backend() {
    log::install_env_logging();
    // First, so that a stop from here on ends the service in order, and last to go.
    auto stop = StopSignals::install();
    if (!stop) return std::unexpected(std::move(stop.error()));
    if (const Status made = ensure_data_dirs(); !made) return made;
    auto lock = acquire_instance_lock(data_dir() / kLockFileName);
    if (!lock) return std::unexpected(std::move(lock.error()));
    const Status served = serve_under_lock(stop->fd());
    release_instance_lock(*lock);
    return served;
}

}  // namespace tembrix::service
