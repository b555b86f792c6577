#include "app/scheduler.hpp"

#include <algorithm>
#include <utility>

#include <QTimer>

namespace tembrix::app_ui {

JobHandle Scheduler::schedule(Milliseconds delay, std::function<void()> job) {
    auto cancelled = std::make_shared<bool>(false);
    arm(std::max(delay, Milliseconds{0}), [cancelled, job = std::move(job)] {
        if (!*cancelled) job();
    });
    return JobHandle(std::move(cancelled));
}

Milliseconds QtScheduler::now() const {
    // The clock QTimer itself runs on.
    return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void QtScheduler::arm(Milliseconds delay, std::function<void()> run) {
    // Precise: the waits are meant to have no tolerance.
    QTimer::singleShot(delay, Qt::PreciseTimer, context_.get(), std::move(run));
}

void ManualScheduler::arm(Milliseconds delay, std::function<void()> run) {
    jobs_.push_back({now_ + delay, next_order_++, std::move(run)});
}

void ManualScheduler::advance(Milliseconds by) {
    const auto target = now_ + std::max(by, Milliseconds{0});
    for (;;) {
        const auto next = std::ranges::min_element(jobs_, [](const Waiting& a, const Waiting& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == jobs_.end() || next->due > target) break;
        now_ = next->due;
        // Taken out before it runs: the job may schedule others, which reallocates the list.
        auto run = std::move(next->run);
        jobs_.erase(next);
        run();
    }
    now_ = target;
}

}  // namespace tembrix::app_ui
