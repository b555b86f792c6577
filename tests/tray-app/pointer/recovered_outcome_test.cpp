// Recover, clicked with the real pointer in the detail of a leaking program, ends it; then a new
// instance of the same program starts (same script, same group key, another pid) and is watched.
// What the popover tells of the Recover names the program that ended with what it held, never a
// figure of the later instance: no frame says the Recover dropped (or left) a footprint "from A to
// B", and a change line that tells of it reads "<name> ended; it held A" with the ended one's A.
#include <QRegularExpression>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"
#include "real_pointer.hpp"
#include "slowleak_scene.hpp"

using namespace tembrix::test;

namespace {

// The visible, enabled detail chip labelled `label`.
QQuickItem* chip_labelled(QQuickItem* root, const QString& label) {
    for (auto* chip : all_named(root, QStringLiteral("detail-action-chip"))) {
        auto* text = find_named(chip, QStringLiteral("chipLabel"));
        if (chip->isVisible() && chip->isEnabled() && text && text->property("text").toString() == label) return chip;
    }
    return nullptr;
}

}  // namespace

class RecoveredOutcomeTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;

private slots:
    void init() { tembrix::test::start_slowleak(popover_, growing_script(2, 400).constData()); }

    void cleanup() { popover_.close(); }

    void the_outcome_names_the_program_that_ended() {
        const std::string key = tembrix::test::open_slowleak_detail(popover_);
        if (QTest::currentTestFailed()) return;
        // The detail offers Recover once the engine holds the program for a suspect.
        QTRY_VERIFY2_WITH_TIMEOUT(chip_labelled(popover_.item(), QStringLiteral("Recover")),
                                  qPrintable(visible_texts(popover_.item()).join(QStringLiteral(" | "))),
                                  2 * long_wait_ms);
        auto* recover = chip_labelled(popover_.item(), QStringLiteral("Recover"));
        popover_.wait_settled(recover);

        // Every frame from the click on: nothing tells of the Recover with a later figure, and
        // the change line that tells of it says what the ended program held.
        QStringList faults;
        QStringList held_lines;
        const QRegularExpression later_figure(
            QStringLiteral("Try recovery (dropped|left) footprint|Footprint (fell|rose) from|"
                           "No immediate footprint drop after Try recovery"));
        const QRegularExpression ended_line(QStringLiteral("slowleak\\S* — Python ended; it held ([\\d.]+ [KMG]?B)"));
        const auto look = [&] {
            for (const auto& text : visible_texts(popover_.item())) {
                if (text.contains(later_figure) && faults.size() < 5) faults << text;
                if (const auto match = ended_line.match(text); match.hasMatch()) held_lines << match.captured(1);
            }
        };
        auto frames = std::make_unique<FrameWatch>(popover_.window(), look);
        QVERIFY(click_real_pointer_on(recover));
        QTRY_COMPARE_WITH_TIMEOUT(popover_.program_state(key), QStringLiteral("ended"), long_wait_ms);
        const QString ended = popover_.pids().value(0);
        const auto recovered = QRegularExpression(QStringLiteral(
                                                      "Recovery completed: Try recovery cleared the observed process "
                                                      "tree \\(([\\d.]+ [KMG]?B)\\)"))
                                   .match(popover_.banners());
        QVERIFY2(recovered.hasMatch(), qPrintable(popover_.banners()));
        const QString held = recovered.captured(1);

        // A new instance of the program, watched under the same key.
        popover_.start_program(QStringLiteral("slowleak"));
        QTRY_COMPARE_WITH_TIMEOUT(popover_.pids().size(), 2, long_wait_ms);
        QVERIFY(popover_.pids().value(1) != ended);
        // The card held under the pointer still shows the ended program: its controls stay off
        // while the pointer rests, whatever runs under the key meanwhile.
        {
            int later = 0;
            const QObject counting;
            connect(&popover_.model(), &tembrix::app_ui::PopoverViewModel::snapshot_changed, &counting,
                    [&later] { ++later; });
            QTRY_VERIFY_WITH_TIMEOUT(later >= 3, long_wait_ms);
        }
        QCOMPARE(popover_.program_state(key), QStringLiteral("ended"));
        // The pointer leaves: the newest update is shown whole, the new instance's figures in it;
        // the program is looked at until the engine has sampled the new instance a few times.
        QVERIFY(move_real_pointer({5, 1000}));
        QTRY_COMPARE_WITH_TIMEOUT(popover_.program_state(key), QString(), long_wait_ms);
        int updates = 0;
        {
            const QObject counting;
            connect(&popover_.model(), &tembrix::app_ui::PopoverViewModel::snapshot_changed, &counting,
                    [&updates] { ++updates; });
            QTRY_VERIFY_WITH_TIMEOUT(updates >= 5, long_wait_ms);
        }
        // The new instance's own change line, where it leads the card, tells of the Recover.
        const auto& incident = popover_.model().snapshot().incident;
        if (incident.key == key && incident.change_line) {
            QVERIFY2(incident.change_line->find(" ended; it held " + held.toStdString()) != std::string::npos,
                     incident.change_line->c_str());
        }
        // The program's history tells of it with what the ended program held, whichever program
        // leads the card.
        popover_.model().open_advanced_history();
        const auto told = [&]() -> QString {
            const auto& history = popover_.model().advanced_history();
            if (!history) return {};
            for (const auto& offender : history->offenders) {
                if (offender.key == key && offender.last_action_outcome) {
                    return QString::fromStdString(*offender.last_action_outcome);
                }
            }
            return {};
        };
        QTRY_VERIFY_WITH_TIMEOUT(!told().isEmpty(), long_wait_ms);
        QCOMPARE(told(),
                 QStringLiteral("Last action helped: Try recovery cleared the observed process tree (%1).").arg(held));
        frames.reset();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        for (const auto& line : held_lines) QCOMPARE(line, held);
    }
};

TEMBRIX_QTEST_MAIN(RecoveredOutcomeTest)
#include "recovered_outcome_test.moc"
