// Delayed jobs for the popover's timed effects (banner, highlights, pending marks, the held-back
// top row). Every wait goes through a Scheduler so that tests advance a manual clock instead of
// sleeping, and the app runs the same jobs on precise Qt timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>

namespace tembrix::app_ui {

using Milliseconds = std::chrono::milliseconds;

// A handle on one scheduled job. Copies share the job; cancelling any copy keeps the job from
// acting. Dropping every handle cancels nothing: a job nobody holds still runs.
class JobHandle {
public:
    JobHandle() = default;

    void cancel() const {
        if (cancelled_) *cancelled_ = true;
    }
    [[nodiscard]] bool cancelled() const { return !cancelled_ || *cancelled_; }

private:
    friend class Scheduler;
    explicit JobHandle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}

    std::shared_ptr<bool> cancelled_;
};

// Runs a job once, on the GUI thread, after a delay. A job cancelled during its wait does
// nothing when its time comes.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    JobHandle schedule(Milliseconds delay, std::function<void()> job);
    // The scheduler's own monotonic clock, from an arbitrary origin: the time jobs are due by.
    [[nodiscard]] virtual Milliseconds now() const = 0;

protected:
    // Implementations call `run` when the delay has passed.
    virtual void arm(Milliseconds delay, std::function<void()> run) = 0;
};

// Precise single-shot Qt timers. Jobs still waiting when the scheduler goes away never run.
class QtScheduler final : public Scheduler {
public:
    [[nodiscard]] Milliseconds now() const override;

protected:
    void arm(Milliseconds delay, std::function<void()> run) override;

private:
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

// A clock that moves only when told to, for tests: `advance` runs every job that falls due, in
// order of due time (then of scheduling), including jobs scheduled by the jobs it runs.
class ManualScheduler final : public Scheduler {
public:
    void advance(Milliseconds by);
    [[nodiscard]] Milliseconds now() const override { return now_; }
    // Jobs not yet run, cancelled ones included.
    [[nodiscard]] std::size_t waiting() const { return jobs_.size(); }

protected:
    void arm(Milliseconds delay, std::function<void()> run) override;

private:
    struct Waiting {
        Milliseconds due;
        std::uint64_t order;
        std::function<void()> run;
    };

    Milliseconds now_{0};
    std::uint64_t next_order_ = 0;
    std::vector<Waiting> jobs_;
};

}  // namespace tembrix::app_ui
