// The two schedulers behind the view model's timed effects: the manual clock the tests drive,
// and the Qt timers the app runs on.
#include <QTest>

#include "app/scheduler.hpp"
#include "qt_test_main.hpp"

using namespace std::chrono_literals;
using tembrix::app_ui::JobHandle;
using tembrix::app_ui::ManualScheduler;
using tembrix::app_ui::QtScheduler;

class SchedulerTest : public QObject {
    Q_OBJECT

private slots:
    void manual_clock_runs_due_jobs_in_order_including_ones_they_schedule();
    void cancelled_jobs_never_run();
    void qt_timers_run_jobs_and_drop_them_with_the_scheduler();
};

void SchedulerTest::manual_clock_runs_due_jobs_in_order_including_ones_they_schedule() {
    ManualScheduler scheduler;
    QStringList ran;
    scheduler.schedule(20ms, [&] { ran << "b@20"; });
    scheduler.schedule(10ms, [&] {
        ran << "a@10";
        // Falls due within the same advance, after the job already due at 20.
        scheduler.schedule(10ms, [&] { ran << "c@20"; });
    });
    scheduler.schedule(20ms, [&] { ran << "d@20"; });
    scheduler.advance(9ms);
    QVERIFY(ran.isEmpty());
    scheduler.advance(11ms);
    QCOMPARE(ran, (QStringList{"a@10", "b@20", "d@20", "c@20"}));
    QCOMPARE(scheduler.now(), 20ms);
    QCOMPARE(scheduler.waiting(), std::size_t{0});
}

void SchedulerTest::cancelled_jobs_never_run() {
    ManualScheduler scheduler;
    int runs = 0;
    const auto job = scheduler.schedule(5ms, [&] { ++runs; });
    const JobHandle copy = job;
    QVERIFY(!job.cancelled());
    copy.cancel();
    QVERIFY(job.cancelled());
    // Dropping a handle cancels nothing.
    { scheduler.schedule(5ms, [&] { runs += 10; }); }
    scheduler.advance(1s);
    QCOMPARE(runs, 10);
    QVERIFY(JobHandle().cancelled());
}

void SchedulerTest::qt_timers_run_jobs_and_drop_them_with_the_scheduler() {
    auto scheduler = std::make_unique<QtScheduler>();
    bool ran = false;
    bool cancelled_ran = false;
    bool orphan_ran = false;
    scheduler->schedule(1ms, [&] { ran = true; });
    scheduler->schedule(1ms, [&] { cancelled_ran = true; }).cancel();
    QTRY_VERIFY_WITH_TIMEOUT(ran, 10'000);
    QVERIFY(!cancelled_ran);

    scheduler->schedule(0ms, [&] { orphan_ran = true; });
    scheduler.reset();
    // A later job on a fresh scheduler runs; the orphan, due before it, never does.
    QtScheduler later;
    bool later_ran = false;
    later.schedule(5ms, [&] { later_ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(later_ran, 10'000);
    QVERIFY(!orphan_ran);
}

TEMBRIX_QTEST_GUILESS_MAIN(SchedulerTest)
#include "scheduler_test.moc"
