// The app's rule for an engine that ends: when a new one starts, when the app stops trying, what
// the user's quit and Retry do, and what the popover says meanwhile. Driven by a scripted backend
// and the manual clock, so no test waits.
#include <time.h>

#include <QTest>

#include "app/engine_supervisor.hpp"
#include "view_model_fixtures.hpp"
#include "qt_test_main.hpp"

using namespace std::chrono_literals;
using namespace tembrix::app_ui;
using tembrix::test::ScriptedBackend;

Q_DECLARE_METATYPE(tembrix::app_ui::EngineStatus)
Q_DECLARE_METATYPE(tembrix::app_ui::EngineStatusText)
Q_DECLARE_METATYPE(tembrix::app_ui::EngineState)

namespace {

const EngineExit killed{.cause = EngineExit::Cause::Signalled, .code = 9};
const EngineExit not_found{.cause = EngineExit::Cause::FailedToStart, .detail = "no engine executable was found"};

struct Supervised {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(ScenarioLibrary::all_clear());
    EngineSupervisor supervisor{backend, scheduler};

    [[nodiscard]] int restarts() const {
        return static_cast<int>(std::ranges::count(backend->calls, std::string("restart")));
    }
    [[nodiscard]] EngineState state() const { return supervisor.status().state; }

    // The new engine runs and answers: only its answer clears the stopped look.
    void engine_comes_back() {
        backend->engine_starts();
        QCOMPARE(state(), EngineState::Restarting);
        backend->publish(ScenarioLibrary::multi_row_suspect());
        QCOMPARE(state(), EngineState::Running);
    }

    // The engine ends; the next one is launched after exactly `pause`.
    void ends_and_is_replaced_after(const EngineExit& exit, Milliseconds pause) {
        const int before = restarts();
        backend->engine_ends(exit);
        QCOMPARE(state(), EngineState::Restarting);
        QCOMPARE(supervisor.status().restart_in, pause);
        QCOMPARE(supervisor.status().exit, std::optional(exit));
        scheduler->advance(pause - 1ms);
        QCOMPARE(restarts(), before);
        scheduler->advance(1ms);
        QCOMPARE(restarts(), before + 1);
        QCOMPARE(supervisor.status().restart_in, 0ms);
    }
};

}  // namespace

class EngineSupervisorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pauses_double_up_to_thirty_seconds_data();
    void pauses_double_up_to_thirty_seconds();
    void quick_failures_back_off_then_give_up_until_retry();
    void engines_that_live_a_while_back_off_without_giving_up();
    void an_engine_that_ran_the_whole_window_starts_the_pauses_over();
    void after_the_users_quit_nothing_starts_by_itself();
    void retry_is_ignored_while_an_engine_runs_or_is_on_its_way();
    void a_late_engine_is_stale_until_it_answers_or_ends();
    void the_pause_left_counts_down_in_whole_seconds();
    void a_new_engine_waits_until_it_has_read_the_machine();
    void status_texts_data();
    void status_texts();
    void what_is_shown_is_the_machine_now_only_while_the_engine_runs_data();
    void what_is_shown_is_the_machine_now_only_while_the_engine_runs();
};

void EngineSupervisorTest::initTestCase() {
    // The texts give local times of day.
    qputenv("TZ", "UTC");
    ::tzset();
}

void EngineSupervisorTest::pauses_double_up_to_thirty_seconds_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("seconds");
    for (const auto& [failures, seconds] : {std::pair{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {64, 30}}) {
        QTest::addRow("%d failures", failures) << failures << seconds;
    }
}

void EngineSupervisorTest::pauses_double_up_to_thirty_seconds() {
    QFETCH(int, failures);
    QFETCH(int, seconds);
    QCOMPARE(restart_delay(failures), Milliseconds(seconds * 1000));
}

// Four quick ends are replaced after 1, 2, 4 and 8 s (a launch that fails counts like an end);
// the fifth within two minutes leaves the engine stopped until the user's Retry, which starts
// one at once and forgets the failures.
void EngineSupervisorTest::quick_failures_back_off_then_give_up_until_retry() {
    Supervised s;
    s.backend->engine_starts();
    QCOMPARE(s.state(), EngineState::Running);

    s.ends_and_is_replaced_after(killed, 1s);
    s.engine_comes_back();
    s.ends_and_is_replaced_after(killed, 2s);
    s.engine_comes_back();
    s.ends_and_is_replaced_after(killed, 4s);
    s.ends_and_is_replaced_after(not_found, 8s);
    s.engine_comes_back();

    s.backend->engine_ends(killed);
    QCOMPARE(s.state(), EngineState::GaveUp);
    QCOMPARE(s.supervisor.status().exit, std::optional(killed));
    s.scheduler->advance(std::chrono::minutes(10));
    QCOMPARE(s.restarts(), 4);

    s.supervisor.retry();
    QCOMPARE(s.restarts(), 5);
    QCOMPARE(s.state(), EngineState::Restarting);
    s.engine_comes_back();
    s.ends_and_is_replaced_after(killed, 1s);
}

// An engine that dies 100 s after each start never has five ends within two minutes: the pauses
// keep growing to their cap and the app keeps replacing it.
void EngineSupervisorTest::engines_that_live_a_while_back_off_without_giving_up() {
    Supervised s;
    s.backend->engine_starts();
    for (const int seconds : {1, 2, 4, 8, 16, 30, 30, 30}) {
        s.scheduler->advance(100s);
        s.ends_and_is_replaced_after(killed, Milliseconds(seconds * 1000));
        s.engine_comes_back();
    }
    QCOMPARE(s.restarts(), 8);
}

void EngineSupervisorTest::an_engine_that_ran_the_whole_window_starts_the_pauses_over() {
    Supervised s;
    s.backend->engine_starts();
    s.ends_and_is_replaced_after(killed, 1s);
    s.engine_comes_back();
    s.ends_and_is_replaced_after(killed, 2s);
    s.engine_comes_back();
    s.scheduler->advance(restart_failure_window);
    s.ends_and_is_replaced_after(killed, 1s);
}

// The engine ends after the user's quit command: the popover says so without the error look, and
// only the user starts it again.
void EngineSupervisorTest::after_the_users_quit_nothing_starts_by_itself() {
    Supervised s;
    s.backend->engine_starts();
    s.backend->engine_ends({.cause = EngineExit::Cause::Exited, .code = 0}, true);
    QCOMPARE(s.state(), EngineState::Quit);
    s.scheduler->advance(std::chrono::minutes(10));
    QCOMPARE(s.restarts(), 0);
    const auto text = engine_status_text(s.supervisor.status());
    QVERIFY(text && !text->is_error);

    s.supervisor.retry();
    QCOMPARE(s.restarts(), 1);
    s.engine_comes_back();
}

void EngineSupervisorTest::retry_is_ignored_while_an_engine_runs_or_is_on_its_way() {
    Supervised s;
    s.backend->engine_starts();
    s.supervisor.retry();
    QCOMPARE(s.restarts(), 0);

    s.backend->engine_ends(killed);
    s.supervisor.retry();
    QCOMPARE(s.restarts(), 0);
    s.scheduler->advance(1s);
    QCOMPARE(s.restarts(), 1);
    // Launched and not yet answering: still on its way.
    s.supervisor.retry();
    s.scheduler->advance(std::chrono::minutes(10));
    QCOMPARE(s.restarts(), 1);
}

// Lateness only describes an engine that runs and has answered: a stopped or restarting engine
// keeps its own words, and a new engine's first answer still clears them.
void EngineSupervisorTest::a_late_engine_is_stale_until_it_answers_or_ends() {
    const qint64 since_ms = 1'800'000'000'000;
    const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(since_ms));
    Supervised s;
    s.backend->engine_starts();
    // 12 s left of its bound, then the first pause of 1 s.
    s.backend->engine_late(since_ms, 12'000);
    QCOMPARE(s.supervisor.status(),
             (EngineStatus{.state = EngineState::NotResponding, .restart_in = 13s, .since = since}));
    s.scheduler->advance(2500ms);
    QCOMPARE(s.supervisor.status().restart_in, 11000ms);
    s.backend->engine_answers();
    QCOMPARE(s.supervisor.status(), EngineStatus{});
    // Answered, it counts no more.
    s.scheduler->advance(std::chrono::minutes(1));
    QCOMPARE(s.supervisor.status(), EngineStatus{});

    // Late, then given up on by the client: replaced like any other end.
    s.backend->engine_late(since_ms);
    const EngineExit silent{.cause = EngineExit::Cause::Unresponsive, .detail = "15 s"};
    s.ends_and_is_replaced_after(silent, 1s);
    s.backend->engine_starts();
    s.backend->engine_late(since_ms + 20'000);
    QCOMPARE(s.state(), EngineState::Restarting);
    s.backend->engine_answers();
    QCOMPARE(s.state(), EngineState::Restarting);
    s.backend->publish(ScenarioLibrary::multi_row_suspect());
    QCOMPARE(s.state(), EngineState::Running);

    // Four quick ends: stopping the next would be the fifth, after which none starts by itself.
    for (int i = 0; i < 3; ++i) {
        s.backend->engine_ends(killed);
        s.scheduler->advance(longest_restart_delay);
        s.engine_comes_back();
    }
    s.backend->engine_late(since_ms, 2'000);
    QCOMPARE(s.supervisor.status(), (EngineStatus{.state = EngineState::NotResponding,
                                                  .restart_in = 2s,
                                                  .last_try = true,
                                                  .since = since}));
    s.scheduler->advance(2s);
    QCOMPARE(s.supervisor.status().restart_in, 0ms);
    QCOMPARE(s.state(), EngineState::NotResponding);
    s.backend->engine_ends(silent);
    QCOMPARE(s.state(), EngineState::GaveUp);
    s.supervisor.retry();
    s.engine_comes_back();

    // After the user's quit nothing is late.
    s.backend->engine_ends({.cause = EngineExit::Cause::Exited, .code = 0}, true);
    s.backend->engine_late(since_ms);
    QCOMPARE(s.state(), EngineState::Quit);
}

// What is left of the pause follows the clock: it changes exactly when the whole seconds shown
// change, a part of a second counting as one, and nothing counts on once the engine is launched,
// has ended again or is back.
void EngineSupervisorTest::the_pause_left_counts_down_in_whole_seconds() {
    Supervised s;
    s.backend->engine_starts();
    for (int i = 0; i < 3; ++i) s.backend->engine_ends(killed);
    const struct Step {
        Milliseconds advance;
        Milliseconds left;
    } steps[] = {{0ms, 4000ms},    {999ms, 4000ms}, {1ms, 3000ms}, {1500ms, 2000ms},
                 {500ms, 1000ms}, {999ms, 1000ms}, {1ms, 0ms}};
    for (const auto& step : steps) {
        s.scheduler->advance(step.advance);
        QCOMPARE(s.state(), EngineState::Restarting);
        QCOMPARE(s.supervisor.status().restart_in, step.left);
    }
    QCOMPARE(s.restarts(), 1);

    // The launched engine fails at once: a new, longer pause counts down from its own start.
    s.backend->engine_ends(killed);
    QCOMPARE(s.supervisor.status().restart_in, 8000ms);
    s.scheduler->advance(1500ms);
    QCOMPARE(s.supervisor.status().restart_in, 7000ms);
    s.scheduler->advance(6500ms);
    s.engine_comes_back();
    s.scheduler->advance(std::chrono::minutes(1));
    QCOMPARE(s.supervisor.status(), EngineStatus{});
}

// A new engine's start knows no program, and its first readings rank none: until it shows a
// finding, or has read the machine for a while, the popover says it waits for it. The first
// engine of the app is not waited for.
void EngineSupervisorTest::a_new_engine_waits_until_it_has_read_the_machine() {
    auto unread = ScenarioLibrary::all_clear();
    unread.rows.clear();
    unread.bootstrap_scan.watched_process_count = 0;
    unread.footer_telemetry.storage_text = "Storage pending";
    QVERIFY(!engine_has_read_machine(unread));
    auto with_row = unread;
    with_row.rows = ScenarioLibrary::multi_row_suspect().rows;
    QVERIFY(engine_has_read_machine(with_row));

    Supervised s;
    s.backend->engine_starts();
    s.backend->publish(unread);
    QCOMPARE(s.state(), EngineState::Running);

    s.ends_and_is_replaced_after(killed, 1s);
    s.backend->engine_starts();
    for (int i = 0; i < 3; ++i) {
        s.backend->publish(unread);
        QCOMPARE(s.supervisor.status(), (EngineStatus{.state = EngineState::Waiting, .exit = killed}));
    }
    // Its collector published: the storage line is its own now. A quiet machine is believed once
    // the new engine has read it for the settle time, counted from its first reading.
    auto read = unread;
    read.footer_telemetry.storage_text = "Storage: 1 MB used of 512 MB budget";
    s.scheduler->advance(5s);
    s.backend->publish(read);
    QCOMPARE(s.state(), EngineState::Waiting);
    s.scheduler->advance(new_engine_settle_time - 1ms);
    s.backend->publish(read);
    QCOMPARE(s.state(), EngineState::Waiting);
    s.scheduler->advance(1ms);
    s.backend->publish(read);
    QCOMPARE(s.supervisor.status(), EngineStatus{});

    // A new engine that ends before its first reading is replaced like any other.
    s.ends_and_is_replaced_after(killed, 2s);
    s.backend->engine_starts();
    s.backend->publish(unread);
    QCOMPARE(s.state(), EngineState::Waiting);
    s.ends_and_is_replaced_after(killed, 4s);
    s.backend->engine_starts();
    s.backend->publish(with_row);
    QCOMPARE(s.state(), EngineState::Running);
}

void EngineSupervisorTest::status_texts_data() {
    QTest::addColumn<EngineStatus>("status");
    QTest::addColumn<std::optional<EngineStatusText>>("expected");
    const auto status = [](EngineState state, EngineExit exit, Milliseconds in = 0ms) {
        return EngineStatus{.state = state, .exit = std::move(exit), .restart_in = in};
    };
    QTest::newRow("running") << EngineStatus{} << std::optional<EngineStatusText>();
    QTest::newRow("killed, pause running")
        << status(EngineState::Restarting, killed, 4s)
        << std::optional(EngineStatusText{
               .title = "Engine stopped",
               .message = "The Tembrix engine was killed by signal 9 (SIGKILL). A new one starts in 4 s."});
    QTest::newRow("exited, new one launched")
        << status(EngineState::Restarting, {.cause = EngineExit::Cause::Exited, .code = 1})
        << std::optional(EngineStatusText{.title = "Engine stopped",
                                          .message = "The Tembrix engine exited with status 1. Starting a new one."});
    QTest::newRow("silent, stopped by the app")
        << status(EngineState::Restarting, {.cause = EngineExit::Cause::Unresponsive, .detail = "600 s"}, 1s)
        << std::optional(EngineStatusText{
               .title = "Engine stopped",
               .message = "The Tembrix engine gave no reply within 600 s and was stopped. A new one starts in 1 s."});
    // Local time; the test runs in UTC.
    const auto late = [](Milliseconds in, bool last_try) {
        return EngineStatus{.state = EngineState::NotResponding,
                            .restart_in = in,
                            .last_try = last_try,
                            .since = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 10h + 32min + 5s};
    };
    const auto late_text = [](std::string outlook) {
        return std::optional(EngineStatusText{
            .is_error = false,
            .title = "Engine not responding since 10:32:05",
            .message = "What is shown is from before then and may be out of date. " + std::move(outlook)});
    };
    QTest::newRow("not responding, a new engine on its way")
        << late(12500ms, false) << late_text("If it does not answer, a new engine starts in 13 s.");
    QTest::newRow("not responding, being stopped")
        << late(0ms, false) << late_text("Tembrix is stopping it to start a new one.");
    QTest::newRow("not responding, the last try")
        << late(3s, true) << late_text("If it does not answer, Tembrix stops it in 3 s.");
    QTest::newRow("a new engine that has not read the machine")
        << status(EngineState::Waiting, killed)
        << std::optional(EngineStatusText{
               .is_error = false,
               .title = "Waiting for the new engine",
               .message = "The Tembrix engine was killed by signal 9 (SIGKILL). A new one is reading the machine; "
                          "what is shown is from before the stop."});
    QTest::newRow("babbling, stopped by the app")
        << status(EngineState::Restarting,
                  {.cause = EngineExit::Cause::Unreadable, .detail = "3 unreadable replies in a row"}, 2s)
        << std::optional(EngineStatusText{.title = "Engine stopped",
                                          .message = "The Tembrix engine sent 3 unreadable replies in a row and "
                                                     "was stopped. A new one starts in 2 s."});
    QTest::newRow("given up")
        << status(EngineState::GaveUp, not_found)
        << std::optional(EngineStatusText{
               .title = "Engine stopped",
               .message = "The Tembrix engine could not be started: no engine executable was found. It stopped 5 "
                          "times within 2 minutes, so Tembrix no longer restarts it by itself.",
               .retry_label = "Retry"});
    QTest::newRow("quit by the user")
        << status(EngineState::Quit, {.cause = EngineExit::Cause::Exited, .code = 0})
        << std::optional(EngineStatusText{.is_error = false,
                                          .title = "Engine quit",
                                          .message = "You quit the Tembrix engine; memory is not being watched.",
                                          .retry_label = "Start engine"});
}

void EngineSupervisorTest::status_texts() {
    QFETCH(EngineStatus, status);
    QFETCH(std::optional<EngineStatusText>, expected);
    const auto text = engine_status_text(status);
    QCOMPARE(text.has_value(), expected.has_value());
    if (!text) return;
    QCOMPARE(text->is_error, expected->is_error);
    QCOMPARE(QString::fromStdString(text->title), QString::fromStdString(expected->title));
    QCOMPARE(QString::fromStdString(text->message), QString::fromStdString(expected->message));
    QCOMPARE(QString::fromStdString(text->retry_label), QString::fromStdString(expected->retry_label));
}

// A late engine and a new one reading the machine still watch, though what is shown is from
// before; after a stop, while the restart waits or Retry is offered, and after the user's quit,
// nothing does.
void EngineSupervisorTest::what_is_shown_is_the_machine_now_only_while_the_engine_runs_data() {
    QTest::addColumn<EngineState>("state");
    QTest::addColumn<bool>("watches");
    QTest::addColumn<QString>("reading");
    QTest::newRow("running") << EngineState::Running << true << "current";
    QTest::newRow("not responding") << EngineState::NotResponding << true << "last";
    QTest::newRow("a new engine reading the machine") << EngineState::Waiting << true << "last";
    QTest::newRow("restarting") << EngineState::Restarting << false << "unwatched";
    QTest::newRow("given up") << EngineState::GaveUp << false << "unwatched";
    QTest::newRow("quit by the user") << EngineState::Quit << false << "unwatched";
}

void EngineSupervisorTest::what_is_shown_is_the_machine_now_only_while_the_engine_runs() {
    QFETCH(EngineState, state);
    QFETCH(bool, watches);
    QFETCH(QString, reading);
    QCOMPARE(engine_watches(state), watches);
    QCOMPARE(QString::fromUtf8(to_string(shown_reading(state))), reading);
    // The views hand the word back; one they do not know reads as the machine now.
    QCOMPARE(shown_reading_of_word(reading.toStdString()), shown_reading(state));
    QCOMPARE(shown_reading_of_word("Unwatched"), ShownReading::Current);
}

TEMBRIX_QTEST_GUILESS_MAIN(EngineSupervisorTest)
#include "engine_supervisor_test.moc"
