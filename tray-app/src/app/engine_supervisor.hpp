// The app keeps its engine alive, and says when it has stopped answering. The engine is the process an out-of-memory killer is likely to
// end first, exactly when the user needs it, so an engine that ends without the user asking is
// replaced after a growing pause (1, 2, 4 … 30 s); one that keeps failing (5 ends within
// 2 minutes) is left stopped until the user retries. After the user's own quit nothing starts
// by itself. An engine that is late with a reply makes what is shown stale until it answers; one
// that misses its bound is stopped by the client and replaced like any other, and the popover
// counts down to that. A new engine knows nothing of the machine until its collector has read
// it once: until then the popover keeps what it showed before the stop. Every wait runs on the
// app's Scheduler.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "app/scheduler.hpp"
#include "backend/engine_exit.hpp"
#include "backend/tembrix_backend.hpp"
#include "models/popover_snapshot.hpp"

namespace tembrix::app_ui {

inline constexpr Milliseconds restart_failure_window{std::chrono::minutes(2)};
inline constexpr int restart_failures_to_give_up = 5;
inline constexpr Milliseconds first_restart_delay{std::chrono::seconds(1)};
inline constexpr Milliseconds longest_restart_delay{std::chrono::seconds(30)};
// A new engine scores growth from its own readings, so its first ones rank nothing: until it
// shows a finding, what was shown before its start stays for this long after its first reading.
inline constexpr Milliseconds new_engine_settle_time{std::chrono::seconds(10)};

// The pause before the engine that follows `consecutive_failures` (1 or more) failed ones:
// 1 s, doubling, at most 30 s.
[[nodiscard]] Milliseconds restart_delay(int consecutive_failures);

// The ends of engines that failed, and when the current one started. An engine that ran for the
// whole failure window before it ended starts the pauses over.
class RestartHistory {
public:
    // The pause before the next engine, or none when this is the fifth failure within the
    // window and the app should stop trying.
    [[nodiscard]] std::optional<Milliseconds> record_failure(Milliseconds now);
    // What `record_failure` would answer for a failure at `now`, without recording it.
    [[nodiscard]] std::optional<Milliseconds> next_delay(Milliseconds now) const;
    void record_start(Milliseconds now) { started_at_ = now; }
    // A fresh start, as after the user's Retry.
    void clear();

private:
    std::deque<Milliseconds> failures_;
    int consecutive_ = 0;
    std::optional<Milliseconds> started_at_;
};

enum class EngineState {
    Running,        // an engine runs (or none was ever found: nothing to supervise)
    NotResponding,  // it runs but is late with a reply: what is shown is from before `since`
    Restarting,  // it ended by itself; a new one is on its way
    Waiting,     // a new one answers but has not read the machine long enough: what is shown is from before the stop
    GaveUp,      // it failed too often; waiting for the user's Retry
    Quit,        // the user quit it; waiting for the user to start it again
};

struct EngineStatus {
    EngineState state = EngineState::Running;
    // How the last engine ended; none while running.
    std::optional<EngineExit> exit;
    // Restarting: what is left of the pause before the new engine, 0 once it has been launched.
    // NotResponding: how long until a new engine starts if this one stays silent (the rest of
    // its reply bound, then the pause), 0 once it is being stopped. It counts down, changing as
    // the whole seconds shown change.
    Milliseconds restart_in{0};
    // NotResponding: stopping this engine would be one failure too many, so none follows it.
    bool last_try = false;
    // NotResponding: when the request it has not answered went out.
    std::optional<std::chrono::system_clock::time_point> since;

    friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

// Whether an engine watches memory: none does after the user's quit, while a stopped engine waits
// for its restart, or after the app gave up restarting it. A late engine still watches, and so
// does a new one that is reading the machine.
[[nodiscard]] bool engine_watches(EngineState state);

// What the popover's figures and verdicts are of. An engine's reading stays on screen when the
// engine falls silent or stops, so that the person keeps what it found; it must then never read
// as the machine now.
enum class ShownReading {
    Current,    // the running engine's latest reading
    Last,       // the reading from before a late reply or the stop, while an engine watches
    Unwatched,  // the reading from before the stop, and no engine watches memory
};
[[nodiscard]] ShownReading shown_reading(EngineState state);
// "current", "last", "unwatched", the words the views take; an unknown word reads as current.
[[nodiscard]] std::string_view to_string(ShownReading reading);
[[nodiscard]] ShownReading shown_reading_of_word(std::string_view word);

// The popover's headline while no engine watches, in place of any verdict on the machine (an
// all-clear included): the summary's, and the card's when the card names no program.
inline constexpr std::string_view kUnwatchedHeadline = "Memory is not being watched";

// What the popover shows for a stopped engine. `is_error` gives the error look (every end but
// the user's own quit); `retry_label` is empty when there is nothing for the user to do.
struct EngineStatusText {
    bool is_error = true;
    std::string title;
    std::string message;
    std::string retry_label;

    friend bool operator==(const EngineStatusText&, const EngineStatusText&) = default;
};
// None while the engine runs and answers.
[[nodiscard]] std::optional<EngineStatusText> engine_status_text(const EngineStatus& status);

// Whether the engine that sent `snapshot` has read the machine: its collector has published
// (the storage line is no longer the start's), or it already shows a program. An engine's
// start shows neither, whatever runs.
[[nodiscard]] bool engine_has_read_machine(const PopoverSnapshot& snapshot);
// Whether `snapshot` shows a finding: a row, or a tone other than all clear.
[[nodiscard]] bool shows_a_finding(const PopoverSnapshot& snapshot);

// "10:32:05": the local wall-clock time of day.
[[nodiscard]] std::string local_time_of_day(std::chrono::system_clock::time_point time);

class EngineSupervisor final : public QObject {
    Q_OBJECT

public:
    EngineSupervisor(std::shared_ptr<TembrixBackend> backend, std::shared_ptr<Scheduler> scheduler,
                     QObject* parent = nullptr);

    [[nodiscard]] const EngineStatus& status() const { return status_; }
    // A new engine's snapshots are not shown while this holds (see EngineState::Waiting).
    [[nodiscard]] bool awaiting_reading() const { return status_.state == EngineState::Waiting; }

    // The user's Retry (or start after a quit): a new engine at once, with the failures
    // forgotten. Ignored while an engine runs or a restart is already on its way.
    void retry();

signals:
    void status_changed();

private:
    void engine_stopped(const EngineStop& stop);
    void engine_started();
    void snapshot_arrived(const PopoverSnapshot& snapshot);
    void engine_late(qint64 since_ms, qint64 gives_up_in_ms);
    void engine_answering();
    void launch_next();
    // Brings `restart_in` to what is left until `restart_due_` and arms the next step of the
    // countdown.
    void count_down();
    void start_countdown(Milliseconds due);
    void cancel_restart();
    void set_status(EngineStatus status);

    std::shared_ptr<TembrixBackend> backend_;
    std::shared_ptr<Scheduler> scheduler_;
    RestartHistory history_;
    EngineStatus status_;
    std::optional<JobHandle> restart_job_;
    // While a restart waits (or a late engine runs): when the next engine is due, and the job
    // that updates the countdown.
    Milliseconds restart_due_{0};
    std::optional<JobHandle> countdown_job_;
    // A new engine was launched and has not answered yet: the stopped look stays until it does.
    bool awaiting_first_reply_ = false;
    // When the new engine first showed that it had read the machine.
    std::optional<Milliseconds> first_reading_at_;
};

}  // namespace tembrix::app_ui
