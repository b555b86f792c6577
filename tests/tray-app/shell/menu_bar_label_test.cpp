// The tray label's values and drawing, the tray shell's menu and its fallback without a tray.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QQuickItem>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest/QTest>

#include "shell/menu_bar_label.hpp"
#include "theme/palette.hpp"
#include "shell/popover_window.hpp"
#include "shell/tray_shell.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using Severities = std::vector<FindingSeverity>;

Q_DECLARE_METATYPE(tembrix::app_ui::SnapshotTone)
Q_DECLARE_METATYPE(Severities)

namespace {

// The count must not be negative, as the cast would turn it into a huge size. The call many(2,
// S::Watch) gives a list of two watch entries.
Severities many(int count, FindingSeverity severity) { return Severities(static_cast<std::size_t>(count), severity); }

}  // namespace

class MenuBarLabelTest : public QObject {
    Q_OBJECT

private slots:
    // The expected fills combine the findings with a minimum set by the tone, and stop at 1.0. Two
    // suspects under an all-clear tone give 0.4, while a critical tone without findings still
    // gives 0.96. The count is separate from the fill and takes in critical and suspect findings
    // only.
    void urgency_fill_and_count_data() {
        QTest::addColumn<SnapshotTone>("tone");
        QTest::addColumn<Severities>("rows");
        QTest::addColumn<double>("fill");
        QTest::addColumn<int>("count");
        using S = FindingSeverity;
        QTest::newRow("no rows all clear") << SnapshotTone::AllClear << Severities{} << 0.0 << 0;
        QTest::newRow("critical tone no rows") << SnapshotTone::Critical << Severities{} << 0.96 << 0;
        QTest::newRow("two watch rows raised to floor") << SnapshotTone::Watch << many(2, S::Watch) << 0.28 << 0;
        QTest::newRow("three critical capped") << SnapshotTone::Critical << many(3, S::Critical) << 1.0 << 3;
        // The suspect finding raises the count to 1 although the fill stays at the watch minimum
        // of 0.28.
        QTest::newRow("suspect and watch still under the watch floor") << SnapshotTone::Watch << Severities{S::Suspect, S::Watch} << 0.28 << 1;
        QTest::newRow("suspects under all clear") << SnapshotTone::AllClear << many(2, S::Suspect) << 0.4 << 2;
        QTest::newRow("all clear rows count for nothing") << SnapshotTone::AllClear << many(4, S::AllClear) << 0.0 << 0;
        // Of the four findings the critical and the suspect one are counted; the watch and the
        // all-clear one are not.
        QTest::newRow("mixed") << SnapshotTone::Suspect << Severities{S::Critical, S::Suspect, S::Watch, S::AllClear} << 0.68 << 2;
    }
    void urgency_fill_and_count() {
        QFETCH(SnapshotTone, tone);
        QFETCH(Severities, rows);
        QFETCH(double, fill);
        QFETCH(int, count);
        // QCOMPARE on doubles allows a tiny relative difference, so rounding in a sum does no
        // harm, but an expected 0.0 must be met exactly.
        QCOMPARE(urgency_fill(tone, rows), fill);
        QCOMPARE(highlighted_count(rows), count);
    }

    void badge_text_and_size_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("size");
        QTest::newRow("none") << 0 << "" << 9.0;
        QTest::newRow("one") << 1 << "1" << 9.0;
        QTest::newRow("nine") << 9 << "9" << 9.0;
        // Ten is the first count shown as "9+"; the two characters get the smaller size, 8 instead
        // of 9.
        QTest::newRow("ten") << 10 << "9+" << 8.0;
        QTest::newRow("many") << 250 << "9+" << 8.0;
    }
    void badge_text_and_size() {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(double, size);
        QCOMPARE(QString::fromStdString(badge_text(count)), text);
        QCOMPARE(badge_font_size(count), size);
    }

    void liquid_height_has_a_visible_minimum() {
        QCOMPARE(liquid_height(0.0, 14), 0.0);
        // One hundredth of 14 would be 0.14, too thin to see, so it is raised to 1.5. Zero above
        // is not raised: an empty drop stays empty.
        QCOMPARE(liquid_height(0.01, 14), 1.5);
        QCOMPARE(liquid_height(0.5, 14), 7.0);
        // Fills outside 0 to 1 are pulled back into the range: 1.7 gives the full 14 and -0.3
        // below gives 0.
        QCOMPARE(liquid_height(1.7, 14), 14.0);
        QCOMPARE(liquid_height(-0.3, 14), 0.0);
        // NaN compares false with everything and can slip through an ordinary clamp, so it has a
        // case of its own.
        QCOMPARE(liquid_height(std::nan(""), 14), 0.0);
    }

    void tone_styles_follow_the_table() {
        using tembrix::theme::Appearance;
        QCOMPARE(fill_gradient_colors(SnapshotTone::AllClear, Appearance::Light).size(), std::size_t(2));
        QCOMPARE(fill_gradient_colors(SnapshotTone::Critical, Appearance::Light).size(), std::size_t(3));
        const auto suspect = fill_gradient_colors(SnapshotTone::Suspect, Appearance::Light);
        // The colour parts are floats, hence the f on the literals: QCOMPARE wants the same type
        // on both sides.
        QCOMPARE(suspect[0].alphaF(), 0.34f);
        QCOMPARE(suspect[0].redF(), 0.961f);
        QCOMPARE(drop_style(SnapshotTone::AllClear, Appearance::Light).glow.alphaF(), 0.0f);
        QCOMPARE(drop_style(SnapshotTone::Critical, Appearance::Dark).tilt_degrees, -1.2);
        const auto all_clear = plate_colors(SnapshotTone::AllClear, Appearance::Light);
        QCOMPARE(all_clear.badge, tembrix::theme::palette_pair(tembrix::theme::PaletteToken::mutedText).light);
        // The plate's fill keeps 8 percent of the palette colour's alpha. The margin of 0.01
        // absorbs the rounding of stored colour values.
        QVERIFY(qAbs(all_clear.fill.alphaF() -
                     tembrix::theme::palette_pair(tembrix::theme::PaletteToken::allClearText).light.alphaF() * 0.08) < 0.01);
    }

    // In a square tray slot the badge must leave the whole liquid visible: the pixels the liquid
    // changes are as many with a badge as without one.
    void the_badge_hides_none_of_the_liquid_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        // A count of 12 is drawn as "9+", the two-character badge, which needs more room than a
        // single digit.
        QTest::newRow("nine plus") << 12;
    }
    void the_badge_hides_none_of_the_liquid() {
        QFETCH(int, count);
        using tembrix::theme::Appearance;
        // Draws the same label once with fill 0 and once with fill 1 and counts the pixels that
        // differ. Plate and badge are the same in both pictures and drop out, so what remains is
        // the visible liquid. The fill is given twice, in the state and as the fill to show, and
        // both have to be changed together.
        const auto liquid_pixels = [](int leaks, QSize size) {
            const auto empty = render_menu_bar_label({SnapshotTone::Suspect, 0, leaks}, 0, LabelShape::Square, size, 1,
                                                     Appearance::Light).toImage();
            const auto full = render_menu_bar_label({SnapshotTone::Suspect, 1, leaks}, 1, LabelShape::Square, size, 1,
                                                    Appearance::Light).toImage();
            int changed = 0;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) changed += empty.pixel(x, y) != full.pixel(x, y) ? 1 : 0;
            }
            return changed;
        };
        for (const QSize size : {QSize(22, 22), QSize(32, 32)}) {
            const int without_badge = liquid_pixels(0, size);
            // Guards the comparison below, which would hold as 0 >= 0 if no liquid were drawn at
            // all.
            QVERIFY(without_badge > 20);
            // Up to about 5 percent may be lost to soft edges. The product comes before the
            // integer division: 30 pixels give 2850 / 100, so 28 are enough.
            QVERIFY2(liquid_pixels(count, size) >= without_badge * 95 / 100,
                     qPrintable(QStringLiteral("%1 vs %2").arg(liquid_pixels(count, size)).arg(without_badge)));
        }
    }

    void the_label_draws_its_plate_and_badge() {
        using tembrix::theme::Appearance;
        const MenuBarLabelState quiet{SnapshotTone::AllClear, 0, 0};
        const MenuBarLabelState loud{SnapshotTone::Critical, 1, 3};
        const auto wide_quiet = render_menu_bar_label(quiet, 0, LabelShape::Wide, QSize(70, 34), 2, Appearance::Light).toImage();
        const auto wide_loud = render_menu_bar_label(loud, 1, LabelShape::Wide, QSize(70, 34), 2, Appearance::Light).toImage();
        // A logical size of 70 by 34 at a pixel ratio of 2 gives 140 by 68 real pixels, which is
        // why the positions below are written as 2 times a logical coordinate.
        QCOMPARE(wide_quiet.size(), QSize(140, 68));
        QCOMPARE(wide_quiet.pixelColor(0, 0).alpha(), 0);          // outside the plate
        QVERIFY(wide_quiet.pixelColor(2 * 15, 2 * 17).alpha() > 0);  // the plate's left part
        // The badge sits over the plate's top-right corner, where the quiet label is empty.
        QCOMPARE(wide_quiet.pixelColor(2 * 60, 2 * 5).alpha(), 0);
        // The logical point 56, 9 is pixel 112, 18, inside the badge that only the label with
        // leaks has.
        QVERIFY(wide_loud.pixelColor(2 * 56, 2 * 9).alpha() > 0);
        const auto square = render_menu_bar_label(loud, 1, LabelShape::Square, QSize(22, 22), 1, Appearance::Dark).toImage();
        QCOMPARE(square.size(), QSize(22, 22));
        QVERIFY(square.pixelColor(11, 14).alpha() > 0);
    }

    void without_a_tray_the_popover_is_a_window() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
        TrayShell shell(TrayShellConfig{QUrl::fromLocalFile(TEMBRIX_STAND_IN_ROOT), {},
                                        version_line("1.2.3", "45"), false});
        // The choice between tray and window is looked at only after this call; without a tray it
        // must leave the popover open as an ordinary window.
        shell.start();
        QVERIFY(!shell.has_tray());
        QVERIFY(shell.popover().isVisible());
        QVERIFY(!shell.popover().anchored());
        QCOMPARE(shell.popover().width(), 448);
        QCOMPARE(shell.popover().height(), 160);  // the root item's implicit height
        QVERIFY(shell.popover().rootObject() != nullptr);
    }

    void the_menu_carries_the_app_commands() {
        // The shell is not started here: the menu has to be complete without that.
        TrayShell shell(TrayShellConfig{QUrl::fromLocalFile(TEMBRIX_STAND_IN_ROOT), {},
                                        version_line("0.0.0", "0"), false});
        QStringList texts;
        QStringList disabled;
        for (QAction* action : shell.menu().actions()) {
            // Separators are actions too and would add their own entries to the list of texts.
            if (action->isSeparator()) continue;
            texts << action->text();
            if (!action->isEnabled()) disabled << action->text();
        }
        // The lists are compared in order, so moving an entry fails as well. The ellipsis is one
        // character, not three dots.
        QCOMPARE(texts, (QStringList{"Open Tembrix", "About Tembrix", "What Tembrix accesses…", "What do the verdicts mean?",
                                     "Settings…", "Check for Updates…", "Version 0.0.0 (0)", "Quit Tembrix"}));
        QCOMPARE(disabled, (QStringList{"Check for Updates…", "Version 0.0.0 (0)"}));
        shell.set_can_check_for_updates(true);
        // The spy records only signals sent after it was made, so it has to exist before the entry
        // is triggered.
        QSignalSpy check(&shell, &TrayShell::check_for_updates_requested);
        for (QAction* action : shell.menu().actions()) {
            if (action->text() == "Check for Updates…") {
                // Triggering a disabled action does nothing, so this check tells an entry that
                // stayed disabled from a signal that is not connected.
                QVERIFY(action->isEnabled());
                action->trigger();
            }
        }
        // One signal also proves that the loop found the entry; with no match the count would be
        // 0.
        QCOMPARE(check.count(), 1);
    }

    void the_fill_animates_to_its_target() {
        TrayShell shell(TrayShellConfig{QUrl::fromLocalFile(TEMBRIX_STAND_IN_ROOT), {}, {}, false});
        shell.set_label_state({SnapshotTone::Critical, 0.96, 0});
        // The shown fill moves while events are processed. The macro keeps the event loop running
        // and compares again until the value fits or 10 seconds are over.
        QTRY_COMPARE_WITH_TIMEOUT(shell.shown_fill(), 0.96, 10000);
        shell.set_label_state({SnapshotTone::AllClear, 0, 0});
        // The way down must end at exactly 0, not merely close to it, since the comparison has no
        // slack at zero.
        QTRY_COMPARE_WITH_TIMEOUT(shell.shown_fill(), 0.0, 10000);
    }
};

TEMBRIX_QTEST_MAIN(MenuBarLabelTest)
#include "menu_bar_label_test.moc"
