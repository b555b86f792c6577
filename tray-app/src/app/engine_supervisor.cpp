#include "app/engine_supervisor.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

#include <QPointer>

#include "contract/texts.hpp"

namespace tembrix::app_ui {

Milliseconds restart_delay(int consecutive_failures) {
    Milliseconds delay = first_restart_delay;
    for (int i = 1; i < consecutive_failures && delay < longest_restart_delay; ++i) delay *= 2;
    return std::min(delay, longest_restart_delay);
}

std::optional<Milliseconds> RestartHistory::record_failure(Milliseconds now) {
    // An engine that ran for a whole window was healthy: its end starts the pauses over.
    if (started_at_ && now - *started_at_ >= restart_failure_window) consecutive_ = 0;
    // A launch that fails after this one must not count as another long run.
    started_at_.reset();
    ++consecutive_;
    failures_.push_back(now);
    while (!failures_.empty() && now - failures_.front() >= restart_failure_window) failures_.pop_front();
    if (std::ssize(failures_) >= restart_failures_to_give_up) return std::nullopt;
    return restart_delay(consecutive_);
}

std::optional<Milliseconds> RestartHistory::next_delay(Milliseconds now) const {
    RestartHistory trial = *this;
    return trial.record_failure(now);
}

void RestartHistory::clear() {
    failures_.clear();
    consecutive_ = 0;
    started_at_.reset();
}

namespace {

// Delays are whole seconds; a part of one still counts as one.
std::string whole_seconds(Milliseconds left) { return std::to_string((left.count() + 999) / 1000) + " s"; }

std::string late_engine_outlook(const EngineStatus& status) {
    if (status.restart_in <= Milliseconds{0}) {
        return status.last_try ? "Tembrix is stopping it." : "Tembrix is stopping it to start a new one.";
    }
    if (status.last_try) return "If it does not answer, Tembrix stops it in " + whole_seconds(status.restart_in) + ".";
    return "If it does not answer, a new engine starts in " + whole_seconds(status.restart_in) + ".";
}

}  // namespace

bool engine_watches(EngineState state) {
    switch (state) {
        case EngineState::Running:
        case EngineState::NotResponding:
        case EngineState::Waiting:
            return true;
        case EngineState::Restarting:
        case EngineState::GaveUp:
        case EngineState::Quit:
            return false;
    }
    return true;
}

ShownReading shown_reading(EngineState state) {
    if (!engine_watches(state)) return ShownReading::Unwatched;
    return state == EngineState::Running ? ShownReading::Current : ShownReading::Last;
}

std::string_view to_string(ShownReading reading) {
    switch (reading) {
        case ShownReading::Current: return "current";
        case ShownReading::Last: return "last";
        case ShownReading::Unwatched: return "unwatched";
    }
    return "current";
}

ShownReading shown_reading_of_word(std::string_view word) {
    for (const auto reading : {ShownReading::Last, ShownReading::Unwatched}) {
        if (word == to_string(reading)) return reading;
    }
    return ShownReading::Current;
}

bool shows_a_finding(const PopoverSnapshot& snapshot) {
    return !snapshot.rows.empty() || snapshot.global_tone != SnapshotTone::AllClear;
}

bool engine_has_read_machine(const PopoverSnapshot& snapshot) {
    return snapshot.footer_telemetry.storage_text != contract::kStoragePendingLine || !snapshot.rows.empty() ||
           snapshot.bootstrap_scan.watched_process_count > 0;
}

std::optional<EngineStatusText> engine_status_text(const EngineStatus& status) {
    const std::string ended = "The Tembrix engine " + (status.exit ? describe(*status.exit) : std::string("stopped")) + ".";
    switch (status.state) {
        case EngineState::Running:
            return std::nullopt;
        case EngineState::NotResponding:
            return EngineStatusText{
                .is_error = false,
                .title = "Engine not responding since " +
                         (status.since ? local_time_of_day(*status.since) : std::string("a moment ago")),
                .message = "What is shown is from before then and may be out of date. " + late_engine_outlook(status)};
        case EngineState::Restarting: {
            if (status.restart_in <= Milliseconds{0}) {
                return EngineStatusText{.title = "Engine stopped", .message = ended + " Starting a new one."};
            }
            return EngineStatusText{.title = "Engine stopped",
                                    .message = ended + " A new one starts in " + whole_seconds(status.restart_in) + "."};
        }
        case EngineState::Waiting:
            return EngineStatusText{
                .is_error = false,
                .title = "Waiting for the new engine",
                .message = ended + " A new one is reading the machine; what is shown is from before the stop."};
        case EngineState::GaveUp:
            return EngineStatusText{
                .title = "Engine stopped",
                .message = ended + " It stopped " + std::to_string(restart_failures_to_give_up) +
                           " times within 2 minutes, so Tembrix no longer restarts it by itself.",
                .retry_label = "Retry"};
        case EngineState::Quit:
            return EngineStatusText{.is_error = false,
                                    .title = "Engine quit",
                                    .message = "You quit the Tembrix engine; memory is not being watched.",
                                    .retry_label = "Start engine"};
    }
    return std::nullopt;
}

std::string local_time_of_day(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return "an unknown time";
    std::array<char, 16> text{};
    const auto length = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
    return std::string(text.data(), length);
}

EngineSupervisor::EngineSupervisor(std::shared_ptr<TembrixBackend> backend, std::shared_ptr<Scheduler> scheduler,
                                   QObject* parent)
    : QObject(parent), backend_(std::move(backend)), scheduler_(std::move(scheduler)) {
    connect(backend_.get(), &TembrixBackend::engine_stopped, this, &EngineSupervisor::engine_stopped);
    connect(backend_.get(), &TembrixBackend::engine_started, this, &EngineSupervisor::engine_started);
    connect(backend_.get(), &TembrixBackend::snapshot_published, this, &EngineSupervisor::snapshot_arrived);
    connect(backend_.get(), &TembrixBackend::engine_not_responding, this, &EngineSupervisor::engine_late);
    connect(backend_.get(), &TembrixBackend::engine_responding, this, &EngineSupervisor::engine_answering);
}

void EngineSupervisor::engine_late(qint64 since_ms, qint64 gives_up_in_ms) {
    // A stopped or restarting engine already says more than this.
    if (status_.state != EngineState::Running || awaiting_first_reply_) return;
    // The client stops the engine when its bound has passed; the pause that follows is the one
    // its end will be given.
    const Milliseconds stops_in{std::max<qint64>(gives_up_in_ms, 0)};
    const auto pause = history_.next_delay(scheduler_->now() + stops_in);
    set_status({.state = EngineState::NotResponding,
                .restart_in = stops_in + pause.value_or(Milliseconds{0}),
                .last_try = !pause.has_value(),
                .since = std::chrono::system_clock::time_point(std::chrono::milliseconds(since_ms))});
    start_countdown(scheduler_->now() + status_.restart_in);
}

void EngineSupervisor::engine_answering() {
    if (status_.state != EngineState::NotResponding) return;
    cancel_restart();
    set_status({});
}

void EngineSupervisor::engine_stopped(const EngineStop& stop) {
    // One engine at a time: the backend reports an end only once the child has been reaped, and
    // a new one is asked for only after such a report.
    cancel_restart();
    awaiting_first_reply_ = false;
    if (stop.by_user) {
        set_status({.state = EngineState::Quit, .exit = stop.exit});
        return;
    }
    const auto delay = history_.record_failure(scheduler_->now());
    if (!delay) {
        set_status({.state = EngineState::GaveUp, .exit = stop.exit});
        return;
    }
    set_status({.state = EngineState::Restarting, .exit = stop.exit, .restart_in = *delay});
    restart_job_ = scheduler_->schedule(*delay, [self = QPointer<EngineSupervisor>(this)] {
        if (self) self->launch_next();
    });
    start_countdown(scheduler_->now() + *delay);
}

void EngineSupervisor::start_countdown(Milliseconds due) {
    restart_due_ = due;
    count_down();
}

void EngineSupervisor::count_down() {
    const auto left = std::max(restart_due_ - scheduler_->now(), Milliseconds{0});
    EngineStatus next = status_;
    next.restart_in = left;
    set_status(std::move(next));
    if (left <= Milliseconds{0}) return;
    // The text shows whole seconds, a part of one counting as one: the next change is when the
    // time left drops to the whole second below. A restart's last step is the launch itself; a
    // late engine's is its stop, which the client reports on its own, so the count reaches 0.
    const Milliseconds second{1000};
    const auto to_next = left - (left - Milliseconds{1}) / second * second;
    if (to_next >= left && status_.state == EngineState::Restarting) return;
    countdown_job_ = scheduler_->schedule(to_next, [self = QPointer<EngineSupervisor>(this)] {
        if (self) self->count_down();
    });
}

void EngineSupervisor::cancel_restart() {
    if (restart_job_) restart_job_->cancel();
    restart_job_.reset();
    if (countdown_job_) countdown_job_->cancel();
    countdown_job_.reset();
}

void EngineSupervisor::launch_next() {
    cancel_restart();
    set_status({.state = EngineState::Restarting, .exit = status_.exit, .restart_in = Milliseconds{0}});
    backend_->restart_engine();
}

void EngineSupervisor::engine_started() {
    history_.record_start(scheduler_->now());
    // The first engine needs no sign of life to clear anything.
    if (status_.state != EngineState::Running) awaiting_first_reply_ = true;
}

void EngineSupervisor::snapshot_arrived(const PopoverSnapshot& snapshot) {
    // Snapshots of an ended engine arrive before its end is reported, so the first snapshot after
    // a start is the new engine's.
    if (!awaiting_first_reply_ && status_.state != EngineState::Waiting) return;
    if (awaiting_first_reply_) first_reading_at_.reset();
    awaiting_first_reply_ = false;
    const auto now = scheduler_->now();
    if (engine_has_read_machine(snapshot)) {
        if (!first_reading_at_) first_reading_at_ = now;
        // An all-clear is believed once the new engine has read long enough to see growth.
        if (shows_a_finding(snapshot) || now - *first_reading_at_ >= new_engine_settle_time) {
            set_status({});
            return;
        }
    }
    if (status_.state != EngineState::Waiting) set_status({.state = EngineState::Waiting, .exit = status_.exit});
}

void EngineSupervisor::retry() {
    if (status_.state != EngineState::GaveUp && status_.state != EngineState::Quit) return;
    history_.clear();
    launch_next();
}

void EngineSupervisor::set_status(EngineStatus status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit status_changed();
}

}  // namespace tembrix::app_ui
