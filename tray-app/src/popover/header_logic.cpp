/*
 * Turns a tone word and a reading into what the header, the tone pill and the summary strip draw,
 * and runs the critical attention flag. The HeaderLogic methods are stateless: they parse words,
 * call the free functions and pack the looks into maps. CriticalAttention holds the state: a new
 * tone or appear() goes to its machine, which returns a step, and apply() turns that step into
 * signals. The view has to call appear() once, since tone changes before that are only remembered.
 */
#include "header_logic.hpp"

#include "app/qml_values.hpp"

#include <algorithm>
#include <cmath>
#include <utility>


#include "theme/motion.hpp"
#include "theme/palette.hpp"

namespace tembrix::app_ui {

namespace {


}  // namespace

std::string_view tone_color_token(SnapshotTone tone) {
    return theme::palette_token_name(theme::tone_token(to_string(tone)));
}

SnapshotTone tone_of_word(std::string_view word) {
    return from_string<SnapshotTone>(word).value_or(SnapshotTone::AllClear);
}

// Each reading other than Current, Unwatched included, is called the last one.
std::string_view header_eyebrow(ShownReading reading) {
    return reading == ShownReading::Current ? "SYSTEM STATE" : "LAST READING";
}

// Only Unwatched loses its tone; an older reading keeps the tone it was rated with.
std::optional<SnapshotTone> shown_tone(SnapshotTone tone, ShownReading reading) {
    if (reading == ShownReading::Unwatched) return std::nullopt;
    return tone;
}

std::string_view shown_tone_token(std::optional<SnapshotTone> tone) {
    return tone ? tone_color_token(*tone) : std::string_view("mutedText");
}

// The case change goes through QString because its toUpper handles Unicode, where a byte by byte
// change would miss letters outside ASCII. The length is passed along since a string_view need not
// end in a null.
std::string pill_text(std::string_view pressure_label, ShownReading reading) {
    const QString words = reading == ShownReading::Unwatched
                              ? QStringLiteral("Not watched")
                              : QString::fromUtf8(pressure_label.data(), static_cast<qsizetype>(pressure_label.size()));
    return words.toUpper().toStdString();
}

double shown_memory_fraction(double used_memory_fraction) {
    if (!std::isfinite(used_memory_fraction) || used_memory_fraction <= 0.0) return 0.0;
    return used_memory_fraction > 1.0 ? 1.0 : used_memory_fraction;
}

// The attention flag matters only for a critical tone. Between its two critical looks the pill
// grows from 0.98 to 1.04 and moves up by one point, from 0.5 to -0.5.
TonePillLook tone_pill_look(SnapshotTone tone, bool attention_on) {
    if (tone != SnapshotTone::Critical) return {.fill_opacity = 0.1, .shadow_opacity = 0, .shadow_radius = 0, .scale = 1, .offset_y = 0};
    if (!attention_on) return {.fill_opacity = 0.1, .shadow_opacity = 0.08, .shadow_radius = 4, .scale = 0.98, .offset_y = 0.5};
    return {.fill_opacity = 0.2, .shadow_opacity = 0.24, .shadow_radius = 14, .scale = 1.04, .offset_y = -0.5};
}

// A critical strip keeps the critical border even with the glow off; the glow strengthens it from
// 0.24 to 0.52 and adds the shadow.
SummaryStripLook summary_strip_look(SnapshotTone tone, bool glow_on) {
    if (tone != SnapshotTone::Critical) {
        return {.gradient_end_opacity = 0.04, .border_token = "insetStroke", .border_opacity = 0.9,
                .shadow_opacity = 0, .shadow_radius = 0};
    }
    if (!glow_on) {
        return {.gradient_end_opacity = 0.08, .border_token = "criticalText", .border_opacity = 0.24,
                .shadow_opacity = 0, .shadow_radius = 0};
    }
    return {.gradient_end_opacity = 0.18, .border_token = "criticalText", .border_opacity = 0.52,
            .shadow_opacity = 0.16, .shadow_radius = 12};
}

// The step reports the old flag as reset and the new one as animate. All clear to critical gives
// {false, true}, critical to watch gives {true, false}, and appearing again while critical gives
// {true, true}, which replays the rise.
CriticalAttentionMachine::Step CriticalAttentionMachine::run(SnapshotTone tone) {
    tone_ = tone;
    const bool was_on = std::exchange(on_, false);
    on_ = tone == SnapshotTone::Critical;
    return {.reset = was_on, .animate = on_};
}

// Runs even when the tone is unchanged, so each appearance of a critical view plays the animation.
CriticalAttentionMachine::Step CriticalAttentionMachine::appear(SnapshotTone tone) {
    appeared_ = true;
    return run(tone);
}

CriticalAttentionMachine::Step CriticalAttentionMachine::set_tone(SnapshotTone tone) {
    // The flag stays off here, so a view that is bound to critical before it is complete does not
    // animate early.
    if (!appeared_) {
        tone_ = tone;
        return {.reset = false, .animate = false};
    }
    if (tone == tone_) return {.reset = false, .animate = false};
    return run(tone);
}

// The word is stored before tone_changed so that handlers read the new one. Two different unknown
// words both emit tone_changed, yet the machine sees all clear twice and no attention signal
// follows.
void CriticalAttention::set_tone(const QString& tone) {
    if (tone == tone_) return;
    tone_ = tone;
    emit tone_changed();
    apply(machine_.set_tone(tone_of_word(tone.toStdString())));
}

void CriticalAttention::appear() { apply(machine_.appear(tone_of_word(tone_.toStdString()))); }

// The machine has already moved on when these signals go out, so `active` reads as the final value
// even inside a `released` handler. On a replay the order is released, engaged, then a single
// active_changed; a plain drop sends released and active_changed.
void CriticalAttention::apply(CriticalAttentionMachine::Step step) {
    if (step.reset) {
        emit released();
        if (!step.animate) emit active_changed();
    }
    if (step.animate) {
        emit engaged();
        emit active_changed();
    }
}

QString HeaderLogic::eyebrowFor(const QString& reading) {
    return QString::fromUtf8(header_eyebrow(shown_reading_of_word(reading.toStdString())));
}

QString HeaderLogic::shownTone(const QString& tone, const QString& reading) {
    const auto shown = shown_tone(tone_of_word(tone.toStdString()), shown_reading_of_word(reading.toStdString()));
    return shown ? QString::fromUtf8(to_string(*shown)) : QString();
}

QString HeaderLogic::toneToken(const QString& tone) {
    // The empty word is caught before parsing because tone_of_word would fall back to all clear,
    // and "no tone" must stay muted.
    const auto shown = tone.isEmpty() ? std::nullopt : std::optional(tone_of_word(tone.toStdString()));
    return QString::fromUtf8(shown_tone_token(shown));
}

QString HeaderLogic::pillText(const QString& pressureLabel, const QString& reading) {
    return QString::fromStdString(pill_text(pressureLabel.toStdString(), shown_reading_of_word(reading.toStdString())));
}

// Anything that is not a map, lacks the key or holds a value that does not convert to a number
// gives 0.
double HeaderLogic::shownFraction(const QVariant& state) {
    const auto fraction = plain_qml_value(state).toMap().value(QStringLiteral("usedMemoryFraction"));
    // The engine writes null for a fraction that was not a number.
    if (!fraction.isValid() || fraction.isNull()) return 0.0;
    bool ok = false;
    const double value = fraction.toDouble(&ok);
    return ok ? shown_memory_fraction(value) : 0.0;
}

QVariantMap HeaderLogic::pillLook(const QString& tone, bool attentionOn) {
    const auto look = tone_pill_look(tone_of_word(tone.toStdString()), attentionOn);
    return {{QStringLiteral("fillOpacity"), look.fill_opacity},
            {QStringLiteral("shadowOpacity"), look.shadow_opacity},
            {QStringLiteral("shadowRadius"), look.shadow_radius},
            {QStringLiteral("scale"), look.scale},
            {QStringLiteral("offsetY"), look.offset_y}};
}

QVariantMap HeaderLogic::stripLook(const QString& tone, bool glowOn) {
    const auto look = summary_strip_look(tone_of_word(tone.toStdString()), glowOn);
    return {{QStringLiteral("gradientEndOpacity"), look.gradient_end_opacity},
            {QStringLiteral("borderToken"), QString::fromUtf8(look.border_token)},
            {QStringLiteral("borderOpacity"), look.border_opacity},
            {QStringLiteral("shadowOpacity"), look.shadow_opacity},
            {QStringLiteral("shadowRadius"), look.shadow_radius}};
}

double HeaderLogic::attentionEased(double progress) {
    // The finite check comes first because clamping does not remove NaN. Infinity also gives 0,
    // while 1.2 becomes 1.
    const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    return theme::motion_token(theme::Motion::criticalAttention).easing.valueForProgress(clamped);
}

}  // namespace tembrix::app_ui
