// The demo backend against its fixtures: what each request does to the snapshot, and that every
// answer arrives later, in order, and never inside the caller's own call.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QUuid>
#include <QtTest>

#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

namespace {

// Upper bound for one wait, not a delay: qWaitFor returns as soon as its condition holds, so the
// full ten seconds pass only when a check is about to fail.
constexpr int wait_ms = 10000;
constexpr std::string_view chrome_key = "com.google.Chrome";

// Snapshots are compared as JSON text, so a comparison sees exactly what `write_json` writes, and
// a failed QCOMPARE has strings to work with instead of whole structs.
std::string dump(const PopoverSnapshot& snapshot) { return write_json(snapshot).dump(); }
std::string dump(const AdvancedHistorySnapshot& history) { return write_json(history).dump(); }

// Takes the row by value, so the caller's row keeps its severity. The result is a separate object,
// which lets `seed` append a changed copy of `rows.front()` to the same vector without holding a
// reference across a reallocation.
FindingSnapshot with_severity(FindingSnapshot row, FindingSeverity severity) {
    row.severity = severity;
    return row;
}

// The seeds the tables name: the scenarios the demo modes start with, and a few variations
// that bring out what the first row, an open confirmation and earlier feedback change.
PopoverSnapshot seed(const QString& name) {
    // These two names return a library scenario unchanged. The names below start from the
    // multi-row scenario and edit their own copy, so one table row cannot influence the next.
    if (name == "multi") return ScenarioLibrary::multi_row_suspect();
    if (name == "detail_opened") return ScenarioLibrary::detail_opened();
    PopoverSnapshot snapshot = ScenarioLibrary::multi_row_suspect();
    if (name == "critical_first") {
        // Two rows under Chrome's key: the first, critical one decides.
        snapshot.rows.push_back(with_severity(snapshot.rows.front(), FindingSeverity::Watch));
        // The appended copy is already fixed at Watch, so the rows now read Critical first and
        // Watch last. A lookup that took the last match would give a different verdict label.
        snapshot.rows.front().severity = FindingSeverity::Critical;
    } else if (name == "critical_second") {
        // The mirror case: the front row keeps its own severity and the critical duplicate comes
        // last. Code that searched for any critical row under the key would wrongly report a
        // critical verdict here.
        snapshot.rows.push_back(with_severity(snapshot.rows.front(), FindingSeverity::Critical));
    } else if (name == "confirming") {
        // Chrome's detail with its force-quit confirmation open and an earlier outcome showing.
        snapshot = ScenarioLibrary::detail_opened();
        // The message names the title "Chrome" while both buttons carry the full key, the same
        // split that the force quit cases check for a confirmation the backend builds itself.
        snapshot.destructive_confirmation = DestructiveConfirmationSnapshot{
            .title = "Confirm destructive action",
            .message = "Force quit stays explicit. The engine will enforce legality before acting on Chrome.",
            .confirm_action = {"confirm_force_quit", "Confirm", ActionStyle::Destructive, std::string(chrome_key)},
            .cancel_action = {"cancel_force_quit", "Cancel", ActionStyle::Secondary, std::string(chrome_key)},
        };
        // Warning kind and a 16-character id set this apart from what the backend creates, which
        // the tests expect to be Success with a 36-character UUID. A leftover of this feedback
        // therefore cannot pass as a new one.
        snapshot.action_feedback = ActionFeedbackSnapshot{
            .id = "earlier-feedback", .kind = ActionFeedbackKind::Warning, .title = "Earlier", .message = "earlier"};
    } else {
        // qFatal ends the program, so a mistyped seed name in a table stops the run instead of
        // quietly testing the plain multi-row scenario.
        qFatal("unknown seed %s", qPrintable(name));
    }
    return snapshot;
}

// Every snapshot the backend publishes, each checked at emission against `current_snapshot()`.
struct Recorder {
    std::vector<PopoverSnapshot> published;
    // Starts true and stays false after the first mismatch. With no publication it is still true,
    // so it means something only next to a check on how many snapshots arrived.
    bool current_matched = true;

    // The slot keeps the address of this recorder, so the recorder must stay where it was built
    // for as long as the backend can publish. With the backend as context object, the connection
    // ends together with the backend.
    explicit Recorder(MockTembrixBackend& backend) {
        QObject::connect(&backend, &TembrixBackend::snapshot_published, &backend,
                         [this, &backend](const PopoverSnapshot& snapshot) {
                             // Reading `current_snapshot()` inside the slot proves the order: the
                             // backend has to store the new snapshot before it emits. Checked
                             // after the emission, a backend that stored it too late would look
                             // right.
                             current_matched = current_matched && dump(backend.current_snapshot()) == dump(snapshot);
                             published.push_back(snapshot);
                         });
    }
};

// Lets the backend run what it has queued so far: its own jobs run in the order they were posted,
// so once a marker posted after them has run, so have they.
[[nodiscard]] bool drain(MockTembrixBackend& backend) {
    bool done = false;
    // The queued connection is essential. Caller and backend share a thread, so an automatic
    // connection would run the marker at once and report the queue as drained before any earlier
    // job had run.
    QMetaObject::invokeMethod(&backend, [&done] { done = true; }, Qt::QueuedConnection);
    // Runs the event loop until the marker has fired. The result is false on a timeout, so callers
    // wrap it in QVERIFY and stop before looking at answers that have not arrived.
    return QTest::qWaitFor([&done] { return done; }, wait_ms);
}

// The members the demo never touches, compared by writing the snapshots out with the members
// that may change taken from `after`.
std::string untouched_members(const PopoverSnapshot& before, const PopoverSnapshot& after) {
    // The result is meant to be compared with `dump(after)`. If the rows had changed, the merged
    // copy would still hold the old ones and the texts would differ. The five members copied below
    // match by construction, so a test that cares about one of them must check it separately.
    PopoverSnapshot merged = before;
    merged.action_feedback = after.action_feedback;
    merged.selected_detail = after.selected_detail;
    merged.destructive_confirmation = after.destructive_confirmation;
    merged.refresh_interval_ms = after.refresh_interval_ms;
    merged.settings = after.settings;
    return dump(merged);
}

// Without a detail this gives a null QString, which Qt compares as equal to the empty string a
// table row uses for "none".
QString describe_detail(const std::optional<DetailSnapshot>& detail) {
    if (!detail) return {};
    return QString::fromStdString(detail->key + "|" + detail->title + "|" + detail->verdict_block.verdict_label);
}

QString describe_feedback(const std::optional<ActionFeedbackSnapshot>& feedback) {
    if (!feedback) return {};
    return QString::fromStdString(feedback->title + "|" + feedback->message);
}

// 36 characters is the plain UUID form with four hyphens; the braced form has 38 and is refused,
// although QUuid would parse it. Malformed text parses to the null UUID and fails as well. Whether
// two ids differ is left to `every_feedback_has_a_fresh_id`.
bool is_fresh_uuid(const std::string& id) {
    return id.size() == 36 && !QUuid::fromString(QString::fromStdString(id)).isNull();
}

}  // namespace

// Qt Test calls each `_data` slot first to fill a table, then runs the slot of the same name once
// per row, where QFETCH reads the columns by name. Column names and types must therefore agree
// between the two. Every test builds its own backend, so no state passes from one row to another.
class MockBackendTest : public QObject {
    Q_OBJECT

private slots:
    void actions_edit_the_fixture_data();
    void actions_edit_the_fixture();
    void unsimulated_action_ids_publish_nothing_data();
    void unsimulated_action_ids_publish_nothing();
    void force_quit_confirmation_names_the_open_detail_data();
    void force_quit_confirmation_names_the_open_detail();
    void every_feedback_has_a_fresh_id();
    void commands_data();
    void commands();
    void refresh_interval_data();
    void refresh_interval();
    void settings_changes_data();
    void settings_changes();
    void advanced_history_data();
    void advanced_history();
    void answers_are_queued_never_inside_the_call();
    void requests_queued_in_a_row_apply_in_order();
    void a_slot_that_dispatches_is_not_reentered();
    void destroying_the_backend_drops_queued_answers();
};

// Each row gives a starting seed, one action with its key, and what the published snapshot must
// then show. Every row expects one publication, including those where the action has nothing to
// change.
void MockBackendTest::actions_edit_the_fixture_data() {
    QTest::addColumn<QString>("seed_name");
    QTest::addColumn<QString>("action_id");
    QTest::addColumn<QString>("target_key");
    // key|title|verdict label of the detail afterwards; empty for none.
    QTest::addColumn<QString>("detail");
    // The confirmation's message afterwards; empty for none.
    QTest::addColumn<QString>("confirmation");
    // title|message of a new success feedback; empty when the seed's feedback must stay.
    QTest::addColumn<QString>("feedback");

    const QString chrome = QString::fromLatin1(chrome_key);
    // The detail expected for Chrome while its first row is not critical. In this table Chrome
    // alone has a title that differs from its key; the other keys serve as their own title.
    const QString probable_chrome = chrome + "|Chrome|Probable leak";
    const QString chrome_confirmation =
        "Force quit stays explicit. The engine will enforce legality before acting on Chrome.";

    QTest::newRow("select a row's detail") << "multi" << "select_detail" << "dev.cargo.run"
                                           << "dev.cargo.run|dev.cargo.run|Probable leak" << "" << "";
    // An unknown key is not rejected: it opens a detail with the key as title and the default
    // verdict label.
    QTest::newRow("select a key no row has") << "multi" << "select_detail" << "org.example.Unknown"
                                             << "org.example.Unknown|org.example.Unknown|Probable leak" << "" << "";
    QTest::newRow("select: the first critical row decides") << "critical_first" << "select_detail" << chrome
                                                            << chrome + "|Chrome|Critical runaway" << "" << "";
    QTest::newRow("select: a later critical row does not") << "critical_second" << "select_detail" << chrome
                                                           << probable_chrome << "" << "";
    // Selecting replaces Chrome's detail and clears the confirmation, but the empty last column
    // says that the seed's earlier warning must survive.
    QTest::newRow("select closes a confirmation") << "confirming" << "select_detail" << "com.apple.glimmerd"
                                                  << "com.apple.glimmerd|com.apple.glimmerd|Probable leak" << "" << "";
    QTest::newRow("dismiss an open detail and confirmation") << "confirming" << "dismiss_detail" << chrome << ""
                                                             << "" << "";
    // Nothing changes here, yet a snapshot still has to be published, so a subscriber gets an
    // answer to this request too.
    QTest::newRow("dismiss with nothing open") << "multi" << "dismiss_detail" << chrome << "" << "" << "";
    QTest::newRow("request force quit keeps the detail") << "detail_opened" << "request_force_quit" << chrome
                                                         << probable_chrome << chrome_confirmation << "";
    // With no detail open there is no title to use, so the message falls back to the target key.
    // The request does not open a detail either.
    QTest::newRow("request force quit without a detail") << "multi" << "request_force_quit" << "dev.cargo.run" << ""
                                                         << "Force quit stays explicit. The engine will enforce "
                                                            "legality before acting on dev.cargo.run."
                                                         << "";
    QTest::newRow("cancel force quit") << "confirming" << "cancel_force_quit" << chrome << probable_chrome << ""
                                       << "";
    // The outcome is the same as for cancel: the confirmation goes, the detail stays and no
    // success feedback appears.
    QTest::newRow("confirm force quit only closes the confirmation")
        << "confirming" << "confirm_force_quit" << chrome << probable_chrome << "" << "";
    // The message uses the key com.google.Chrome although the open detail has the title Chrome,
    // unlike the force quit message, which prefers the title.
    QTest::newRow("recover") << "detail_opened" << "recover" << chrome << probable_chrome << ""
                             << "Recovery completed|Tembrix stopped com.google.Chrome with a graceful recovery pass.";
    QTest::newRow("restart names the key, not the title")
        << "multi" << "restart" << "dev.cargo.run" << "" << ""
        << "Restart completed|Tembrix quit and relaunched dev.cargo.run.";
    // The confirmation stays open: ignoring changes the feedback and nothing else. Starting from a
    // seed with feedback shows that the new one replaces the old.
    QTest::newRow("ignore replaces earlier feedback")
        << "confirming" << "ignore" << chrome << probable_chrome
        << "Force quit stays explicit. The engine will enforce legality before acting on Chrome."
        << "Ignored for 24 hours|Tembrix will keep com.google.Chrome out of the suspect lane for the next 24 hours.";
}

void MockBackendTest::actions_edit_the_fixture() {
    QFETCH(QString, seed_name);
    QFETCH(QString, action_id);
    QFETCH(QString, target_key);
    QFETCH(QString, detail);
    QFETCH(QString, confirmation);
    QFETCH(QString, feedback);

    // Kept beside the backend's own state as the reference for everything that must not move.
    const PopoverSnapshot before = seed(seed_name);
    MockTembrixBackend backend(before);
    Recorder recorder(backend);

    // As the view model passes a button on: whole, with the process it names, which the demo's
    // fixtures have no use for.
    backend.dispatch_descriptor(ActionDescriptor{.id = action_id.toStdString(),
                                                 .label = "x",
                                                 .style = ActionStyle::Primary,
                                                 .target_key = target_key.toStdString(),
                                                 .instance = ActionInstance{.pid = 4242, .start_time_us = 17}});
    QVERIFY(drain(backend));

    // QCOMPARE returns from the function on failure, so `front()` below is not reached with an
    // empty vector. The exact count also catches an action that publishes twice.
    QCOMPARE(recorder.published.size(), 1u);
    QVERIFY(recorder.current_matched);
    const PopoverSnapshot& after = recorder.published.front();

    QCOMPARE(describe_detail(after.selected_detail), detail);
    // The empty QString in the second branch stands for "no confirmation" and equals the empty
    // table entry.
    QCOMPARE(after.destructive_confirmation ? QString::fromStdString(after.destructive_confirmation->message)
                                            : QString(),
             confirmation);
    // An empty column does not mean "no feedback": it means the seed's feedback, present or
    // absent, must come through unchanged.
    if (feedback.isEmpty()) {
        QVERIFY(after.action_feedback == before.action_feedback);
    } else {
        QCOMPARE(describe_feedback(after.action_feedback), feedback);
        QCOMPARE(after.action_feedback->kind, ActionFeedbackKind::Success);
        QVERIFY(is_fresh_uuid(after.action_feedback->id));
    }
    // Rows, incident, relief plan, recent findings, tone, summary and the rest never move.
    QCOMPARE(untouched_members(before, after), dump(after));
    // `untouched_members` takes the interval and the settings from `after`, so the comparison
    // above cannot notice a change in them. These two checks close that gap.
    QCOMPARE(after.refresh_interval_ms, before.refresh_interval_ms);
    QVERIFY(after.settings == before.settings);
}

void MockBackendTest::unsimulated_action_ids_publish_nothing_data() {
    QTest::addColumn<QString>("action_id");
    // Besides ids the demo does not simulate, the list has near misses of ones it does: other
    // letter case, a trailing blank and the empty string. They show that ids are matched exactly,
    // without folding or trimming.
    for (const char* id : {"inspect", "watch_closely", "capture_stronger_evidence", "open_artifact_external",
                           "reveal_artifact", "copy_artifact_path", "export_report", "Select_Detail", "RECOVER",
                           "recover ", ""}) {
        // The empty id gets a readable row name, since the name is what identifies a row in the
        // test output.
        QTest::newRow(*id ? id : "empty id") << QString::fromLatin1(id);
    }
}

void MockBackendTest::unsimulated_action_ids_publish_nothing() {
    QFETCH(QString, action_id);
    // This seed has a detail, a confirmation and feedback all set, so an id that was wrongly
    // accepted would have something visible to change.
    const PopoverSnapshot before = seed("confirming");
    MockTembrixBackend backend(before);
    Recorder recorder(backend);

    backend.dispatch_action(action_id.toStdString(), std::string(chrome_key));
    // Draining first gives the emptiness check its meaning: answers are queued, so straight after
    // the call the list would be empty in any case.
    QVERIFY(drain(backend));

    QVERIFY(recorder.published.empty());
    QCOMPARE(dump(backend.current_snapshot()), dump(before));
}

// `subject` is the name the message must end with: the open detail's title if there is one,
// otherwise the requested key.
void MockBackendTest::force_quit_confirmation_names_the_open_detail_data() {
    QTest::addColumn<QString>("seed_name");
    QTest::addColumn<QString>("target_key");
    QTest::addColumn<QString>("subject");

    QTest::newRow("no detail: the target key") << "multi" << "com.apple.glimmerd" << "com.apple.glimmerd";
    QTest::newRow("detail of the same key: its title") << "detail_opened" << QString::fromLatin1(chrome_key)
                                                       << "Chrome";
    // Detail and request disagree here: the message says Chrome, while the test below expects both
    // buttons to carry com.apple.glimmerd.
    QTest::newRow("detail of another key: its title") << "detail_opened" << "com.apple.glimmerd" << "Chrome";
}

void MockBackendTest::force_quit_confirmation_names_the_open_detail() {
    QFETCH(QString, seed_name);
    QFETCH(QString, target_key);
    QFETCH(QString, subject);
    const PopoverSnapshot before = seed(seed_name);
    MockTembrixBackend backend(before);
    Recorder recorder(backend);

    backend.dispatch_action("request_force_quit", target_key.toStdString());
    QVERIFY(drain(backend));
    QCOMPARE(recorder.published.size(), 1u);

    const PopoverSnapshot& after = recorder.published.front();
    // Compares presence only: the request must neither open a detail nor close the one that is
    // there.
    QVERIFY(after.selected_detail.has_value() == before.selected_detail.has_value());
    QVERIFY(after.destructive_confirmation.has_value());
    const DestructiveConfirmationSnapshot& confirmation = *after.destructive_confirmation;
    QCOMPARE(confirmation.title, std::string("Confirm destructive action"));
    const QString message = QString::fromStdString(confirmation.message);
    QVERIFY2(message.startsWith("Force quit stays explicit. "), qPrintable(message));
    // The blank before the subject matters. A message ending in "com.google.Chrome." also ends in
    // "Chrome.", but not in " Chrome.", so the key cannot pass for the title.
    QVERIFY2(message.endsWith(" " + subject + "."), qPrintable(message));
    // Both buttons act on the key that was asked for, whatever the message names.
    const std::string key = target_key.toStdString();
    // The outer parentheses keep the commas of the braced initializer from being read as separate
    // macro arguments.
    QVERIFY((confirmation.confirm_action ==
             ActionDescriptor{"confirm_force_quit", "Confirm", ActionStyle::Destructive, key}));
    QVERIFY((confirmation.cancel_action == ActionDescriptor{"cancel_force_quit", "Cancel", ActionStyle::Secondary, key}));
}

// Two equal actions and two equal commands are queued together, so ids derived from the content of
// a request would collide.
void MockBackendTest::every_feedback_has_a_fresh_id() {
    std::ostringstream log;
    MockTembrixBackend backend(seed("multi"), log);
    Recorder recorder(backend);

    backend.dispatch_action("restart", "dev.cargo.run");
    backend.dispatch_action("restart", "dev.cargo.run");
    backend.dispatch_command(ShellCommand::ExportReport);
    backend.dispatch_command(ShellCommand::ExportReport);
    QVERIFY(drain(backend));

    QCOMPARE(recorder.published.size(), 4u);
    std::vector<std::string> ids;
    for (const PopoverSnapshot& snapshot : recorder.published) {
        QVERIFY(snapshot.action_feedback.has_value());
        QVERIFY(is_fresh_uuid(snapshot.action_feedback->id));
        ids.push_back(snapshot.action_feedback->id);
    }
    // Sorting puts equal ids side by side, so `adjacent_find` detects a duplicate among all four,
    // not just between consecutive publications.
    std::ranges::sort(ids);
    QVERIFY(std::ranges::adjacent_find(ids) == ids.end());
    // Both restarts carry the same text, so the id is what tells a second outcome from a repeat of
    // the first.
    QCOMPARE(recorder.published[0].action_feedback->message, recorder.published[1].action_feedback->message);
}

// The two expectation columns exclude each other: export publishes feedback and prints nothing,
// while the other three print one line and publish nothing.
void MockBackendTest::commands_data() {
    QTest::addColumn<ShellCommand>("command");
    QTest::addColumn<QString>("line");      // on standard output; empty for none
    QTest::addColumn<QString>("feedback");  // title|message; empty for no publication

    QTest::newRow("export report") << ShellCommand::ExportReport << ""
                                   << "Report exported|Saved /home/fennick/.local/share/tembrix/"
                                      "reports/report_preview.json.";
    QTest::newRow("open data folder") << ShellCommand::OpenDataFolder
                                      << "[MockTembrixBackend] command=open_data_folder\n" << "";
    QTest::newRow("open settings") << ShellCommand::OpenSettings << "[MockTembrixBackend] command=open_settings\n"
                                   << "";
    QTest::newRow("quit") << ShellCommand::Quit << "[MockTembrixBackend] command=quit\n" << "";
}

void MockBackendTest::commands() {
    QFETCH(ShellCommand, command);
    QFETCH(QString, line);
    QFETCH(QString, feedback);
    const PopoverSnapshot before = seed("detail_opened");
    // The backend writes here after its construction, so the stream is declared first and thereby
    // outlives it.
    std::ostringstream log;
    MockTembrixBackend backend(before, log);
    Recorder recorder(backend);

    backend.dispatch_command(command);
    QVERIFY(drain(backend));

    // Compares the whole output, line break included, so an additional line or a missing newline
    // fails.
    QCOMPARE(QString::fromStdString(log.str()), line);
    if (feedback.isEmpty()) {
        QVERIFY(recorder.published.empty());
        QCOMPARE(dump(backend.current_snapshot()), dump(before));
    } else {
        QCOMPARE(recorder.published.size(), 1u);
        const PopoverSnapshot& after = recorder.published.front();
        QCOMPARE(describe_feedback(after.action_feedback), feedback);
        QCOMPARE(after.action_feedback->kind, ActionFeedbackKind::Success);
        QVERIFY(is_fresh_uuid(after.action_feedback->id));
        QCOMPARE(untouched_members(before, after), dump(after));
        // The detail is among the members that `untouched_members` copies from `after`, so its
        // survival is checked here.
        QVERIFY(after.selected_detail.has_value());
    }

    // Still answering after "quit": there is no engine to end.
    backend.dispatch_action("dismiss_detail", "");
    QVERIFY(drain(backend));
    // The dismissal adds one publication to what the command produced: 1 + 1 = 2 after the export,
    // 0 + 1 = 1 after the other commands.
    QCOMPARE(recorder.published.size(), feedback.isEmpty() ? 1u : 2u);
}

void MockBackendTest::refresh_interval_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("interval_ms");  // -1: nothing published

    // Finite values are clamped to 0.5 to 10 seconds and converted to whole milliseconds: 0.2 s
    // would be 200 ms and is raised to 500, 12 s is lowered to 10000.
    QTest::newRow("below the floor") << 0.2 << 500;
    QTest::newRow("zero") << 0.0 << 500;
    QTest::newRow("negative") << -3.0 << 500;
    QTest::newRow("the floor itself") << 0.5 << 500;
    QTest::newRow("just above the floor") << 0.75 << 750;
    QTest::newRow("unchanged value still publishes") << 1.0 << 1000;
    QTest::newRow("fractional") << 2.5 << 2500;
    // 1.0625 has an exact binary form, so the product is a true tie at 1062.5 ms. Rounding half to
    // even would give 1062; the expected 1063 pins rounding away from zero.
    QTest::newRow("half a millisecond rounds away from zero") << 1.0625 << 1063;
    QTest::newRow("below half a millisecond rounds down") << 1.0624 << 1062;
    QTest::newRow("the ceiling itself") << 10.0 << 10000;
    QTest::newRow("above the ceiling") << 12.0 << 10000;
    // Infinity is refused, not clamped to the ceiling. The same goes for minus infinity and NaN:
    // the request is dropped without a publication.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << -1;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << -1;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << -1;
}

void MockBackendTest::refresh_interval() {
    QFETCH(double, seconds);
    QFETCH(int, interval_ms);
    const PopoverSnapshot before = seed("multi");
    // Guards the table: the row for an unchanged value sends 1.0 s and tests what its name says
    // only while the seed starts at 1000 ms.
    QCOMPARE(before.refresh_interval_ms, 1000u);
    MockTembrixBackend backend(before);
    Recorder recorder(backend);

    backend.update_refresh_interval(seconds);
    QVERIFY(drain(backend));

    if (interval_ms < 0) {
        QVERIFY(recorder.published.empty());
        QCOMPARE(backend.current_snapshot().refresh_interval_ms, before.refresh_interval_ms);
        // Leaves before the conversion below, where -1 would become a huge unsigned number, and
        // before `front()` on an empty list.
        return;
    }
    QCOMPARE(recorder.published.size(), 1u);
    const PopoverSnapshot& after = recorder.published.front();
    QCOMPARE(after.refresh_interval_ms, static_cast<std::uint64_t>(interval_ms));
    QVERIFY(after.settings == before.settings);
    QCOMPARE(untouched_members(before, after), dump(after));
}

// Each row fills one column and leaves the other empty, which stands for "do not call that
// setter".
void MockBackendTest::settings_changes_data() {
    QTest::addColumn<std::optional<SettingsStorageMode>>("mode");
    QTest::addColumn<std::optional<bool>>("evidence_capture");

    QTest::newRow("low") << std::optional(SettingsStorageMode::Low) << std::optional<bool>();
    QTest::newRow("balanced, as it already is") << std::optional(SettingsStorageMode::Balanced)
                                                << std::optional<bool>();
    QTest::newRow("deep investigation") << std::optional(SettingsStorageMode::DeepInvestigation)
                                        << std::optional<bool>();
    QTest::newRow("evidence capture off") << std::optional<SettingsStorageMode>() << std::optional(false);
    QTest::newRow("evidence capture on, as it already is") << std::optional<SettingsStorageMode>()
                                                           << std::optional(true);
}

void MockBackendTest::settings_changes() {
    QFETCH(std::optional<SettingsStorageMode>, mode);
    QFETCH(std::optional<bool>, evidence_capture);
    const PopoverSnapshot before = seed("detail_opened");
    // The rows named "as it already is" depend on this starting point. If the fixture changed,
    // they would silently turn into ordinary changes.
    QCOMPARE(before.settings.storage_mode, SettingsStorageMode::Balanced);
    QVERIFY(before.settings.evidence_capture_enabled);
    MockTembrixBackend backend(before);
    Recorder recorder(backend);

    // Each setter call publishes once, so a row that filled both columns would produce two
    // snapshots and fail the count below.
    if (mode) backend.update_storage_mode(*mode);
    if (evidence_capture) backend.update_evidence_capture_enabled(*evidence_capture);
    QVERIFY(drain(backend));

    // One publication each, also when nothing changed.
    QCOMPARE(recorder.published.size(), 1u);
    const PopoverSnapshot& after = recorder.published.front();
    // The shared helper gives the expected settings as a whole. The two comparisons after it check
    // the values directly, so an error in the helper cannot hide one in the backend.
    QVERIFY(after.settings == updated_settings(before.settings, mode, evidence_capture));
    QCOMPARE(after.settings.storage_mode, mode.value_or(before.settings.storage_mode));
    QCOMPARE(after.settings.evidence_capture_enabled,
             evidence_capture.value_or(before.settings.evidence_capture_enabled));
    QCOMPARE(after.refresh_interval_ms, before.refresh_interval_ms);
    QCOMPARE(untouched_members(before, after), dump(after));
}

void MockBackendTest::advanced_history_data() {
    QTest::addColumn<std::optional<std::string>>("selected_key");
    QTest::addColumn<AdvancedHistorySnapshot>("expected");

    // The key is optional: without one the answer has offenders but no detail, with one it has
    // both. An unknown key gets a detail as well, not an error.
    QTest::newRow("no key: the offenders only") << std::optional<std::string>() << ScenarioLibrary::advanced_history();
    QTest::newRow("Chrome") << std::optional<std::string>(chrome_key)
                            << ScenarioLibrary::advanced_history_detail(chrome_key);
    QTest::newRow("any other key") << std::optional<std::string>("org.example.Other")
                                   << ScenarioLibrary::advanced_history_detail("org.example.Other");
}

void MockBackendTest::advanced_history() {
    QFETCH(std::optional<std::string>, selected_key);
    QFETCH(AdvancedHistorySnapshot, expected);
    const PopoverSnapshot before = seed("detail_opened");
    MockTembrixBackend backend(before);
    Recorder recorder(backend);

    std::vector<TembrixBackend::AdvancedHistoryResult> results;
    // The completion stores into a local by reference, so `results` has to live until the drain
    // below has run it. Collecting into a vector also shows a completion that is called twice.
    backend.fetch_advanced_history(selected_key, [&results](TembrixBackend::AdvancedHistoryResult result) {
        results.push_back(std::move(result));
    });
    // Checked before the event loop runs: a backend that answered inside the call would already
    // have filled the list.
    QVERIFY(results.empty());
    QVERIFY(drain(backend));

    QCOMPARE(results.size(), 1u);
    QVERIFY(results.front().has_value());
    QCOMPARE(dump(*results.front()), dump(expected));
    QCOMPARE(results.front()->selected_detail.has_value(), selected_key.has_value());
    // Keeps the comparison with the fixture from passing on two equally empty histories.
    QVERIFY(!results.front()->offenders.empty());
    // The popover's snapshot is not part of the history.
    QVERIFY(recorder.published.empty());
    QCOMPARE(dump(backend.current_snapshot()), dump(before));
}

void MockBackendTest::answers_are_queued_never_inside_the_call() {
    const PopoverSnapshot before = seed("multi");
    std::ostringstream log;
    MockTembrixBackend backend(before, log);
    Recorder recorder(backend);
    bool history_delivered = false;

    // Nothing is published at construction: a subscriber reads the seed from current_snapshot().
    QCOMPARE(dump(backend.current_snapshot()), dump(before));

    // One request of every kind the backend accepts, with no event loop turn in between. The
    // checks that follow see the state before any of them has run.
    backend.dispatch_action("select_detail", std::string(chrome_key));
    backend.dispatch_command(ShellCommand::ExportReport);
    backend.update_refresh_interval(2.0);
    backend.update_storage_mode(SettingsStorageMode::Low);
    backend.update_evidence_capture_enabled(false);
    backend.fetch_advanced_history(std::nullopt, [&history_delivered](auto) { history_delivered = true; });

    QVERIFY(recorder.published.empty());
    QVERIFY(!history_delivered);
    QCOMPARE(dump(backend.current_snapshot()), dump(before));

    QVERIFY(drain(backend));
    // Five of the six requests publish: action, export, interval, storage mode and evidence
    // capture. The history request answers through its completion instead.
    QCOMPARE(recorder.published.size(), 5u);
    QVERIFY(recorder.current_matched);
    QVERIFY(history_delivered);
    // The last snapshot must hold the results of all five changes together, so no request may
    // start from an outdated copy and undo an earlier one.
    const PopoverSnapshot& last = backend.current_snapshot();
    QVERIFY(last.selected_detail.has_value());
    QVERIFY(last.action_feedback.has_value());
    QCOMPARE(last.refresh_interval_ms, 2000u);
    QCOMPARE(last.settings.storage_mode, SettingsStorageMode::Low);
    QVERIFY(!last.settings.evidence_capture_enabled);
}

void MockBackendTest::requests_queued_in_a_row_apply_in_order() {
    // Each request reads the snapshot that the one before it published.
    MockTembrixBackend backend(seed("multi"));
    Recorder recorder(backend);

    backend.dispatch_action("select_detail", "com.apple.glimmerd");
    backend.dispatch_action("request_force_quit", "com.apple.glimmerd");
    backend.dispatch_action("confirm_force_quit", "com.apple.glimmerd");
    QVERIFY(drain(backend));

    QCOMPARE(recorder.published.size(), 3u);
    // Each of the three recordings shows one step: the detail opens, the confirmation appears over
    // it, and then the confirmation closes while the detail stays and no feedback is added.
    QCOMPARE(describe_detail(recorder.published[0].selected_detail),
             QString("com.apple.glimmerd|com.apple.glimmerd|Probable leak"));
    QVERIFY(recorder.published[1].destructive_confirmation.has_value());
    QCOMPARE(recorder.published[1].destructive_confirmation->message,
             std::string("Force quit stays explicit. The engine will enforce legality before acting on "
                         "com.apple.glimmerd."));
    QVERIFY(!recorder.published[2].destructive_confirmation.has_value());
    QVERIFY(recorder.published[2].selected_detail.has_value());
    QVERIFY(!recorder.published[2].action_feedback.has_value());
}

void MockBackendTest::a_slot_that_dispatches_is_not_reentered() {
    // A subscriber that answers a snapshot with another request, as the view model may: the
    // request must wait for the next turn of the event loop instead of publishing inside the slot.
    MockTembrixBackend backend(seed("multi"));
    // `depth` is raised while the slot runs, so a publication nested inside it would push
    // `deepest` to 2.
    int depth = 0;
    int deepest = 0;
    int deliveries = 0;
    QObject::connect(&backend, &TembrixBackend::snapshot_published, &backend, [&](const PopoverSnapshot&) {
        ++depth;
        deepest = std::max(deepest, depth);
        // The limit ends the chain. The selection is delivery 1 and sends a dismissal, delivery 2
        // sends another, and delivery 3 sends none.
        if (++deliveries < 3) backend.dispatch_action("dismiss_detail", "");
        --depth;
    });
    bool completion_reentered = false;
    bool inside_completion = false;
    backend.fetch_advanced_history(std::nullopt, [&](auto) {
        inside_completion = true;
        // The inner completion records whether the outer one was still running when it was called.
        // If it ran inside the nested fetch, `inside_completion` would still be true.
        backend.fetch_advanced_history(std::nullopt, [&](auto) { completion_reentered = inside_completion; });
        inside_completion = false;
    });

    backend.dispatch_action("select_detail", std::string(chrome_key));
    // A single drain is not enough here, because each delivery posts a further request behind the
    // marker. Waiting for the count follows the chain to its end.
    QVERIFY(QTest::qWaitFor([&] { return deliveries == 3; }, wait_ms));
    // One more pass through the queue, so that an unexpected fourth delivery would show up in the
    // count below.
    QVERIFY(drain(backend));

    QCOMPARE(deliveries, 3);
    QCOMPARE(deepest, 1);
    QVERIFY(!completion_reentered);
    QVERIFY(!backend.current_snapshot().selected_detail.has_value());
}

void MockBackendTest::destroying_the_backend_drops_queued_answers() {
    bool completed = false;
    int published = 0;
    {
        auto backend = std::make_unique<MockTembrixBackend>(seed("multi"));
        // Connected without a context object, so the slot depends on the sender alone. The counter
        // lives outside the block and can be read after the backend is gone.
        QObject::connect(backend.get(), &TembrixBackend::snapshot_published, [&published] { ++published; });
        backend->dispatch_action("recover", std::string(chrome_key));
        // The block ends without a turn of the event loop, so both requests are still pending when
        // the backend is destroyed.
        backend->fetch_advanced_history(std::nullopt, [&completed](auto) { completed = true; });
    }
    // Whatever was queued for the destroyed backend must neither run nor touch freed memory.
    bool later = false;
    // A zero timer fires on a turn of the event loop, so waiting for it gives leftover jobs their
    // chance to run. The explicit `sendPostedEvents` then delivers what is still posted before the
    // checks.
    QTimer::singleShot(0, [&later] { later = true; });
    QVERIFY(QTest::qWaitFor([&later] { return later; }, wait_ms));
    QCoreApplication::sendPostedEvents();
    QVERIFY(!completed);
    QCOMPARE(published, 0);
}

TEMBRIX_QTEST_GUILESS_MAIN(MockBackendTest)
#include "mock_backend_test.moc"
