/*
 * Checks the theme from both sides its users meet: directly in C++, where colours, fonts, springs
 * and motion tokens are compared with expected values, and through a small QML component that
 * binds the same tokens. The forced appearance is state shared by the tests, so the colour test
 * sets it only through a scoped guard and leaves it cleared for the next one. Spring functions are
 * checked on their own first, then as the source of a motion token's duration. Warnings are
 * recorded where a fault would show only in the log.
 */
#include "appearance.hpp"
#include "icon_item.hpp"
#include "motion.hpp"
#include "palette.hpp"
#include "qml_test_support.hpp"
#include "type_tokens.hpp"

#include <QFontInfo>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>
#include "qt_test_main.hpp"

// Pulls the statically linked QML plugin into this program; without it the `import Tembrix.Theme`
// in the QML test below would not resolve.
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::theme;

namespace {

// Three decimals absorb the rounding of QColor, which stores channels as 16-bit integers, so a
// token written as 0.961 compares equal as text. Alpha is left out: a change in a token's opacity
// does not show here.
QString rgb(const QColor& color) {
    return QStringLiteral("%1,%2,%3").arg(color.redF(), 0, 'f', 3).arg(color.greenF(), 0, 'f', 3).arg(color.blueF(), 0, 'f', 3);
}

// Restores the desktop's appearance when a test is done forcing one.
struct ForcedAppearance {
    explicit ForcedAppearance(Appearance appearance) { force_appearance(appearance); }
    // Passes no appearance whatever was forced before, so guards must not be nested: the end of an
    // inner one would also end the forcing of the outer one.
    ~ForcedAppearance() { force_appearance(std::nullopt); }
};

}  // namespace

class TokensTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs palette_sides() once for each row here; the strings have the form that rgb()
    // prints.
    void palette_sides_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        QTest::newRow("shell") << "shell" << "0.961,0.937,0.890" << "0.133,0.145,0.165";
        QTest::newRow("watch text is the cool stroke") << "watchText" << "0.150,0.310,0.430" << "0.561,0.722,0.902";
        QTest::newRow("suspect text") << "suspectText" << "0.470,0.250,0.000" << "0.941,0.725,0.357";
        // This row and the next share their light value, but only the text token changes in dark,
        // so mixing up the two tokens fails on the dark side.
        QTest::newRow("primary fill is one green") << "primaryActionFill" << "0.043,0.420,0.280" << "0.043,0.420,0.280";
        QTest::newRow("all clear lightens in dark") << "allClearText" << "0.043,0.420,0.280" << "0.373,0.839,0.608";
        QTest::newRow("accent foreground light side is pure white") << "accentFillForeground" << "1.000,1.000,1.000"
                                                                     << "0.075,0.129,0.180";
        QTest::newRow("footer rule") << "footerRule" << "0.760,0.671,0.553" << "0.260,0.278,0.306";
    }
    void palette_sides() {
        QFETCH(QString, token);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        // Made before any forcing, so the same object has to follow both switches of appearance
        // instead of reading the side once at construction.
        TembrixPalette palette;
        QSignalSpy spy(&palette, &TembrixPalette::changed);
        {
            ForcedAppearance forced(Appearance::Light);
            // Read by property name, as QML reads it. A name that is no property gives an invalid
            // colour, printed as 0.000,0.000,0.000, which matches no row.
            QCOMPARE(rgb(palette.property(token.toUtf8()).value<QColor>()), light);
        }
        {
            ForcedAppearance forced(Appearance::Dark);
            QVERIFY(palette.dark());
            QCOMPARE(rgb(palette.property(token.toUtf8()).value<QColor>()), dark);
        }
        // A lower bound, because the exact count depends on the desktop: whichever side it has,
        // forcing the opposite one and clearing it again are two changes, while forcing the side
        // already in place need not signal.
        QVERIFY(spy.count() >= 2);
    }

    void shared_tokens_resolve_alike() {
        // Tokens that share a colour must agree on both sides; agreement on one alone could be
        // chance.
        for (const auto side : {Appearance::Light, Appearance::Dark}) {
            QCOMPARE(palette_pair(PaletteToken::watchText).resolve(side), palette_pair(PaletteToken::coolStroke).resolve(side));
            QCOMPARE(palette_pair(PaletteToken::suspectText).resolve(side), palette_pair(PaletteToken::warmStroke).resolve(side));
        }
        QCOMPARE(palette_pair(PaletteToken::accentFillForeground).light, QColor(Qt::white));
    }

    void tone_words_pick_their_colours() {
        QCOMPARE(tone_token("allClear"), PaletteToken::allClearText);
        QCOMPARE(tone_token("watch"), PaletteToken::watchText);
        QCOMPARE(tone_token("suspect"), PaletteToken::suspectText);
        QCOMPARE(tone_token("critical"), PaletteToken::criticalText);
        // The match is case-sensitive, and a word that is not known falls back to the muted colour
        // instead of failing.
        QCOMPARE(tone_token("Critical"), PaletteToken::mutedText);
    }

    void desktop_palette_decides_without_forcing() {
        // Both the window and its text are set in each sample, so the answer does not hang on
        // colours that the desktop running the test would fill in.
        QPalette dark_palette;
        dark_palette.setColor(QPalette::Window, QColor(30, 30, 30));
        dark_palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        QCOMPARE(appearance_of(dark_palette), Appearance::Dark);
        QPalette light_palette;
        light_palette.setColor(QPalette::Window, QColor(240, 240, 240));
        light_palette.setColor(QPalette::WindowText, QColor(10, 10, 10));
        QCOMPARE(appearance_of(light_palette), Appearance::Light);
    }

    void fonts_have_their_sizes_and_weights() {
        QCOMPARE(TembrixType::title().pixelSize(), 15);
        QCOMPARE(TembrixType::title().weight(), QFont::DemiBold);
        QCOMPARE(TembrixType::rate().pixelSize(), 16);
        // A machine without a fixed-pitch font resolves to some other font, so the request for
        // monospace is accepted in place of the result.
        QVERIFY(QFontInfo(TembrixType::rate()).fixedPitch() || TembrixType::rate().styleHint() == QFont::Monospace);
        QCOMPARE(TembrixType::caption().weight(), QFont::Normal);
    }

    void springs_settle_and_overshoot_by_their_damping() {
        const Spring emphasis{0.28, 0.82};
        const double settle = spring_settle_seconds(emphasis);
        // The settle time is the point where the spring is within 0.001 of its target, not where
        // it has reached it exactly.
        QVERIFY(std::abs(spring_position(emphasis, settle) - 1.0) <= 0.001);
        QCOMPARE(spring_position(emphasis, 0.0), 0.0);
        double peak = 0.0;
        // Samples 1001 evenly spaced points from rest to the settle time, since the overshoot lies
        // somewhere in between and is gone again at the end.
        for (int step = 0; step <= 1000; ++step) peak = std::max(peak, spring_position(emphasis, settle * step / 1000.0));
        QVERIFY(peak > 1.0);  // under-damped springs overshoot
        const Spring critical{0.3, 1.0};
        // With a damping of 1.0 the spring comes up to the target from below, so no sample may
        // pass 1.
        for (int step = 0; step <= 1000; ++step) QVERIFY(spring_position(critical, spring_settle_seconds(critical) * step / 1000.0) <= 1.0);
    }

    void motion_tokens_have_durations_and_curves() {
        const auto& detail = motion_token(Motion::detail);
        QVERIFY(detail.spring);
        // Seconds become whole milliseconds by rounding, not truncation; the spring's two numbers
        // are repeated here, so a change to the token has to be made in both places.
        QCOMPARE(detail.duration, static_cast<int>(std::lround(spring_settle_seconds({0.24, 0.86}) * 1000)));
        QCOMPARE(detail.easing.valueForProgress(0.0), 0.0);
        // QCOMPARE allows doubles far less than the 0.001 the spring may still be off when it
        // settles, so the curve has to end on its target or the animation would stop short of it.
        QCOMPARE(detail.easing.valueForProgress(1.0), 1.0);
        const auto& attention = motion_token(Motion::criticalAttention);
        QVERIFY(!attention.spring);
        QCOMPARE(attention.duration, 200);
        QVERIFY(attention.easing.valueForProgress(0.5) > 0.5);  // ease-out runs ahead of linear
        QCOMPARE(motion_token(Motion::menuBarFill).duration, 160);
        QCOMPARE(TembrixMotion::named("overlay").duration, motion_token(Motion::overlay).duration);
        // An unknown name yields the shellRefresh token, so a misspelling in a view still animates
        // and gives no error here.
        QCOMPARE(TembrixMotion::named("nonsense").duration, motion_token(Motion::shellRefresh).duration);
        QCOMPARE(motion_name(Motion::criticalRowBreathing), QStringLiteral("criticalRowBreathing"));
    }

    // The tokens as views use them: colours, fonts, an animation with a token's curve, an icon.
    void tokens_bind_in_qml_without_warnings() {
        // Made before the engine, so that warnings from compiling, creating and binding the
        // component are all caught.
        tembrix::test::WarningRecorder warnings;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Tembrix.Theme
            Item {
                property color shell: TembrixPalette.shell
                property font title: TembrixType.title
                property int duration: TembrixMotion.detail.duration
                property real eased: 0
                NumberAnimation on eased { to: 1; duration: TembrixMotion.detail.duration; easing: TembrixMotion.detail.easing }
                TembrixIcon { objectName: "icon"; name: "checkmark"; color: TembrixPalette.allClearText; width: 16; height: 16 }
            })",
                          QUrl());
        // create() hands ownership to the caller; declared after the engine, the item is destroyed
        // before it.
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item != nullptr, qPrintable(component.errorString()));
        QCOMPARE(item->property("title").value<QFont>().pixelSize(), 15);
        QCOMPARE(item->property("duration").toInt(), motion_token(Motion::detail).duration);
        QVERIFY(tembrix::test::find_named(qobject_cast<QQuickItem*>(item.get()), "icon") != nullptr);
        // A binding that cannot be assigned only logs a warning and create() still succeeds, so
        // the checks above could pass without this one.
        QCOMPARE(warnings.take(), QStringList());
    }

    void unknown_icon_warns() {
        tembrix::test::WarningRecorder warnings;
        TembrixIcon icon;
        icon.set_name("no-such-icon");
        // The icon is never shown or painted, so the single warning has to come from setting the
        // name.
        QCOMPARE(warnings.take().size(), 1);
    }
};

// The moc output is included at the very end because the Q_OBJECT class is defined in this source
// file and has to be complete first.
TEMBRIX_QTEST_MAIN(TokensTest)
#include "tokens_test.moc"
