// Which answer refuses a change made in the Settings window: the view model keeps it for that
// window and never shows it as the popover's banner, while the answers of other requests, sent
// before the change or without one outstanding, stay the popover's. Driven by a scripted backend
// in the order a stdio engine answers; the window's look of it is in settings_refusal_engine_test.
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

#include "../app/view_model_fixtures.hpp"
#include "app/popover_view_model.hpp"
#include "qt_test_main.hpp"
#include "settings_rules.hpp"

using namespace std::chrono_literals;
using namespace tembrix::app_ui;

namespace settings_refusal_test {

// The view model over a scripted engine whose settings start balanced with capture off; the
// engine's feedback stays in each later snapshot until a new one replaces it, as the engine's does.
struct Engine {
    Engine()
        : backend(std::make_shared<tembrix::test::ScriptedBackend>(initial())),
          model(backend, VerdictTooltipCatalog{}, std::make_shared<MemoryVerdictTooltipDismissalStore>(), 10s, 4s,
                std::make_shared<ManualScheduler>()) {
        tembrix::test::deliver_queued();
    }

    static PopoverSnapshot initial() {
        auto snapshot = tembrix::test::snapshot_with({});
        snapshot.settings = updated_settings(snapshot.settings, SettingsStorageMode::Balanced, false);
        return snapshot;
    }

    std::shared_ptr<tembrix::test::ScriptedBackend> backend;
    PopoverSnapshot state = initial();
    PopoverViewModel model;
};

using Turn = std::function<void(Engine&)>;

// The person's clicks in the Settings window.
const Turn ask_low = [](Engine& e) { e.model.updateStorageMode(QStringLiteral("low")); };
const Turn ask_capture = [](Engine& e) { e.model.updateEvidenceCaptureEnabled(true); };
// A click in the popover.
const Turn ask_restart = [](Engine& e) {
    e.model.dispatch(ActionDescriptor{"restart", "Restart", ActionStyle::Primary, "app"});
};
// The engine takes what was asked, into the state its next answers carry.
const Turn takes_low = [](Engine& e) { e.state.settings = updated_settings(e.state.settings, SettingsStorageMode::Low, std::nullopt); };
const Turn takes_capture = [](Engine& e) { e.state.settings = updated_settings(e.state.settings, std::nullopt, true); };

Turn answers(std::string feedback_id = {}, ActionFeedbackKind kind = ActionFeedbackKind::Error) {
    return [feedback_id, kind](Engine& e) {
        if (!feedback_id.empty()) {
            e.state.action_feedback =
                ActionFeedbackSnapshot{feedback_id, kind, "Storage mode not updated",
                                       "/home/me/.config/tembrix/config.json could not be read (line 3, column 3)"};
        }
        e.backend->answer(e.state);
        tembrix::test::deliver_queued();
    };
}

// "<setting> <feedback id>" of the Settings window's refusal, or "" without one.
QString refusal_of(const PopoverViewModel& model) {
    const auto& refusal = model.settings_refusal();
    if (!refusal) return {};
    return QString::fromUtf8(to_string(refusal->setting).data()) + u' ' + QString::fromStdString(refusal->feedback.id);
}

QString banner_of(const PopoverViewModel& model) {
    const auto& banner = model.visible_action_feedback();
    return banner ? QString::fromStdString(banner->id) : QString();
}

}  // namespace settings_refusal_test

using RefusalTurns = std::vector<settings_refusal_test::Turn>;
Q_DECLARE_METATYPE(RefusalTurns)

class SettingsRefusalTest : public QObject {
    Q_OBJECT

private slots:
    void answers_go_where_the_click_was_made_data() {
        using namespace settings_refusal_test;
        QTest::addColumn<RefusalTurns>("turns");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("mode_shown");

        QTest::newRow("a refused change is answered in Settings and the mode in force shows")
            << RefusalTurns{ask_low, answers("e1")} << "storageMode e1" << "" << "balanced";
        QTest::newRow("a change taken clears the refusal before it, though the engine repeats it")
            << RefusalTurns{ask_low, answers("e1"), ask_capture, takes_capture, answers()} << "" << "" << "balanced";
        QTest::newRow("the answer of a popover click sent first stays the popover's")
            << RefusalTurns{ask_restart, ask_low, answers("s1", ActionFeedbackKind::Success), answers("e2")}
            << "storageMode e2" << "s1" << "balanced";
        QTest::newRow("an error with no change outstanding is the popover's")
            << RefusalTurns{ask_low, takes_low, answers(), ask_restart, answers("e1")} << "" << "e1" << "low";
        QTest::newRow("two refusals in one millisecond share an id and both are Settings'")
            << RefusalTurns{ask_low, ask_capture, answers("e1"), answers("e1"), ask_restart, answers("e2")}
            << "evidenceCapture e1" << "e2" << "balanced";
    }

    void answers_go_where_the_click_was_made() {
        QFETCH(RefusalTurns, turns);
        settings_refusal_test::Engine engine;
        for (const auto& turn : turns) turn(engine);
        QTEST(settings_refusal_test::refusal_of(engine.model), "refusal");
        QTEST(settings_refusal_test::banner_of(engine.model), "banner");
        QTEST(QString::fromUtf8(to_string(engine.model.snapshot().settings.storage_mode).data()), "mode_shown");
    }

    // What the window shows under each control: only the refusal of its own setting, the title
    // over the engine's message; anything that is not a refusal shows nothing.
    void refusal_text_belongs_to_one_control_data() {
        QTest::addColumn<QVariant>("refusal");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("text");
        const QVariantMap refusal{{"setting", "storageMode"},
                                  {"title", "Storage mode not updated"},
                                  {"message", "/h/config.json could not be read (line 3, column 3)"}};
        QTest::newRow("its own control") << QVariant(refusal) << "storageMode"
                                         << "Storage mode not updated\n/h/config.json could not be read (line 3, column 3)";
        QTest::newRow("another control") << QVariant(refusal) << "evidenceCapture" << "";
        QTest::newRow("none") << QVariant() << "storageMode" << "";
        QTest::newRow("not a map") << QVariant(QStringLiteral("storageMode")) << "storageMode" << "";
    }

    void refusal_text_belongs_to_one_control() {
        QFETCH(QVariant, refusal);
        QFETCH(QString, setting);
        QTEST(refusal_text(refusal, setting), "text");
    }
};

TEMBRIX_QTEST_MAIN(SettingsRefusalTest)
#include "settings_refusal_test.moc"
