// The interactive menu smoke run on a manual clock: which scenario runs, when each step and poll
// comes, what each scenario reports on success and on each of its failures, and that a run ends
// exactly once. The engine is a scripted backend that answers 100 ms after each request; the
// clock moves in 10 ms steps with the event loop run between them.
#include <QtTest>

#include <memory>
#include <sstream>

#include "app/popover_view_model.hpp"
#include "app/scheduler.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "shell/interactive_smoke_harness.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using namespace std::chrono_literals;
namespace text = interactive_smoke_text;

namespace {

constexpr auto reply_delay = 100ms;

// How the scripted engine and the desktop behave in one case.
struct Script {
    // The first key is the row that detail routing selects. The other two are the rows the restart
    // and recovery scenarios look for, so the default script lets every scenario succeed.
    std::vector<std::string> row_keys{"com.google.Chrome", std::string(text::default_restart_target_key),
                                      std::string(text::recovery_target_key)};
    std::optional<std::string> feedback_title;  // replaces every feedback's own title
    bool history_answers = true;
    bool history_detail_answers = true;
    // An upper limit on the offenders in a history answer. It can shorten the library's list but
    // not lengthen it.
    std::size_t history_offenders = 2;
    bool tray_available = true;
    bool target_exits = true;
};

// Builds a snapshot with one row per key, in the given order and with duplicates kept. Each row's
// title equals its key.
PopoverSnapshot snapshot_with_rows(const std::vector<std::string>& keys) {
    PopoverSnapshot snapshot = ScenarioLibrary::multi_row_suspect();
    // A copy, not a reference, because the next line clears the vector it comes from.
    const FindingSnapshot model = snapshot.rows.front();
    snapshot.rows.clear();
    for (const auto& key : keys) {
        FindingSnapshot row = model;
        row.key = key;
        row.title = key;
        snapshot.rows.push_back(row);
    }
    // With both cleared, a detail or feedback seen later can only have come from a request made
    // during the run.
    snapshot.selected_detail.reset();
    snapshot.action_feedback.reset();
    return snapshot;
}

// Records every request as one line and answers on the test's clock, as the engine does.
class ScriptedBackend final : public TembrixBackend {
public:
    // The members are initialised in the order of their declaration, so script_ must stay declared
    // before current_, which reads its row keys. The parameter itself has been moved from by then.
    ScriptedBackend(std::shared_ptr<ManualScheduler> clock, Script script)
        : clock_(std::move(clock)), script_(std::move(script)), current_(snapshot_with_rows(script_.row_keys)) {}

    [[nodiscard]] const PopoverSnapshot& current_snapshot() const override { return current_; }

    // Logs the request at once, whether or not an answer follows. Selecting a detail, restarting
    // and recovering are answered after reply_delay, and other actions are only logged.
    void dispatch_action(std::string action_id, std::string target_key) override {
        calls.push_back("action:" + action_id + "::" + target_key);
        if (action_id == "select_detail") {
            answer([this, key = target_key](PopoverSnapshot& next) {
                next.selected_detail = ScenarioLibrary::detail(key, FindingSeverity::Suspect);
            });
        } else if (action_id == "restart") {
            answer_with_feedback(text::restart_completed);
        } else if (action_id == "recover") {
            answer_with_feedback(text::recovery_completed);
        }
    }
    void dispatch_command(ShellCommand command) override {
        calls.push_back("command:" + std::string(to_string(command)));
        if (command == ShellCommand::ExportReport) answer_with_feedback(text::report_exported);
    }
    // No key asks for the list of offenders, a key for the detail of one. When the script
    // withholds that answer the completion is dropped uncalled, which leaves the harness to run
    // into its own timeout.
    void fetch_advanced_history(std::optional<std::string> selected_key, AdvancedHistoryCompletion completion) override {
        calls.push_back("history:" + selected_key.value_or(""));
        if (!(selected_key ? script_.history_detail_answers : script_.history_answers)) return;
        AdvancedHistorySnapshot history =
            selected_key ? ScenarioLibrary::advanced_history_detail(*selected_key) : ScenarioLibrary::advanced_history();
        // Taking the smaller of the two sizes keeps resize from adding blank offenders when the
        // limit exceeds the list.
        history.offenders.resize(std::min(history.offenders.size(), script_.history_offenders));
        clock_->schedule(reply_delay, [completion = std::move(completion), history] { completion(history); });
    }
    void update_refresh_interval(double) override {}
    void update_storage_mode(SettingsStorageMode) override {}
    void update_evidence_capture_enabled(bool) override {}

    std::vector<std::string> calls;

private:
    // Applies a change to the state reply_delay later on the manual clock. The scheduled task
    // holds a bare this, so the backend must still exist when the clock reaches it.
    void answer(std::function<void(PopoverSnapshot&)> change) {
        clock_->schedule(reply_delay, [this, change = std::move(change)] {
            // Copied when the answer is due, not when it was requested, so of two overlapping
            // answers the later one keeps what the earlier one changed.
            PopoverSnapshot next = current_;
            change(next);
            // Stored before the signal goes out, so a receiver that reads current_snapshot sees
            // the same state it was sent.
            current_ = next;
            emit snapshot_published(current_);
        });
    }
    // Each feedback gets a new id, feedback-1, then feedback-2, so equal titles still count as
    // separate feedbacks. The title is copied into a string because the lambda runs after this
    // call has returned. The kind stays Success even when the script replaces the title, so a case
    // with a wrong title tests the title alone.
    void answer_with_feedback(std::string_view title) {
        const std::string id = "feedback-" + std::to_string(++feedback_count_);
        answer([this, id, title = std::string(script_.feedback_title.value_or(std::string(title)))](PopoverSnapshot& next) {
            next.action_feedback = ActionFeedbackSnapshot{
                .id = id, .kind = ActionFeedbackKind::Success, .title = title, .message = "done"};
        });
    }

    std::shared_ptr<ManualScheduler> clock_;
    Script script_;
    PopoverSnapshot current_;
    int feedback_count_ = 0;
};

// The desktop as the harness sees it, without a display.
class FakeSurface final : public SmokeMenuSurface {
public:
    explicit FakeSurface(bool tray_available) : tray_available_(tray_available) {}

    // Only keeps the handler. Nothing calls it until click does.
    void create_status_item(std::function<void()> on_click) override {
        status_item_created = true;
        on_click_ = std::move(on_click);
    }
    // Needs both the created item and a tray, so a script without a tray reports no button even
    // after creation.
    [[nodiscard]] bool button_present() const override { return status_item_created && tray_available_; }
    void create_popover(PopoverViewModel&) override { popover_created = true; }
    [[nodiscard]] bool has_popover() const override { return popover_created; }
    [[nodiscard]] bool popover_shown() const override { return shown; }
    void show_popover() override { shown = true; }
    void close_popover() override { shown = false; }
    [[nodiscard]] std::optional<std::string> save_screenshot(const std::filesystem::path&) override {
        return std::nullopt;
    }
    // Valid only after create_status_item, since calling an empty std::function throws.
    void click() const { on_click_(); }

    bool status_item_created = false;
    bool popover_created = false;
    bool shown = false;

private:
    bool tray_available_;
    std::function<void()> on_click_;
};

// One harness over a real view model, the scripted engine and a manual clock.
struct Run {
    // The clock is shared by the backend, the view model and the harness, so replies, polls and
    // deadlines fall on one time line. The end handler captures this, so a Run must stay where it
    // was built and not be copied or moved.
    explicit Run(Script script, RuntimeOptions run_options)
        : clock(std::make_shared<ManualScheduler>()),
          backend(std::make_shared<ScriptedBackend>(clock, script)),
          view_model(std::make_unique<PopoverViewModel>(backend, VerdictTooltipCatalog{},
                                                        std::make_shared<MemoryVerdictTooltipDismissalStore>(), 10s,
                                                        4s, clock)),
          reporter(out, err),
          harness(clock, std::make_unique<FakeSurface>(script.tray_available), reporter,
                  [this](int status) {
                      // Appends instead of overwriting, so a run that ended twice would leave two
                      // entries.
                      statuses.push_back(status);
                      ended_at = clock->now();
                  },
                  [target_exits = script.target_exits](pid_t) { return target_exits; }) {
        // The harness gets only a pointer. Ownership stays here, which lets tests destroy the view
        // model in the middle of a run.
        harness.set_view_model(view_model.get());
        harness.set_options(std::move(run_options));
    }

    // The cast holds because the constructor gave the harness a FakeSurface.
    FakeSurface& surface() { return static_cast<FakeSurface&>(harness.surface()); }
    // Every line the run wrote, on either stream.
    [[nodiscard]] QStringList lines() const {
        // Standard output comes first and errors after it, so the order between the two streams is
        // lost. That is enough for counting lines.
        return QString::fromStdString(out.str() + err.str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    std::shared_ptr<ManualScheduler> clock;
    std::shared_ptr<ScriptedBackend> backend;
    std::unique_ptr<PopoverViewModel> view_model;
    std::ostringstream out;
    std::ostringstream err;
    SmokeReporter reporter;
    std::vector<int> statuses;
    // Starts at -1 so that a run that never ended cannot be taken for one that ended at 0 ms.
    Milliseconds ended_at{-1};
    // Declared last, so it is built after the view model and reporter it uses and destroyed before
    // them.
    InteractiveMenuSmokeHarness harness;
};

// Moves the clock in small steps and lets the event loop deliver between them, as the view model
// applies every published snapshot from the event loop.
void run_for(ManualScheduler& clock, Milliseconds total) {
    const Milliseconds until = clock.now() + total;
    while (clock.now() < until) {
        QCoreApplication::processEvents();
        clock.advance(10ms);
    }
    // Delivers whatever the last step published, since the loop handles events before it advances
    // and not after.
    QCoreApplication::processEvents();
}

// Options with the interactive run switched on and a process id present. Without a further change
// they select detail routing.
RuntimeOptions interactive(const std::function<void(RuntimeOptions&)>& set = {}) {
    RuntimeOptions options;
    options.is_smoke_test = true;
    options.interactive_menu_smoke = true;
    options.recovery_smoke_pid = 4242;
    // The default argument is an empty function, which must not be called.
    if (set) set(options);
    return options;
}

}  // namespace

// Lets the type serve as a column in the data tables. The macro has to stand at global scope,
// outside the unnamed namespace that holds Script.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(RuntimeOptions)

class InteractiveSmokeHarnessTest : public QObject {
    Q_OBJECT

private slots:
    void restart_target_row_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("given_key");  // empty: none given
        QTest::addColumn<QString>("expected_title");  // empty: no row

        const QString fixed = QString::fromUtf8(text::default_restart_target_key);
        // The default key sits at positions 1 and 2, so a search that took the last match would be
        // caught.
        QTest::newRow("default key, first match") << QStringList{"a", fixed, fixed} << "" << fixed;
        QTest::newRow("default key absent") << QStringList{"a", "b"} << "" << "";
        QTest::newRow("keys compare exactly") << QStringList{"Tembrix.Restart.Smoke.Target", fixed + " "} << "" << "";
        QTest::newRow("given key wins over the default row") << QStringList{fixed, "com.app"} << "com.app" << "com.app";
        // A given key replaces the default one completely. There is no falling back to the default
        // row when the given one is missing.
        QTest::newRow("given key absent ignores the default row") << QStringList{fixed} << "com.app" << "";
        QTest::newRow("empty rows") << QStringList{} << "" << "";
    }
    void restart_target_row() {
        QFETCH(QStringList, rows);
        QFETCH(QString, given_key);
        QFETCH(QString, expected_title);
        std::vector<std::string> keys;
        for (const auto& key : rows) keys.push_back(key.toStdString());
        PopoverSnapshot snapshot = snapshot_with_rows(keys);
        // Titles tell duplicates apart: the first match is the one wanted.
        for (std::size_t i = 0; i < snapshot.rows.size(); ++i) snapshot.rows[i].title = std::to_string(i);
        RuntimeOptions options;
        // Left unset for an empty cell, so the function sees no key at all and not an empty one.
        if (!given_key.isEmpty()) options.restart_feedback_target_key = given_key.toStdString();

        const FindingSnapshot* row = restart_feedback_target_row(snapshot, options);
        if (expected_title.isEmpty()) {
            QVERIFY(row == nullptr);
            return;
        }
        QVERIFY(row != nullptr);
        // indexOf gives the first position of the expected key, so for the duplicate case only the
        // title "1" passes.
        QCOMPARE(QString::fromStdString(row->title), QString::number(rows.indexOf(expected_title)));
    }

    // The scenario switches pick the first scenario in their order; the engine's first request
    // shows which one ran, 550 ms after the start and not before.
    void scenario_choice_data() {
        QTest::addColumn<RuntimeOptions>("options");
        QTest::addColumn<QString>("first_request");

        QTest::newRow("no switch: detail routing") << interactive() << "action:select_detail::com.google.Chrome";
        // The rows below drop the leading switch one at a time, so together they fix the whole
        // order of precedence: history, export, restart, recovery, then detail routing. The
        // history line ends at the colon because the first request carries no key.
        QTest::newRow("every switch: advanced history") << interactive([](auto& o) {
            o.advanced_history_smoke = o.export_feedback_smoke = o.restart_feedback_smoke = o.recovery_feedback_smoke = true;
        }) << "history:";
        QTest::newRow("export before restart and recovery") << interactive([](auto& o) {
            o.export_feedback_smoke = o.restart_feedback_smoke = o.recovery_feedback_smoke = true;
        }) << "command:export_report";
        QTest::newRow("restart before recovery") << interactive([](auto& o) {
            o.restart_feedback_smoke = o.recovery_feedback_smoke = true;
        }) << "action:restart::tembrix.restart.smoke.target";
        QTest::newRow("recovery alone") << interactive([](auto& o) { o.recovery_feedback_smoke = true; })
                                        << "action:recover::tembrix.recovery.smoke.target";
    }
    void scenario_choice() {
        QFETCH(RuntimeOptions, options);
        QFETCH(QString, first_request);
        Run run(Script{}, options);

        run.harness.start_if_requested();
        QVERIFY(run.surface().status_item_created);
        // The event loop is not needed here, because the click and the first request come straight
        // from the scheduler.
        run.clock->advance(250ms);
        QVERIFY2(run.surface().shown, "the simulated click opens the popover");
        // Stops at 549 ms, where no request may exist yet. The single millisecond after it makes
        // the 550 ms, which are 250 to the click and 300 more to the scenario.
        run.clock->advance(299ms);
        QVERIFY(run.backend->calls.empty());
        run.clock->advance(1ms);
        QVERIFY(!run.backend->calls.empty());
        QCOMPARE(QString::fromStdString(run.backend->calls.front()), first_request);
    }

    // Each scenario's result line, exit status and the moment the run ends.
    void outcomes_data() {
        QTest::addColumn<RuntimeOptions>("options");
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("ended_at_ms");
        // A failure's whole line, or fragments of the success line's summary.
        QTest::addColumn<QStringList>("expected");

        // A single entry, which the test compares with everything written to the error stream.
        const auto failure = [](std::string_view message) { return QStringList{QString::fromUtf8(message)}; };
        const QStringList shown{R"("menuBarButtonPresent":true,"popoverShown":true)"};
        // Starts from the default script, so each case spells out only what differs from a run
        // that succeeds.
        const auto with = [](auto change) {
            Script script;
            change(script);
            return script;
        };
        const auto history = [](RuntimeOptions& o) { o.advanced_history_smoke = true; };
        const auto exporting = [](RuntimeOptions& o) { o.export_feedback_smoke = true; };
        const auto restart = [](RuntimeOptions& o) { o.restart_feedback_smoke = true; };
        const auto restart_key = [](RuntimeOptions& o) {
            o.restart_feedback_smoke = true;
            o.restart_feedback_target_key = "com.example.Editor";
        };
        const auto recovery = [](RuntimeOptions& o) { o.recovery_feedback_smoke = true; };

        // The request goes out at 550 ms, the reply is due at 650 and the poll at 800 finds it.
        // Other scenarios with one request end at 800 ms for the same reason.
        QTest::newRow("detail routing") << interactive() << Script{} << 0 << 800
                                        << shown + QStringList{R"("hasSelectedDetail":true,)",
                                                               R"("actionFeedbackShown":false})"};
        // With no row there is nothing to request, so the run fails at the start of the scenario
        // without polling.
        QTest::newRow("detail routing without rows") << interactive() << with([](Script& s) { s.row_keys.clear(); })
                                                     << 1 << 550 << failure(text::no_row_to_inspect);
        // Only the tray differs from the first case. The failure comes with the first poll at 800
        // ms, not after a timeout.
        QTest::newRow("detail routing without a tray")
            << interactive() << with([](Script& s) { s.tray_available = false; }) << 1 << 800
            << failure(text::no_selected_detail);

        // Takes two rounds. The list is requested at 550 ms and seen at 800, then the detail is
        // requested at 800, answered at 900 and seen at 1050.
        QTest::newRow("advanced history") << interactive(history) << Script{} << 0 << 1050
                                          << shown + QStringList{R"("advancedHistoryShown":true,"historicalOffenderCount":2,"historicalDetailShown":true,"actionFeedbackShown":false})"};
        QTest::newRow("advanced history without offenders")
            << interactive(history) << with([](Script& s) { s.history_offenders = 0; }) << 1 << 800
            << failure(text::no_historical_offenders);
        // The list has five seconds from its request: 550 + 5000 = 5550 ms.
        QTest::newRow("advanced history list never comes")
            << interactive(history) << with([](Script& s) { s.history_answers = false; }) << 1 << 5550
            << failure(text::history_list_timeout);
        // The detail has its own five seconds, counted from its request at 800 ms, which gives
        // 5800.
        QTest::newRow("advanced history detail never comes")
            << interactive(history) << with([](Script& s) { s.history_detail_answers = false; }) << 1 << 5800
            << failure(text::history_detail_timeout);

        QTest::newRow("export") << interactive(exporting) << Script{} << 0 << 800
                                << shown + QStringList{R"("actionFeedbackShown":true,"actionFeedbackTitle":"Report exported"})"};
        // The feedback does arrive, but its title has to match exactly, so the scenario waits out
        // its five seconds.
        QTest::newRow("export feedback differing in case")
            << interactive(exporting) << with([](Script& s) { s.feedback_title = "report exported"; }) << 1 << 5550
            << failure(text::export_timeout);

        QTest::newRow("restart on the default row") << interactive(restart) << Script{} << 0 << 800
                                                    << shown + QStringList{R"("actionFeedbackTitle":"Restart completed"})"};
        // The row is there on the first attempt, so this ends as early as the default case.
        QTest::newRow("restart on a given key with its row")
            << interactive(restart_key) << with([](Script& s) { s.row_keys = {"a", "com.example.Editor"}; }) << 0 << 800
            << shown + QStringList{R"("actionFeedbackTitle":"Restart completed"})"};
        // The 16th attempt, 3.75 s after the scenario start, restarts the key itself.
        QTest::newRow("restart on a given key without its row")
            << interactive(restart_key) << Script{} << 0 << 4550
            << shown + QStringList{R"("actionFeedbackTitle":"Restart completed"})"};
        // The five seconds for the feedback count from the restart request and not from the first
        // attempt: 4300 + 5000 = 9300 ms.
        QTest::newRow("restart feedback never comes")
            << interactive(restart_key) << with([](Script& s) { s.feedback_title = "Restart failed"; }) << 1 << 9300
            << failure(text::restart_timeout);
        // Without a key the 10 s deadline comes before the 41st attempt.
        QTest::newRow("restart without key or row")
            << interactive(restart) << with([](Script& s) { s.row_keys = {"a"}; }) << 1 << 10000
            << failure(text::timed_out);

        QTest::newRow("recovery") << interactive(recovery) << Script{} << 0 << 800
                                  << shown + QStringList{R"("actionFeedbackTitle":"Recovery completed","recoveryTargetExited":true})"};
        // Unlike restart, recovery does not wait for its row to appear. A missing row ends the run
        // at once.
        QTest::newRow("recovery without its row") << interactive(recovery) << with([](Script& s) { s.row_keys = {"a"}; })
                                                  << 1 << 550 << failure(text::recovery_target_missing);
        // The completed feedback alone is not enough. The target process must be gone too, or the
        // scenario waits until its timeout.
        QTest::newRow("recovery target still running")
            << interactive(recovery) << with([](Script& s) { s.target_exits = false; }) << 1 << 5550
            << failure(text::recovery_timeout);
        // Without a process id the exit cannot be confirmed, so the run times out just as if the
        // target were still running, even though the scripted check would say it had exited.
        QTest::newRow("recovery without a pid")
            << interactive([](RuntimeOptions& o) {
                   o.recovery_feedback_smoke = true;
                   o.recovery_smoke_pid.reset();
               }) << Script{} << 1 << 5550 << failure(text::recovery_timeout);
    }
    void outcomes() {
        QFETCH(RuntimeOptions, options);
        QFETCH(Script, script);
        QFETCH(int, status);
        QFETCH(int, ended_at_ms);
        QFETCH(QStringList, expected);
        Run run(script, options);

        run.harness.start_if_requested();
        // Well past every deadline: a second result would show here.
        run_for(*run.clock, 30s);

        const QStringList lines = run.lines();
        // Comparing the whole list checks the status and that there was exactly one end.
        QVERIFY2(run.statuses == std::vector<int>{status}, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(run.ended_at.count(), ended_at_ms);
        QCOMPARE(lines.size(), 1);
        if (status == 1) {
            // A failure must put its message and one newline on the error stream, and nothing
            // else.
            QCOMPARE(QString::fromStdString(run.err.str()), expected.front() + QLatin1Char('\n'));
            return;
        }
        // Success leaves the error stream empty. The one line is then known to be on standard
        // output.
        QVERIFY(run.err.str().empty());
        QVERIFY2(lines.front().startsWith(QStringLiteral("TEMBRIX_UI_SMOKE_OK {")), qPrintable(lines.front()));
        for (const auto& fragment : expected) QVERIFY2(lines.front().contains(fragment), qPrintable(lines.front()));
    }

    void does_nothing_unless_asked() {
        // A smoke test without the interactive switch must not start this harness.
        Run without_switch(Script{}, RuntimeOptions{.is_smoke_test = true});
        without_switch.harness.start_if_requested();
        without_switch.clock->advance(30s);
        QVERIFY(!without_switch.surface().status_item_created);
        QVERIFY(without_switch.statuses.empty());
        QVERIFY(without_switch.lines().isEmpty());

        // A harness that the start-up never gave options.
        std::ostringstream out;
        // Both streams of the reporter lead to the same buffer, so one check at the end covers
        // either kind of output.
        SmokeReporter reporter(out, out);
        bool ended = false;
        // Shares the clock and view model of the first run but never gets set_options, so the
        // missing options are the only thing keeping it idle.
        InteractiveMenuSmokeHarness bare(without_switch.clock, std::make_unique<FakeSurface>(true), reporter,
                                         [&ended](int) { ended = true; }, [](pid_t) { return true; });
        bare.set_view_model(without_switch.view_model.get());
        bare.start_if_requested();
        without_switch.clock->advance(30s);
        QVERIFY(!static_cast<FakeSurface&>(bare.surface()).status_item_created);
        QVERIFY(!ended);
        QVERIFY(out.str().empty());
    }

    void fails_at_once_without_a_view_model() {
        Run run(Script{}, interactive());
        // The harness already holds the pointer it was given, so it has to notice by itself that
        // the view model is gone.
        run.view_model.reset();
        run.harness.start_if_requested();
        // The clock has not moved, so the failure must be reported from within start_if_requested.
        QCOMPARE(run.statuses, std::vector<int>{1});
        QCOMPARE(QString::fromStdString(run.err.str()), QString::fromUtf8(text::no_view_model) + QLatin1Char('\n'));
        QVERIFY(!run.surface().status_item_created);
    }

    // A view model gone once the scenario is due leaves the run to its deadline.
    void deadline_ends_a_run_whose_view_model_went_away() {
        Run run(Script{}, interactive());
        run.harness.start_if_requested();
        // Far enough for the click at 250 ms, but short of the scenario at 550. The view model
        // disappears between the two.
        run.clock->advance(250ms);
        run.view_model.reset();
        run_for(*run.clock, 30s);
        QCOMPARE(run.statuses, std::vector<int>{1});
        // The deadline is ten seconds from the start, not from the moment the view model went
        // away.
        QCOMPARE(run.ended_at.count(), 10000);
        QCOMPARE(QString::fromStdString(run.err.str()), QString::fromUtf8(text::timed_out) + QLatin1Char('\n'));
    }

    void toggle_opens_and_closes_only_with_a_button() {
        Run run(Script{}, interactive());
        run.harness.start_if_requested();
        // The clock stands still, so the harness's own simulated click at 250 ms cannot interfere
        // with these two.
        run.surface().click();
        QVERIFY(run.surface().shown);
        run.surface().click();
        QVERIFY(!run.surface().shown);

        Run trayless(with_no_tray(), interactive());
        trayless.harness.start_if_requested();
        // Calls the toggle directly, to show that the harness itself checks for the button and
        // does not rely on a click being impossible.
        trayless.harness.toggle_popover();
        QVERIFY(!trayless.surface().shown);
    }

    // The demo run as the app makes it: the in-memory mock answers through the event loop.
    void detail_routing_on_the_demo_mock() {
        const auto clock = std::make_shared<ManualScheduler>();
        // This backend is not given the manual clock. Its answers need the event loop, which
        // run_for runs between its steps.
        const auto backend = std::make_shared<MockTembrixBackend>(ScenarioLibrary::multi_row_suspect());
        PopoverViewModel view_model(backend, VerdictTooltipCatalog{},
                                    std::make_shared<MemoryVerdictTooltipDismissalStore>(), 10s, 4s, clock);
        std::ostringstream out;
        std::ostringstream err;
        SmokeReporter reporter(out, err);
        std::vector<int> statuses;
        // Declared after the status list, the reporter and the view model, which it refers to, so
        // it is destroyed before them.
        InteractiveMenuSmokeHarness harness(clock, std::make_unique<FakeSurface>(true), reporter,
                                            [&statuses](int status) { statuses.push_back(status); },
                                            [](pid_t) { return true; });
        harness.set_view_model(&view_model);
        harness.set_options(interactive());

        harness.start_if_requested();
        // Five seconds stay below the ten-second deadline, so a run that had stalled would leave
        // the status list empty.
        run_for(*clock, 5s);
        QCOMPARE(statuses, std::vector<int>{0});
        QVERIFY2(QString::fromStdString(out.str()).contains(QStringLiteral(R"("hasSelectedDetail":true)")),
                 out.str().c_str());
    }

private:
    // Kept outside the private slots, because Qt Test would run a slot as a test of its own.
    static Script with_no_tray() {
        Script script;
        script.tray_available = false;
        return script;
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(InteractiveSmokeHarnessTest)
#include "interactive_smoke_harness_test.moc"
