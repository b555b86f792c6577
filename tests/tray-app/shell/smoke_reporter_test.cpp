// The summary's JSON form, where the result line goes, the smoke log's replacement and its
// refusal of a symbolic link, and the signal-0 probe.
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "backend/scenario_library.hpp"
#include "shell/process_probe.hpp"
#include "shell/smoke_reporter.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

namespace {

// Checks how a smoke run reports its result and how a process is found to be gone. Summaries are
// made from canned scenario snapshots, and the reporter writes to string streams, so its whole
// output can be compared. With a log path in the options the line goes to that file instead, and
// the error stream speaks up only when the log cannot be written. read_file gives back the log's
// exact bytes, or an empty string if the file cannot be opened, which no comparison here accepts.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class SmokeReporterTest : public QObject {
    Q_OBJECT

private slots:
    void summary_keeps_member_order_and_leaves_out_absent_members() {
        auto snapshot = ScenarioLibrary::detail_opened();
        snapshot.incident.decision_line = "Decide";
        snapshot.incident.next_action = ActionDescriptor{"recover", "Recover", ActionStyle::Primary, "k"};
        auto summary = SmokeSummary::from_snapshot(snapshot, true, false);
        // These two members are set by hand so that every optional key turns up in the order
        // check; the bare summary further down lacks both.
        summary.action_feedback_title = "Report exported";
        summary.recovery_target_exited = true;
        const auto json = encode_smoke_summary(summary);
        QVERIFY(json.has_value());
        const std::vector<std::string> order{"globalTone", "rowCount", "incidentStage", "incidentHeadline",
                                             "incidentSuspectTitle", "incidentDecisionLine", "incidentEvidenceLabel",
                                             "incidentNextActionID", "incidentPrimaryMetricCount", "hasSelectedDetail",
                                             "hasConfirmation", "menuBarButtonPresent", "popoverShown", "advancedHistoryShown",
                                             "historicalOffenderCount", "historicalDetailShown", "actionFeedbackShown",
                                             "actionFeedbackTitle", "recoveryTargetExited"};
        std::size_t last = 0;
        for (const auto& key : order) {
            // The quotes and the colon keep a key from matching inside a longer key or a value.
            const auto at = json->find("\"" + key + "\":");
            // The npos test is needed on its own: npos is the largest position and would pass the
            // order test for a missing key.
            QVERIFY2(at != std::string::npos && at >= last, key.c_str());
            last = at;
        }
        QVERIFY(json->find("\"incidentNextActionID\":\"recover\"") != std::string::npos);
        QVERIFY(json->find("\"menuBarButtonPresent\":true,\"popoverShown\":false") != std::string::npos);

        snapshot.incident.decision_line.reset();
        snapshot.incident.next_action.reset();
        const auto bare = *encode_smoke_summary(SmokeSummary::from_snapshot(snapshot, false, false));
        // The word null is searched for as well, so an absent member must be left out entirely and
        // not written as a null value.
        for (const char* absent : {"incidentDecisionLine", "incidentNextActionID", "actionFeedbackTitle", "recoveryTargetExited", "null"}) {
            QVERIFY2(bare.find(absent) == std::string::npos, absent);
        }
        // The closing brace in the expected text proves that nothing follows actionFeedbackShown
        // when both later members are absent.
        QVERIFY(bare.find("\"advancedHistoryShown\":false,\"historicalOffenderCount\":0,\"historicalDetailShown\":false,"
                          "\"actionFeedbackShown\":false}") != std::string::npos);
    }

    void invalid_text_gives_the_bare_marker() {
        auto summary = SmokeSummary::from_snapshot(ScenarioLibrary::all_clear(), false, false);
        // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so this headline cannot become
        // JSON. The line then holds the marker alone, and the success is still reported.
        summary.incident_headline = "\xff\xfe";
        std::ostringstream out;
        std::ostringstream err;
        SmokeReporter(out, err).emit_smoke_line(RuntimeOptions{}, smoke_success_marker, summary, smoke_success_marker);
        QCOMPARE(out.str(), std::string("TEMBRIX_UI_SMOKE_OK\n"));
    }

    void lines_go_to_the_streams_without_a_log() {
        std::ostringstream out;
        std::ostringstream err;
        SmokeReporter reporter(out, err);
        // Default options carry no log path: a failure goes to the error stream as given, a
        // success to the output stream with its summary.
        reporter.emit_failure(RuntimeOptions{}, "TembrixUIApp smoke check failed: x");
        QCOMPARE(err.str(), std::string("TembrixUIApp smoke check failed: x\n"));
        reporter.emit_success(RuntimeOptions{}, ScenarioLibrary::all_clear(), false, false);
        QVERIFY(out.str().starts_with("TEMBRIX_UI_SMOKE_OK {\"globalTone\":\"allClear\","));
    }

    void the_log_is_replaced_and_the_streams_stay_empty() {
        QTemporaryDir dir;
        RuntimeOptions options;
        options.smoke_log_path = std::filesystem::path(dir.filePath("smoke.log").toStdString());
        // The temporary stream closes at the end of this statement, so the old text is on disk
        // before the reporter runs.
        std::ofstream(*options.smoke_log_path) << "old content\nmore\n";
        std::ostringstream out;
        std::ostringstream err;
        SmokeReporter reporter(out, err);
        reporter.emit_success(options, ScenarioLibrary::all_clear(), false, false);
        const auto success = read_file(*options.smoke_log_path);
        // Checking both ends shows that the old text remains neither before nor after the new
        // line.
        QVERIFY(success.starts_with("TEMBRIX_UI_SMOKE_OK {") && success.ends_with("}\n"));
        reporter.emit_failure(options, "TembrixUIApp smoke check failed: y");
        QCOMPARE(read_file(*options.smoke_log_path), std::string("TembrixUIApp smoke check failed: y\n"));
        QVERIFY(out.str().empty());
        QVERIFY(err.str().empty());
        // Replacing the log twice leaves no second visible file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"smoke.log"});
    }

    void a_log_path_that_is_a_link_is_refused() {
        QTemporaryDir dir;
        const auto target = std::filesystem::path(dir.filePath("precious").toStdString());
        std::ofstream(target) << "keep me";
        RuntimeOptions options;
        options.smoke_log_path = std::filesystem::path(dir.filePath("smoke.log").toStdString());
        std::filesystem::create_symlink(target, *options.smoke_log_path);
        std::ostringstream out;
        std::ostringstream err;
        SmokeReporter(out, err).emit_failure(options, "TembrixUIApp smoke check failed: z");
        // Three things must hold after the refusal: the link's target keeps its text, the link
        // itself is not swapped for a regular file, and the error stream explains why. The failure
        // line that was to be logged is not printed in its place.
        QCOMPARE(read_file(target), std::string("keep me"));
        QVERIFY(std::filesystem::is_symlink(*options.smoke_log_path));
        QVERIFY(out.str().empty());
        QCOMPARE(err.str(), "TembrixUIApp: could not write smoke log " + options.smoke_log_path->string() +
                                ": the path is a symbolic link\n");
    }

    void an_unwritable_log_says_so() {
        RuntimeOptions options;
        // The parent folder does not exist, so the log cannot be created. Only the start of the
        // message is compared, since the reason after it comes from the failed attempt.
        options.smoke_log_path = std::filesystem::path("/nonexistent-dir/smoke.log");
        std::ostringstream out;
        std::ostringstream err;
        SmokeReporter(out, err).emit_success(options, ScenarioLibrary::all_clear(), false, false);
        QVERIFY(out.str().empty());
        QVERIFY(err.str().starts_with("TembrixUIApp: could not write smoke log /nonexistent-dir/smoke.log: "));
    }

    void a_process_is_gone_only_on_esrch_for_a_real_pid() {
        // To kill, 0 means the caller's process group and -1 every process it may signal, so
        // neither names a single process and neither may count as exited.
        QVERIFY(!process_has_exited(0));
        QVERIFY(!process_has_exited(-1));
        QVERIFY(!process_has_exited(::getpid()));
        QVERIFY(!process_has_exited(1));  // alive, whatever our rights over it
        const pid_t child = ::fork();
        // _exit ends the child at once, without running the exit handlers or flushing the buffers
        // it copied from the test process.
        if (child == 0) ::_exit(0);
        int status = 0;
        // The child must be reaped before the probe: until then it stays in the process table as a
        // zombie, and signal 0 still succeeds for it.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(process_has_exited(child));
    }
};

TEMBRIX_QTEST_MAIN(SmokeReporterTest)
#include "smoke_reporter_test.moc"
