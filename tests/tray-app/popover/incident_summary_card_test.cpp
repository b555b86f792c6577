// The incident summary card: stage tint and opacities, captions, the line beside the next
// action or the status line in its place, the action button's colours and pending look, and
// the card loaded with every fixture scenario.
#include "action_button_logic.hpp"
#include "incident_card_logic.hpp"
#include "view_style.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest/QTest>

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"

// Q_IMPORT_QML_PLUGIN is Qt's way to pull in a statically linked QML module: the reference makes
// the linker keep the plugin, so the engine can resolve the module's types when the tests load the
// card by name.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::WarningRecorder;
using tembrix::test::all_named;
using tembrix::test::create_component;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {


using Text = std::optional<std::string>;

// The action given to test incidents that need one of known wording. Its fields are id, title,
// style and target key; pending marks are made of the first and the last joined by "::", as the
// rows of button_pending_looks_data show.
const ActionDescriptor capture{"capture_stronger_evidence", "Capture evidence", ActionStyle::Primary, "com.example.app"};

// Works on its own copy of the suspect fixture, so other tests still find the fixture as it was.
// An empty optional clears the field: a test that passes no rationale gets an incident without
// one, not the fixture's.
IncidentSnapshot incident_with(Text rationale, Text outcome, bool with_action) {
    IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
    incident.action_rationale = std::move(rationale);
    incident.outcome_line = std::move(outcome);
    // The capture must be wrapped by hand: the two branches of ?: need a common type, and a bare
    // ActionDescriptor and std::nullopt have none.
    incident.next_action = with_action ? std::optional(capture) : std::nullopt;
    return incident;
}


}  // namespace

// Qt Test keeps data columns as values of registered meta types, so the non-Qt types used in
// addColumn and QFETCH are declared here, at global scope and ahead of their first use.
Q_DECLARE_METATYPE(IncidentStage)
Q_DECLARE_METATYPE(SnapshotTone)
Q_DECLARE_METATYPE(ActionStyle)
Q_DECLARE_METATYPE(Text)

class IncidentSummaryCardTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as before each plain test, so warnings left
    // by one row are not counted against the next.
    void init() { warnings_.emplace(); }
    // Nothing is checked here: a test that must run without warnings asks for them itself with
    // take() before it returns.
    void cleanup() { warnings_.reset(); }

    // Shown once for the whole run, since load() puts cards into this one window and the tests
    // click in it, wait for its exposure and read which items are visible.
    void initTestCase() {
        stage_.show();
    }

    // Normal, watch and action taken have a tint of their own; the stages between them take the
    // tint of the tone. The border opacity goes by the stage alone, highest at 0.52 for suspicious
    // and strong signal, and the fill is 0.13 for all but normal.
    void stage_tint_and_opacities_data() {
        QTest::addColumn<IncidentStage>("stage");
        QTest::addColumn<SnapshotTone>("tone");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<double>("border");
        QTest::addColumn<double>("fill");
        using S = IncidentStage;
        using T = SnapshotTone;
        // The tone is critical wherever it must be ignored, so a stage that wrongly followed it
        // would come out as criticalText, not as the tint expected here.
        QTest::newRow("normal ignores the tone") << S::Normal << T::Critical << "allClearText" << 0.28 << 0.07;
        QTest::newRow("watch ignores the tone") << S::Watch << T::Critical << "watchText" << 0.36 << 0.13;
        QTest::newRow("suspicious under watch") << S::Suspicious << T::Watch << "watchText" << 0.52 << 0.13;
        QTest::newRow("suspicious under critical") << S::Suspicious << T::Critical << "criticalText" << 0.52 << 0.13;
        QTest::newRow("strong signal under suspect") << S::StrongSignal << T::Suspect << "suspectText" << 0.52 << 0.13;
        QTest::newRow("evidence running under all clear") << S::EvidenceRunning << T::AllClear << "allClearText" << 0.44 << 0.13;
        QTest::newRow("evidence captured under critical") << S::EvidenceCaptured << T::Critical << "criticalText" << 0.44 << 0.13;
        QTest::newRow("action taken ignores the tone") << S::ActionTaken << T::Critical << "allClearText" << 0.44 << 0.13;
    }
    // Each row is checked twice: on the plain functions that choose the tokens and opacities, then
    // on the map that QML receives, so a value lost on the way between them shows up. QCOMPARE
    // compares doubles with a small relative tolerance.
    void stage_tint_and_opacities() {
        QFETCH(IncidentStage, stage);
        QFETCH(SnapshotTone, tone);
        QFETCH(QString, tint);
        QFETCH(double, border);
        QFETCH(double, fill);
        QCOMPARE(QString::fromUtf8(stage_tint_token(stage, tone)), tint);
        QCOMPARE(card_border_opacity(stage), border);
        QCOMPARE(card_fill_opacity(stage), fill);
        // The same through the card's QML entry point.
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.stage = stage;
        incident.confidence_steps.clear();  // no outcome to go by: the stage alone
        // The tone goes in as its word, the form the QML side passes. Feedback and reading are
        // left to their defaults, so neither an action's outcome nor a stopped engine bears on the
        // tint.
        const auto card = IncidentCardLogic::card(to_qml(incident), QString::fromUtf8(to_string(tone)));
        QCOMPARE(card["tintToken"].toString(), tint);
        QCOMPARE(card["borderOpacity"].toDouble(), border);
    }

    // A card kept from before the stop while no engine watches says so in its capsule, in no
    // verdict's colour, and calls what it shows the last reading. A card of no program spoke only
    // of the machine (here the all-clear of an engine's first minutes, or a pressure with its
    // advice), so its headline and attribution give way and its facts and advice go, its figures
    // staying; a program's card keeps its words. A late engine's card, or one a new engine reads
    // for, is as it came.
    void the_card_of_an_unwatched_reading_data() {
        // The card column only names an incident; the test function builds it. The reading column
        // is the word handed to the card logic: "unwatched" with no engine watching, "last" while
        // a new one reads, "current" otherwise.
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QStringList>("texts");  // stage, evidence, headline, attribution, status line
        QTest::addColumn<QString>("tint");
        const QString quiet_headline = "All clear: 1 process watched, baseline collection in progress";
        // Shared by the all-clear and the pressure rows, because neither incident speaks of a
        // program and their own words must both give way. The empty last entry means no status
        // line, even for the pressure row, whose incident carries an outcome line that would
        // otherwise be advice to show.
        const QStringList unwatched_quiet{"NOT WATCHED", "Last reading", "Memory is not being watched",
                                          "What is shown is from before the stop.", ""};
        QTest::newRow("all clear, quit") << "all clear" << "unwatched" << unwatched_quiet << "mutedText";
        QTest::newRow("pressure, given up") << "pressure" << "unwatched" << unwatched_quiet << "mutedText";
        QTest::newRow("all clear, a new engine reading")
            << "all clear" << "last"
            << QStringList{"NORMAL", "No stronger evidence needed right now", quiet_headline,
                           "1 same-user process watched", ""}
            << "allClearText";
        // The expected words are read from the fixture, so these rows keep holding when its
        // wording changes. An absent status line is written as an empty string, which the test
        // function takes to mean that hasStatusLine is false.
        const auto& suspect = ScenarioLibrary::suspect().incident;
        const auto suspect_status = action_status_line(suspect).value_or("");
        QTest::newRow("a program's card, restarting")
            << "suspect" << "unwatched"
            << QStringList{"NOT WATCHED", "Last reading", QString::fromStdString(suspect.headline),
                           QString::fromStdString(suspect.attribution_line), QString::fromStdString(suspect_status)}
            << "mutedText";
        QTest::newRow("a program's card, now")
            << "suspect" << "current"
            << QStringList{QString::fromStdString(suspect.stage_label).toUpper(),
                           QString::fromStdString(suspect.evidence_label), QString::fromStdString(suspect.headline),
                           QString::fromStdString(suspect.attribution_line), QString::fromStdString(suspect_status)}
            << QString::fromUtf8(card_tint_token(suspect, SnapshotTone::Suspect, std::nullopt));
    }
    // Builds the named incident, asks the card logic for its map and compares the words as one
    // list, so a failure in any of the five fields fails the row. The counts of metrics and facts
    // are then held against what the incident itself yields.
    void the_card_of_an_unwatched_reading() {
        QFETCH(QString, card);
        QFETCH(QString, reading);
        QFETCH(QStringList, texts);
        QFETCH(QString, tint);
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        // Both incidents without a program start from the all-clear fixture; only the "suspect"
        // rows keep the fixture chosen above, which names a program.
        if (card == "all clear") {
            incident = ScenarioLibrary::all_clear().incident;
            incident.headline = "All clear: 1 process watched, baseline collection in progress";
            incident.attribution_line = "1 same-user process watched";
        } else if (card == "pressure") {
            incident = ScenarioLibrary::all_clear().incident;
            incident.stage = IncidentStage::Watch;
            incident.stage_label = "Watch";
            incident.headline = "Memory pressure rising";
            incident.outcome_line = "Outcome check: keep watching for sustained growth before acting.";
        }
        // The tone is "suspect" for every row, so a muted tint can come only from the reading. The
        // "now" row computes its expected tint with the same tone; the two must be changed
        // together. The empty feedback says that no action has just reported back.
        const auto shown = IncidentCardLogic::card(to_qml(incident), QStringLiteral("suspect"), {}, reading);
        // The list stands in an extra pair of parentheses because QCOMPARE is a macro: without
        // them the commas between the braces would split it into more arguments.
        QCOMPARE((QStringList{shown["stageText"].toString(), shown["evidenceLabel"].toString(),
                              shown["headline"].toString(), shown["attributionLine"].toString(),
                              shown["statusLine"].toString()}),
                 texts);
        // Derived from the last expected text, so a row cannot ask for a status line and for its
        // absence at once.
        QCOMPARE(shown["hasStatusLine"].toBool(), !texts.last().isEmpty());
        QCOMPARE(shown["tintToken"].toString(), tint);
        // The program's figures and button stay: they are the last reading, and marked so.
        QCOMPARE(shown["metrics"].toList().size(), qsizetype(primary_surface_metrics(incident).size()));
        // A stopped engine does not take the button away: it is there exactly when the incident
        // has a next action, whatever the reading.
        QCOMPARE(shown["hasNextAction"].toBool(), incident.next_action.has_value());
        // Facts go only when both hold: the card speaks of no program and nothing watches. The
        // suspect card under "unwatched" and the all-clear card under "last" must keep all of
        // theirs.
        if (card != "suspect" && reading == "unwatched") {
            QCOMPARE(shown["facts"].toList(), QVariantList{});
        } else {
            QCOMPARE(shown["facts"].toList().size(), qsizetype(primary_surface_facts(incident).size()));
        }
    }

    // After an action the card is tinted by how it went, never green for a failure: the
    // snapshot's feedback first, else the outcome step the engine put last on the ladder.
    void tint_after_an_action_follows_its_outcome_data() {
        // The outcome tone is carried as an int and not as the enum, so that -1 can stand for a
        // ladder without an outcome step.
        QTest::addColumn<IncidentStage>("stage");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<int>("outcomeTone");  // -1: no outcome step
        QTest::addColumn<QString>("tint");
        using S = IncidentStage;
        // Named here because the rows pass bare ints. For an outcome step, Outcome means the
        // action helped, Strong that it failed and Watch that it needs review.
        constexpr int none = -1;
        constexpr int outcome = int(IncidentConfidenceTone::Outcome);
        constexpr int strong = int(IncidentConfidenceTone::Strong);
        constexpr int watch = int(IncidentConfidenceTone::Watch);
        QTest::newRow("error feedback") << S::ActionTaken << "error" << outcome << "criticalText";
        QTest::newRow("warning feedback") << S::ActionTaken << "warning" << outcome << "suspectText";
        // Proves the order of the two sources: the step alone would give criticalText, as the next
        // row shows, but success feedback is read first and gives allClearText.
        QTest::newRow("success feedback over a failed step") << S::ActionTaken << "success" << strong << "allClearText";
        QTest::newRow("failed action, feedback gone") << S::ActionTaken << "" << strong << "criticalText";
        QTest::newRow("action needing review, feedback gone") << S::ActionTaken << "" << watch << "suspectText";
        QTest::newRow("action that helped") << S::ActionTaken << "" << outcome << "allClearText";
        QTest::newRow("no outcome known") << S::ActionTaken << "" << none << "allClearText";
        // A word the card does not know is treated as no feedback, so the step decides: "exploded"
        // with a Strong step gives criticalText, the same as an empty word.
        QTest::newRow("an unknown feedback word is none") << S::ActionTaken << "exploded" << strong << "criticalText";
        // Only the action-taken stage looks at feedback and outcome. Here both point to a failure,
        // yet the tint stays that of the watch stage.
        QTest::newRow("other stages keep their tint") << S::Watch << "error" << strong << "watchText";
    }
    // Puts the row's outcome step last on the ladder, behind a step that is always Strong, then
    // reads the tint from the card's map.
    void tint_after_an_action_follows_its_outcome() {
        QFETCH(IncidentStage, stage);
        QFETCH(QString, feedback);
        QFETCH(int, outcomeTone);
        QFETCH(QString, tint);
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.stage = stage;
        // The Strong tone of this first step matters: in the "action that helped" row, code that
        // read the first step in place of the last would answer criticalText where allClearText is
        // expected.
        incident.confidence_steps = {{"Signal", "leak suspect", IncidentConfidenceTone::Strong}};
        if (outcomeTone >= 0) {
            incident.confidence_steps.push_back({"Outcome", "copy", IncidentConfidenceTone(outcomeTone)});
        } else {
            // With no outcome the whole ladder is emptied, the Signal step included, so the
            // stage's own tint is all that is left.
            incident.confidence_steps.clear();
        }
        // The snapshot's tone is critical throughout, so an allClearText result cannot have come
        // from the tone.
        const auto card = IncidentCardLogic::card(to_qml(incident), QStringLiteral("critical"), feedback);
        QCOMPARE(card["tintToken"].toString(), tint);
    }

    // Metric tiles and ladder steps share the card's width by their content: a short caption
    // keeps its width and the long ones give way; with room to spare all grow alike.
    void widths_follow_content_data() {
        // Each row gives the widths the entries ask for, the width there is, and the shares
        // expected, in the same order.
        QTest::addColumn<QVariantList>("naturals");
        QTest::addColumn<double>("available");
        QTest::addColumn<QVariantList>("expected");
        // The entries ask for 150 of 200; the 50 left over is split evenly, 25 to each, giving 75
        // and 125. It is not split in proportion to their widths.
        QTest::newRow("all fit: the rest shared equally") << QVariantList{50.0, 100.0} << 200.0 << QVariantList{75.0, 125.0};
        // An equal share would be 100. The entry of 40 asks for less and keeps its 40; the 260
        // left is halved between the other two, so 300 and 200 both end at 130.
        QTest::newRow("too wide: the short one keeps its width")
            << QVariantList{40.0, 300.0, 200.0} << 300.0 << QVariantList{40.0, 130.0, 130.0};
        // No entry is below the equal share of 150, so none can leave room for another and both
        // get just that.
        QTest::newRow("all wider than a share: equal shares")
            << QVariantList{200.0, 300.0} << 300.0 << QVariantList{150.0, 150.0};
        QTest::newRow("exactly full") << QVariantList{100.0, 200.0} << 300.0 << QVariantList{100.0, 200.0};
        QTest::newRow("nothing to share") << QVariantList{} << 300.0 << QVariantList{};
        // A negative width, a NaN and a negative total must not spread into the layout. The 10 is
        // a proper width, but with nothing available it gets 0 too, and the result still has one
        // entry per input.
        QTest::newRow("unusable values count as nothing")
            << QVariantList{-5.0, std::nan(""), 10.0} << -1.0 << QVariantList{0.0, 0.0, 0.0};
    }
    // The sizes are compared first because a failed QCOMPARE leaves the function: the loop then
    // never reads past the end of the expected list.
    void widths_follow_content() {
        QFETCH(QVariantList, naturals);
        QFETCH(double, available);
        QFETCH(QVariantList, expected);
        const QVariantList widths = ViewStyle::shareWidths(naturals, available);
        QCOMPARE(widths.size(), expected.size());
        for (qsizetype i = 0; i < widths.size(); ++i) QCOMPARE(widths[i].toDouble(), expected[i].toDouble());
    }

    // A text measured with its figures at their widest keeps one size while they change: whole
    // parts up to four digits all read as four, the decimals keep their count, the words stay.
    void figures_at_their_widest_data() {
        // The second column is the text used for measuring. Two readings with the same widest form
        // take the same room, which is what lets a figure change without moving the card.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("widest");
        // The whole part 9 is padded to four digits with a separator, 0,000, and its one decimal
        // stays one. The next row's 1000.0 has four digits already and comes to the same text.
        QTest::newRow("a small size") << "9.9 MB" << "0,000.0 MB";
        QTest::newRow("the same size a thousand times larger") << "1000.0 MB" << "0,000.0 MB";
        // Three figures in one text are replaced each on its own: 177.0 becomes 0,000.0, while 5
        // and 2, having no decimals, become 0,000. The sign, the units and the semicolon stay in
        // place.
        QTest::newRow("every figure of a sentence, the words untouched")
            << "+177.0 MB/min over 5m; 2 watched" << "+0,000.0 MB/min over 0,000m; 0,000 watched";
        // Four digits are the least, not the most: five digits stay five, regrouped as 00,000, so
        // the measured text is never narrower in digits than the real one.
        QTest::newRow("more than four digits keep their count") << "12345 processes" << "00,000 processes";
        QTest::newRow("group separators are read as part of the figure") << "1,234,567 B" << "0,000,000 B";
        // The point counts as a decimal point only with a digit after it. Here the 3 alone is
        // widened and the full stop is kept.
        QTest::newRow("a point that ends a sentence is no decimal") << "Grew 3." << "Grew 0,000.";
        QTest::newRow("no figure") << "All clear" << "All clear";
        QTest::newRow("nothing") << "" << "";
    }
    void figures_at_their_widest() {
        QFETCH(QString, text);
        QFETCH(QString, widest);
        QCOMPARE(ViewStyle::widestFigures(text), widest);
    }

    // These colours belong to the steps on the ladder, not to the card's tint. The two differ for
    // Strong: the step is drawn in suspectText, while a Strong outcome tints the card after an
    // action in criticalText.
    void step_colours() {
        QCOMPARE(confidence_step_token(IncidentConfidenceTone::Neutral), "mutedText");
        QCOMPARE(confidence_step_token(IncidentConfidenceTone::Watch), "watchText");
        QCOMPARE(confidence_step_token(IncidentConfidenceTone::Strong), "suspectText");
        QCOMPARE(confidence_step_token(IncidentConfidenceTone::Evidence), "coolStroke");
        QCOMPARE(confidence_step_token(IncidentConfidenceTone::Outcome), "allClearText");
    }

    // At most one of the two expected lines is given in each row: the action line needs a next
    // action, the status line needs its absence. Both prefer the rationale to the outcome, and
    // differ in what they do when the rationale holds nothing but a caption.
    void action_and_status_lines_data() {
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<Text>("rationale");
        QTest::addColumn<Text>("outcome");
        QTest::addColumn<Text>("actionLine");
        QTest::addColumn<Text>("statusLine");
        const Text none;
        // The caption up to the colon is dropped and the rest starts with a capital: "Safe next
        // move: capture evidence first." becomes "Capture evidence first." The outcome is present
        // too but is not used.
        QTest::newRow("rationale loses its caption") << true << Text("Safe next move: capture evidence first.")
                                                     << Text("Last action: x") << Text("Capture evidence first.") << none;
        // The caption is recognised in lower case as well, and both spaces after its colon go:
        // "next proof step:  watch it" gives "Watch it".
        QTest::newRow("outcome when no rationale") << true << none << Text("next proof step:  watch it")
                                                   << Text("Watch it") << none;
        QTest::newRow("action alone") << true << none << none << none << none;
        // Beside a button a rationale that is only a caption leaves the line out. It does not fall
        // back to the outcome, although there is one; without a button it would, as the row on the
        // unchanged outcome shows.
        QTest::newRow("caption-only rationale gives no line") << true << Text("Safe next move:") << Text("Last action: x")
                                                              << none << none;
        QTest::newRow("status from the rationale") << false << Text("Next proof step: wait.") << none << none
                                                   << Text("Wait.");
        // With no action the outcome takes the place of the empty rationale, and it keeps its own
        // caption: "Last action:" is part of what is shown and is not stripped.
        QTest::newRow("caption-only rationale shows the outcome unchanged")
            << false << Text("Safe next move:  ") << Text("Last action: restarted Chrome") << none
            << Text("Last action: restarted Chrome");
        QTest::newRow("caption-only outcome shown unchanged") << false << none << Text("Last action:") << none
                                                              << Text("Last action:");
        QTest::newRow("caption-only rationale without outcome") << false << Text("Safe next move:") << none << none << none;
        QTest::newRow("nothing to say") << false << none << none << none << none;
    }
    // Both functions are asked about the same incident, so each row also proves that the line it
    // does not expect is absent. An empty optional is distinct from an empty string here: a
    // caption-only text must give no line, not a blank one.
    void action_and_status_lines() {
        QFETCH(bool, withAction);
        QFETCH(Text, rationale);
        QFETCH(Text, outcome);
        QFETCH(Text, actionLine);
        QFETCH(Text, statusLine);
        const auto incident = incident_with(rationale, outcome, withAction);
        QCOMPARE(next_action_line(incident), actionLine);
        QCOMPARE(action_status_line(incident), statusLine);
    }

    // Warning and destructive use one token for both text and fill, so the text stays readable
    // only through the faint fill, 0.16 and 0.14. Primary and secondary have a fill of another
    // token at full opacity.
    void button_colours_data() {
        QTest::addColumn<ActionStyle>("style");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<double>("fillOpacity");
        QTest::newRow("primary: white on the green fill") << ActionStyle::Primary << "white" << "primaryActionFill" << 1.0;
        QTest::newRow("warning") << ActionStyle::Warning << "suspectText" << "suspectText" << 0.16;
        QTest::newRow("destructive") << ActionStyle::Destructive << "criticalText" << "criticalText" << 0.14;
        QTest::newRow("secondary") << ActionStyle::Secondary << "mutedText" << "inset" << 1.0;
    }
    void button_colours() {
        QFETCH(ActionStyle, style);
        QFETCH(QString, text);
        QFETCH(QString, fill);
        QFETCH(double, fillOpacity);
        const auto colors = action_button_colors(style);
        QCOMPARE(QString::fromUtf8(colors.text_token), text);
        QCOMPARE(QString::fromUtf8(colors.fill_token), fill);
        QCOMPARE(colors.fill_opacity, fillOpacity);
    }

    // The button in these rows always targets "app.a"; only the id and the list of pending marks
    // vary.
    void button_pending_looks_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("idle shows the short title") << "select_detail" << QStringList{} << "Inspect" << false << 1.0 << true;
        // The mark matches id and target, "restart" and "app.a", so the title, the spinner, the
        // opacity and the enabled state all change together.
        QTest::newRow("pending works") << "restart" << QStringList{"restart::app.a"} << "Working" << true << 0.9 << false;
        // The same id on another target leaves the button untouched: matching on the id alone
        // would block every restart while one is running.
        QTest::newRow("another target's mark") << "restart" << QStringList{"restart::app.b"} << "Restart" << false << 1.0 << true;
    }
    void button_pending_looks() {
        QFETCH(QString, id);
        QFETCH(QStringList, pending);
        QFETCH(QString, title);
        QFETCH(bool, spinner);
        QFETCH(double, opacity);
        QFETCH(bool, enabled);
        // The title "Engine label" appears in none of the expected values, which shows that these
        // ids take their short titles from the button logic and not from the descriptor.
        const auto look = ActionButtonLogic::look(
            to_qml(ActionDescriptor{id.toStdString(), "Engine label", ActionStyle::Warning, "app.a"}), pending);
        QCOMPARE(look["title"].toString(), title);
        QCOMPARE(look["spinner"].toBool(), spinner);
        // The scale does not depend on the row: it is 0.62 even when no spinner is shown.
        QCOMPARE(look["spinnerScale"].toDouble(), 0.62);
        QCOMPARE(look["opacity"].toDouble(), opacity);
        QCOMPARE(look["enabled"].toBool(), enabled);
    }

    // What comes from QML is a loose map, so missing or unknown fields must lead to a harmless
    // look. An action with only an id gives a disabled button; a map with an unknown stage word
    // gives the card of fallback_incident(), which offers no action.
    void unreadable_values_fall_back_safely() {
        const auto button = ActionButtonLogic::look(QVariantMap{{"id", "restart"}}, QStringList{});
        QVERIFY(!button["enabled"].toBool());
        const auto card = IncidentCardLogic::card(QVariantMap{{"stage", "exploding"}}, "critical");
        QCOMPARE(card["headline"].toString(), QString::fromStdString(fallback_incident().headline));
        QVERIFY(!card["hasNextAction"].toBool());
    }

    // Loads the real QML card for four fixtures and looks for the incident's words among the
    // visible texts, so it covers the binding between the logic's map and the items as well as the
    // logic.
    void card_loads_with_every_scenario() {
        for (const auto* snapshot : {&ScenarioLibrary::all_clear(), &ScenarioLibrary::suspect(),
                                     &ScenarioLibrary::multi_row_suspect(), &ScenarioLibrary::detail_opened()}) {
            const auto& incident = snapshot->incident;
            auto* card = load({{"incident", to_qml(incident)}, {"tone", QString::fromUtf8(to_string(snapshot->global_tone))}});
            QVERIFY(card);
            const auto texts = visible_texts(card);
            // The capsule shows the stage label in capitals, so the fixture's label is raised
            // before the search.
            QVERIFY(texts.contains(QString::fromStdString(incident.stage_label).toUpper()));
            QVERIFY(texts.contains(QString::fromStdString(incident.headline)));
            QVERIFY(texts.contains(QString::fromStdString(incident.attribution_line)));
            QVERIFY(texts.contains(QString::fromStdString(incident.evidence_label)));
            const auto metrics = primary_surface_metrics(incident);
            // The expected number comes from primary_surface_metrics() and not from the incident's
            // raw list, because entries with blank values are not shown.
            QCOMPARE(all_named(card, "inlineMetric").size(), qsizetype(metrics.size()));
            for (const auto& metric : metrics) QVERIFY(texts.contains(QString::fromStdString(metric.value)));
            QCOMPARE(find_named(card, "confidenceLadder")->isVisible(), !primary_confidence_steps(incident).empty());
            QCOMPARE(find_named(card, "nextActionRow")->isVisible(), incident.next_action.has_value());
            if (incident.next_action) {
                QVERIFY(texts.contains("SAFEST"));
                // The title is asked of the button logic: for known ids the button shows a short
                // title, so the descriptor's own would not always be found.
                QVERIFY(texts.contains(button_title(*incident.next_action)));
            }
            // Asked inside the loop, so a QML warning stops the test at the scenario that raised
            // it.
            QVERIFY(warnings_->take().isEmpty());
        }
    }

    // Dividers number one less than the metrics, and none for an empty row, where one less would
    // give -1.
    void metric_dividers_sit_between_entries_data() {
        QTest::addColumn<int>("metrics");
        QTest::addColumn<int>("dividers");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one, no divider") << 1 << 0;
        QTest::newRow("three, two dividers") << 3 << 2;
    }
    void metric_dividers_sit_between_entries() {
        QFETCH(int, metrics);
        QFETCH(int, dividers);
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;  // has confidence steps
        incident.primary_metrics.clear();
        for (int i = 0; i < metrics; ++i) incident.primary_metrics.push_back({"M" + std::to_string(i), "v" + std::to_string(i)});
        // The row for none does not use an empty list but one metric whose value is two spaces, so
        // it also proves that a blank value yields neither a tile nor a divider.
        if (metrics == 0) incident.primary_metrics.push_back({"Blank", "  "});
        incident.metric_line = "";
        auto* card = load({{"incident", to_qml(incident)}, {"tone", "suspect"}});
        QVERIFY(card);
        // Only visible dividers are counted: an item may exist for an entry and be hidden, which
        // is as good as none on screen.
        int visible_dividers = 0;
        for (auto* divider : all_named(card, "metricDivider")) visible_dividers += divider->isVisible() ? 1 : 0;
        QCOMPARE(all_named(card, "inlineMetric").size(), metrics);
        QCOMPARE(visible_dividers, dividers);
        QVERIFY(warnings_->take().isEmpty());
    }

    // A metric or confidence step whose value must wrap or shrink to fit its share: the share is
    // decided from what the texts ask for, not from how they came out at the share given, or each
    // layout pass would ask for another share. Also when the card's width changes under it.
    void metric_shares_settle_with_values_that_do_not_fit_data() {
        QTest::addColumn<QStringList>("values");
        QTest::newRow("one long value")
            << QStringList{"2.4 GB", "+180 MB/min over the last 15 minutes, still rising", "12"};
        QTest::newRow("every value long")
            << QStringList{"2.4 GB resident across 14 helper processes", "+180 MB/min over the last 15 minutes",
                           "accelerating since the last restart of the app"};
        // Sixty digits without a space offer no place to wrap between words, so this value has to
        // shrink or break to stay within its share.
        QTest::newRow("one unbroken value") << QStringList{"4", QString(60, u'9')};
    }
    // The same values go into the tiles and the ladder, which share width by the same rule. Each
    // must keep a width above zero and end inside the card, and Qt must have nothing to say about
    // the layout.
    void metric_shares_settle_with_values_that_do_not_fit() {
        QFETCH(QStringList, values);
        // Installed after the test runner's own handler, which replaces one made earlier.
        WarningRecorder warnings;
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.primary_metrics.clear();
        incident.confidence_steps.clear();
        for (qsizetype i = 0; i < values.size(); ++i) {
            incident.primary_metrics.push_back({"Metric " + std::to_string(i), values[i].toStdString()});
            incident.confidence_steps.push_back(
                {"Step " + std::to_string(i), values[i].toStdString(), IncidentConfidenceTone::Strong});
        }
        incident.metric_line = "";
        auto* card = load({{"incident", to_qml(incident)}, {"tone", "suspect"}});
        QVERIFY(card);
        // The card is narrowed and then widened back to its first width, so shares are worked out
        // again in both directions.
        for (const double width : {416.0, 300.0, 416.0}) {
            card->setWidth(width);
            QTRY_VERIFY(stage_.window().isExposed());
            const auto metrics = all_named(card, "inlineMetric") + all_named(card, "confidenceStep");
            QCOMPARE(metrics.size(), 2 * values.size());
            for (auto* metric : metrics) {
                QVERIFY(metric->width() > 0);
                const auto right = metric->mapToItem(card, QPointF(metric->width(), 0)).x();
                // Half a pixel is allowed for fractional widths added up along the row.
                QVERIFY2(right <= width + 0.5, qPrintable(QString::number(right)));
            }
        }
        // This is the check that the shares settle: Qt reports binding and layout loops as
        // warnings, while the positions above could still look right. The warnings are joined into
        // the failure message so that the loop is named.
        const QStringList seen = warnings.take();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(u'\n')));
    }

    // A new snapshot with other values updates the entries that show them; it does not make
    // every entry anew each second.
    void a_new_snapshot_updates_metrics_and_steps_in_place() {
        // Starts from two metrics and two steps, changes the value of one in each pair, and then
        // asks that the four items on screen are still the very same objects.
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.primary_metrics = {{"Footprint", "2.1 GB"}, {"Growth", "+40 MB/min"}};
        incident.confidence_steps = {{"Signal", "leak suspect", IncidentConfidenceTone::Strong},
                                     {"Evidence", "none yet", IncidentConfidenceTone::Neutral}};
        auto* card = load({{"incident", to_qml(incident)}, {"tone", "suspect"}});
        QVERIFY(card);
        const auto entries = [card] { return all_named(card, "inlineMetric") + all_named(card, "confidenceStep"); };
        // A QPointer turns null when its item is destroyed. With plain pointers a new item made at
        // the address of a deleted one would pass for the old.
        QList<QPointer<QQuickItem>> before;
        for (auto* entry : entries()) before << entry;
        QCOMPARE(before.size(), 4);

        incident.primary_metrics[0].value = "2.3 GB";
        incident.confidence_steps[1].value = "captured";
        card->setProperty("incident", to_qml(incident));
        // Waits for the new value, so that the checks on the old text and on the identity of the
        // items are made after the update has reached the screen.
        QTRY_VERIFY(visible_texts(card).contains("2.3 GB"));
        const auto texts = visible_texts(card);
        QVERIFY(!texts.contains("2.1 GB"));
        QVERIFY(texts.contains("captured"));
        const auto after = entries();
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) QCOMPARE(after[i], before[i].data());
    }

    // The program on the card grows from 9.9 MB to 1000.0 MB, and every text that writes its
    // size (tiles, headline, evidence, facts, the sentence beside the button) takes the longer
    // figure: nothing on the card moves, its button included, and no text is cut.
    void growing_figures_move_nothing_on_the_card() {
        // Writes the same size into every text that is kept, so the two readings differ in the
        // figure alone. The fixture's memory and change lines are dropped because their words do
        // not come from here.
        const auto reading = [](const std::string& s) {
            IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
            incident.headline = "leaker.py grew to " + s + ", " + s + " in the last minute";
            incident.evidence_label = s + " in 3 samples";
            incident.primary_metrics = {{"Footprint", s}, {"Growth", "+" + s + "/min over 5m"}, {"Peak", s}};
            incident.decision_line = "Decision: probable leak in leaker.py; it holds " + s + ", " + s +
                                     " more than its p90 of " + s + " and " + s + " above an hour ago";
            incident.cause_line = "Cause: sustained growth of " + s + "/min over 5 minutes while idle, from " + s +
                                  " to " + s + " with no release";
            incident.memory_line.reset();
            incident.change_line.reset();
            incident.next_action = capture;
            incident.action_rationale = "Safe next move: capture evidence while leaker.py holds " + s + "; it took " +
                                        s + " in the last minute and " + s + " the minute before";
            return to_qml(incident);
        };
        auto* card = load({{"incident", reading("9.9 MB")}, {"tone", "suspect"}});
        QVERIFY(card);
        card->setWidth(416);
        QTRY_VERIFY(visible_texts(card).contains("9.9 MB"));
        // Where each part of the card lies, and how tall the card is.
        const auto layout = [card] {
            // Describes the card as one string per named visible item, so that two layouts can be
            // compared as lists and a failure shows which item moved. Unnamed items are left out.
            QStringList places;
            for (auto* item : all_named(card, {})) {
                if (!item->isVisible() || item->objectName().isEmpty()) continue;
                const QRectF box = item->mapRectToItem(card, QRectF(0, 0, item->width(), item->height()));
                const bool text = item->inherits("QQuickText");
                // A text's own width follows its words; its line, and every other part, stays.
                places << QStringLiteral("%1 %2,%3 %4x%5")
                              .arg(item->objectName())
                              .arg(text ? 0 : box.x())
                              .arg(box.y())
                              .arg(text ? 0 : box.width())
                              .arg(box.height());
            }
            // The height is added as an entry of its own: a card that grew below its last named
            // item would otherwise go unnoticed.
            places << QStringLiteral("card %1").arg(card->implicitHeight());
            return places;
        };
        // The first layout must be finished before it is recorded; a height of zero on the action
        // line would make any later layout look like a move.
        QTRY_VERIFY(find_named(card, "actionLine") && find_named(card, "actionLine")->height() > 0);
        const QStringList before = layout();

        // The figure grows from three characters to six. It fits only because room was measured
        // for the widest form, 0,000.0, from the start.
        card->setProperty("incident", reading("1000.0 MB"));
        QTRY_VERIFY(visible_texts(card).contains("1000.0 MB"));
        QCOMPARE(layout(), before);
        // An unchanged layout could also come from cutting the longer texts, so each visible text
        // is asked whether it was truncated.
        for (auto* text : all_named(card, {})) {
            if (!text->inherits("QQuickText") || !text->isVisible()) continue;
            QVERIFY2(!text->property("truncated").toBool(), qPrintable(text->property("text").toString()));
        }
        QVERIFY(warnings_->take().isEmpty());
    }

    // While the pointer rests on the card, a text above or beside its button that turns shorter
    // keeps the lines it took, so the button stays under the pointer; once the pointer has left,
    // the card closes up.
    void shorter_texts_keep_their_lines_under_a_resting_pointer_data() {
        // The change column picks what is altered; the text column is the object name of the item
        // that should turn shorter. The first two rows watch the same item, since the state line
        // of an ended program takes the sentence's place.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");
        QTest::newRow("the program ends: its state takes the sentence's place") << "ended" << "actionLine";
        QTest::newRow("the sentence beside the button turns shorter") << "sentence" << "actionLine";
        QTest::newRow("a fact turns shorter") << "fact" << "factText";
        QTest::newRow("the headline turns shorter") << "headline" << "headline";
    }
    // Measures the button's height on the card in three states: with the long texts, with a
    // shorter text while room is held, and after the hold is released. The first two must be equal
    // and the third smaller.
    void shorter_texts_keep_their_lines_under_a_resting_pointer() {
        QFETCH(QString, change);
        QFETCH(QString, text);
        const std::string more = " that runs on long enough to take a second line of the card's width";
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.headline = "leaker.py grew by 402.8 MB in the last minute" + more;
        incident.decision_line = "Decision: probable leak in leaker.py" + more;
        // The other facts are removed so that the decision is the one fact left and the item found
        // as factText is the one that changes.
        incident.cause_line.reset();
        incident.memory_line.reset();
        incident.change_line.reset();
        incident.next_action = capture;
        incident.action_rationale = "Safe next move: capture evidence while leaker.py grows" + more;
        // A window of its own: the card's first layout is the one measured.
        tembrix::test::SingleViewStage stage(800);
        stage.show();
        auto* card = stage.load(QStringLiteral("IncidentSummaryCard"), {{"incident", to_qml(incident)}, {"tone", "suspect"}});
        QVERIFY(card);
        card->setWidth(416);
        auto* button = find_named(card, "nextActionButton");
        auto* changed = find_named(card, text);
        QVERIFY(button && changed);
        const auto button_y = [&] { return button->mapToItem(card, QPointF(0, 0)).y(); };
        // Drawn: a frame lays out every item of the card, whatever the pace of the window's updates.
        const auto draw = [&] {
            // Grabbing the window renders a frame at once, and the image is thrown away. Several
            // frames are drawn so that a changed text height has further passes in which to reach
            // the button's position.
            for (int frame = 0; frame < 3; ++frame) (void)stage.window().grabWindow();
        };
        draw();
        QVERIFY(button_y() > 0);
        // A precondition of the test: a text of one line could not give up a line, and the checks
        // below would pass without proving anything.
        QVERIFY(changed->property("lineCount").toInt() >= 2);
        // Stands for the pointer coming to rest. It is set only after the long texts have been
        // drawn, because the room to be kept is the room they took.
        card->setProperty("holdsRoom", true);
        const qreal before = button_y();

        // An ended program is told to the card through programState alone and the incident stays
        // as it was; the other changes replace the incident, with the one text shortened.
        if (change == u"ended") {
            card->setProperty("programState", "ended");
        } else {
            if (change == u"sentence") incident.action_rationale = "Safe next move: capture evidence";
            if (change == u"fact") incident.decision_line = "Decision: probable leak";
            if (change == u"headline") incident.headline = "leaker.py grew";
            card->setProperty("incident", to_qml(incident));
        }
        // The line count is no use for the ended case, whose text is another sentence of no fixed
        // length, so its wording is awaited. The other rows wait until the text really fits on one
        // line.
        if (change == u"ended") {
            QTRY_VERIFY(changed->property("text").toString().endsWith(QStringLiteral(" has ended; its actions are off.")));
        } else {
            QTRY_COMPARE(changed->property("lineCount").toInt(), 1);
        }
        draw();
        QCOMPARE(button_y(), before);

        card->setProperty("holdsRoom", false);
        draw();
        // More than one pixel, so that rounding in the layout is not taken for the card closing
        // up.
        QVERIFY(button_y() < before - 1);
        QVERIFY(warnings_->take().isEmpty());
    }

    // A fact that turns longer than the lines it has kept while the pointer rests stays as it
    // was until the pointer leaves: the longer sentence would push the button away from the
    // pointer, and none is ever cut to fit.
    void a_longer_fact_waits_for_the_pointer_to_leave() {
        // The long fact begins with the whole short one, so the test tells them apart by "a third
        // line", which only the long one contains.
        const std::string short_fact = "Decision: probable leak in leaker.py";
        const std::string long_fact =
            short_fact + " that runs on long enough to take a second and a third line of the card's width, "
                         "and a little more";
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.decision_line = short_fact;
        incident.cause_line.reset();
        incident.memory_line.reset();
        incident.change_line.reset();
        incident.next_action = capture;
        tembrix::test::SingleViewStage stage(800);
        stage.show();
        auto* card = stage.load(QStringLiteral("IncidentSummaryCard"), {{"incident", to_qml(incident)}, {"tone", "suspect"}});
        QVERIFY(card);
        card->setWidth(416);
        auto* button = find_named(card, "nextActionButton");
        auto* fact = find_named(card, "factText");
        QVERIFY(button && fact);
        const auto button_y = [&] { return button->mapToItem(card, QPointF(0, 0)).y(); };
        const auto draw = [&] {
            for (int frame = 0; frame < 3; ++frame) (void)stage.window().grabWindow();
        };
        draw();
        // The fact has to start on one line: that is the room it will hold, and the longer text
        // cannot fit in it.
        QCOMPARE(fact->property("lineCount").toInt(), 1);
        card->setProperty("holdsRoom", true);
        const qreal before = button_y();

        incident.decision_line = long_fact;
        card->setProperty("incident", to_qml(incident));
        // Frames are drawn before looking, so the card has had its chance to take the new text.
        // There is no change to wait for here, as the point is that none happens.
        draw();
        const auto shows_long = [&] { return fact->property("text").toString().contains(QStringLiteral("a third line")); };
        QVERIFY(!shows_long());
        QCOMPARE(button_y(), before);

        // Releasing the hold is enough: the incident is not set again, so the card must have kept
        // the longer fact and apply it by itself.
        card->setProperty("holdsRoom", false);
        QTRY_VERIFY(shows_long());
        draw();
        QVERIFY(fact->property("lineCount").toInt() >= 2);
        // The mirror of the previous test: now the button moves down, by more than a pixel, once
        // the pointer has left.
        QVERIFY(button_y() > before + 1);
        QVERIFY(warnings_->take().isEmpty());
    }

    // Clicks the button idle and then pending, with one spy counting over both, so the count must
    // reach 1 and stay there.
    void the_button_dispatches_the_next_action_once_and_not_while_pending() {
        const auto incident = ScenarioLibrary::suspect().incident;
        QVERIFY(incident.next_action);
        auto* card = load({{"incident", to_qml(incident)}, {"tone", "suspect"}});
        QVERIFY(card);
        // The signal is declared in QML and has no C++ member to point to, so it is named as a
        // string; its argument arrives as a QVariant.
        QSignalSpy dispatched(card, SIGNAL(dispatchAction(QVariant)));
        auto* area = find_named(card, "actionButtonArea");
        QVERIFY(area);
        click(area);
        QCOMPARE(dispatched.count(), 1);
        // Reads the argument back through the same conversion the C++ side uses, which proves that
        // the whole action survives the trip through QML and not just its id.
        QCOMPARE(from_qml(dispatched.at(0).at(0), read_action_descriptor), *incident.next_action);

        // Pending, the button keeps its size, so the reason beside it keeps its lines and the
        // button stays under the pointer.
        auto* button = find_named(card, "nextActionButton");
        // Taken before the button turns pending, when the title and the spinner change what it
        // holds.
        const QSizeF idle = button->size();
        // The mark is built by pending_action_key() from the action itself, so the test does not
        // depend on how the key is spelled.
        card->setProperty("pendingActions", QStringList{QString::fromStdString(pending_action_key(*incident.next_action))});
        QVERIFY(visible_texts(card).contains("Working"));
        auto* spinner = find_named(card, "actionSpinner");
        QVERIFY(spinner->isVisible());
        // Once laid out, the spinner stands before the title.
        auto* title = find_named(card, "actionTitle");
        QTRY_VERIFY(title->mapToItem(button, QPointF()).x() > spinner->mapToItem(button, QPointF()).x() + 1);
        QCOMPARE(button->size(), idle);
        QVERIFY(!area->property("enabled").toBool());
        QCOMPARE(find_named(card, "nextActionButton")->opacity(), 0.9);
        // The click lands in the middle of the same area as before; the disabled area must swallow
        // it without a second dispatch.
        click(area);
        QCOMPARE(dispatched.count(), 1);
        QVERIFY(warnings_->take().isEmpty());
    }

    // Feeds the card markup and overlong words in every kind of text, then looks at all visible
    // text items rather than a chosen few, so an item added later is covered as well.
    void engine_texts_are_plain_and_long_texts_stay_inside() {
        // One word of 500 letters has no space to wrap at, the hardest case for a text that must
        // stay within a width.
        const std::string long_text(500, 'M');
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.headline = "<img src=x> " + long_text;
        incident.attribution_line = long_text + " " + long_text;
        incident.stage_label = long_text;
        incident.evidence_label = long_text;
        // The long word is used once as a value and once as a label, as each has to be kept inside
        // its tile.
        incident.primary_metrics = {{"Footprint", long_text}, {long_text, "4 GB"}};
        incident.next_action = ActionDescriptor{"custom", long_text, ActionStyle::Secondary, "k"};
        incident.action_rationale = "Safe next move: " + long_text;
        auto* card = load({{"incident", to_qml(incident)}, {"tone", "critical"}});
        QVERIFY(card);
        card->setWidth(416);
        // The tag must still be there letter by letter. Together with the PlainText check below
        // this shows that it is drawn as characters and not read as an image.
        QTRY_VERIFY(find_named(card, "headline")->property("text").toString().startsWith("<img src=x>"));
        const auto all_texts = all_named(card, {});
        for (auto* text : all_texts) {
            if (!text->inherits("QQuickText") || !text->isVisible()) continue;
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
            const auto right = text->mapToItem(card, QPointF(text->width(), 0)).x();
            // The card's inner margin is 16, so at a width of 416 a text may reach 400, with half
            // a pixel for rounding.
            QVERIFY2(right <= card->width() - 16 + 0.5, qPrintable(text->objectName()));
            // The reason of the next step is read whole; the card's other texts keep their line caps.
            if (text->objectName() == "actionLine") {
                QVERIFY(!text->property("truncated").toBool());
            } else {
                QVERIFY2(text->property("lineCount").toInt() <= 2, qPrintable(text->objectName()));
            }
        }
        // Confirms that the headline really was too long for its lines; otherwise the limit of two
        // lines would have gone untested.
        QVERIFY(find_named(card, "headline")->property("truncated").toBool());
        QVERIFY(warnings_->take().isEmpty());
    }

    // The lines a person reads to decide (the facts and the reason beside the button, or the
    // status line in its place) wrap to the lines they need, however long the engine words them.
    void decision_lines_are_shown_whole_data() {
        QTest::addColumn<bool>("withAction");
        QTest::newRow("with the next action") << true;
        QTest::newRow("with the status line") << false;
    }
    // Each text is worded to need more than one line at a width of 416. Three facts are shown in
    // either row, and the next step's line appears as actionLine or statusLine depending on the
    // action.
    void decision_lines_are_shown_whole() {
        QFETCH(bool, withAction);
        IncidentSnapshot incident = ScenarioLibrary::suspect().incident;
        incident.decision_line = "Decision: probable leak in leaker.py; capture evidence before its footprint puts the "
                                 "rest of the desktop under memory pressure";
        incident.cause_line = "Cause: sustained growth of 476.0 MB/min over 1 second while mostly idle (CPU < 20%), "
                              "with no release since it started";
        incident.change_line = "Changed: 6.0x more memory than its historical p90 of 33.5 MB, up from 212 MB to 1.4 GB "
                               "since the previous snapshot";
        incident.memory_line.reset();
        incident.action_rationale = "Safe next move: Relaunch under wrap mode for stack-attributed allocation tracing "
                                    "with heaptrack; the running copy ends and its unsaved state is lost";
        incident.outcome_line = "Last action: Copied the heaptrack command for leaker.py at 10:32:05; no memory outcome "
                                "was observed yet";
        // Taking the action away moves the rationale from the line beside the button to the status
        // line, so both items are tested with the same words.
        if (!withAction) incident.next_action.reset();
        auto* card = load({{"incident", to_qml(incident)}, {"tone", "suspect"}});
        QVERIFY(card);
        card->setWidth(416);
        QStringList whole{"factText"};
        whole << (withAction ? "actionLine" : "statusLine");
        // The item is looked up again at each try, as it may not exist or have a width yet when
        // the wait begins.
        QTRY_VERIFY(find_named(card, whole.last()) && find_named(card, whole.last())->width() > 0);
        int shown = 0;
        for (auto* text : all_named(card, {})) {
            if (!text->inherits("QQuickText") || !text->isVisible() || !whole.contains(text->objectName())) continue;
            ++shown;
            const QString what = text->property("text").toString();
            QVERIFY2(!text->property("truncated").toBool(), qPrintable(what));
            // A text that fitted on one line would pass the truncation check without proving that
            // wrapping works.
            QVERIFY2(text->property("lineCount").toInt() >= 2, qPrintable(what));
            QVERIFY2(text->mapToItem(card, QPointF(text->width(), 0)).x() <= card->width() - 16 + 0.5, qPrintable(what));
            // Inside the card once its layout has taken the wrapped heights in.
            QTRY_VERIFY2(text->mapToItem(card, QPointF(0, text->height())).y() <= card->implicitHeight() - 16 + 0.5,
                         qPrintable(what));
        }
        // Decision, cause and change, and the line of the next step.
        QVERIFY2(shown >= 4, qPrintable(QString::number(shown)));
        QVERIFY(warnings_->take().isEmpty());
    }

private:
    // Synthesized clicks take window coordinates, so the centre of the item is mapped to the scene
    // first. The item must be laid out by then, or the click lands on its old place.
    static void click(QQuickItem* item) {
        const auto centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre);
    }

    // The title of the idle button: with no pending marks the logic cannot answer "Working".
    static QString button_title(const ActionDescriptor& action) {
        return ActionButtonLogic::look(to_qml(action), QStringList{})["title"].toString();
    }

    // Loads the card into the shared stage with its first properties already given. The tests use
    // the item it returns without deleting it.
    QQuickItem* load(const QVariantMap& properties) {
        return stage_.load(QStringLiteral("IncidentSummaryCard"), properties);
    }

    // Made for each test function: Qt Test installs its own message handler when its run starts,
    // which would replace a recorder made with the test object.
    std::optional<WarningRecorder> warnings_;
    // Shared by the tests that go through load(). The two that measure how a card holds its room
    // make a stage of their own.
    tembrix::test::SingleViewStage stage_{800};
};

// Supplies the program's entry point for this class. The .moc file is included after it because a
// Q_OBJECT class defined in a source file needs its generated code in the same translation unit.
TEMBRIX_QTEST_MAIN(IncidentSummaryCardTest)
#include "incident_summary_card_test.moc"
