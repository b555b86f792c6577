// What the system state header and the summary strip show: tone colours, the used-memory bar,
// the tone pill's and the strip's looks with and without critical attention, and the attention
// itself, a one-shot transition that plays when the view appears or its tone turns critical.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/engine_supervisor.hpp"
#include "models/enums.hpp"

namespace tembrix::app_ui {

// The palette token of a tone (the same for a finding severity).
[[nodiscard]] std::string_view tone_color_token(SnapshotTone tone);
// An unknown word reads as all clear: a view never fails on a tone it cannot place.
[[nodiscard]] SnapshotTone tone_of_word(std::string_view word);

// The header and the strip of a reading that is not the machine now (see ShownReading): the
// eyebrow calls it the last reading; while no engine watches, nothing is rated, so they draw no
// tone (the muted colour, never a critical look) and the pill says that nothing is watched
// instead of naming a pressure.
[[nodiscard]] std::string_view header_eyebrow(ShownReading reading);
[[nodiscard]] std::optional<SnapshotTone> shown_tone(SnapshotTone tone, ShownReading reading);
[[nodiscard]] std::string_view shown_tone_token(std::optional<SnapshotTone> tone);
// The pill's words, upper case in every script.
[[nodiscard]] std::string pill_text(std::string_view pressure_label, ShownReading reading);

// The share of the bar to fill: nothing for a fraction that is not a finite positive number,
// the whole bar above 1.
[[nodiscard]] double shown_memory_fraction(double used_memory_fraction);

// The headroom line keeps one line, shrinking this far before it truncates.
inline constexpr double headroom_minimum_scale = 0.84;

// The tone pill's look. The shadow is `criticalText` at `shadow_opacity` (none at 0).
struct TonePillLook {
    double fill_opacity;
    double shadow_opacity;
    double shadow_radius;
    double scale;
    double offset_y;  // points, downwards positive

    friend bool operator==(const TonePillLook&, const TonePillLook&) = default;
};
[[nodiscard]] TonePillLook tone_pill_look(SnapshotTone tone, bool attention_on);

// The summary strip's look; the gradient ends in the tone colour at `gradient_end_opacity`.
struct SummaryStripLook {
    double gradient_end_opacity;
    std::string_view border_token;
    double border_opacity;
    double shadow_opacity;  // of `criticalText`
    double shadow_radius;

    friend bool operator==(const SummaryStripLook&, const SummaryStripLook&) = default;
};
[[nodiscard]] SummaryStripLook summary_strip_look(SnapshotTone tone, bool glow_on);

// The attention flag of one view. It starts off; on appearing and on every real change of tone
// it is switched off at once and, for a critical tone, switched on again with an animation. It
// never repeats by itself: one animation per appearance or change into critical.
class CriticalAttentionMachine {
public:
    struct Step {
        bool reset;    // the flag went off without an animation
        bool animate;  // the flag then went on, animated

        friend bool operator==(const Step&, const Step&) = default;
    };

    Step appear(SnapshotTone tone);
    // Before the view has appeared, or for the tone it already has, nothing happens.
    Step set_tone(SnapshotTone tone);

    [[nodiscard]] bool on() const { return on_; }
    [[nodiscard]] bool appeared() const { return appeared_; }

private:
    Step run(SnapshotTone tone);

    bool appeared_ = false;
    bool on_ = false;
    SnapshotTone tone_ = SnapshotTone::AllClear;
};

// The machine in QML: bind `tone` to the view's tone word and call `appear()` once the view is
// complete; `engaged` asks for the 0.2 s rise, `released` for an immediate drop.
class CriticalAttention : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString tone READ tone WRITE set_tone NOTIFY tone_changed)
    Q_PROPERTY(bool active READ active NOTIFY active_changed)

public:
    using QObject::QObject;

    [[nodiscard]] QString tone() const { return tone_; }
    void set_tone(const QString& tone);
    [[nodiscard]] bool active() const { return machine_.on(); }

    Q_INVOKABLE void appear();

signals:
    void tone_changed();
    void active_changed();
    void engaged();
    void released();

private:
    void apply(CriticalAttentionMachine::Step step);

    QString tone_ = QStringLiteral("allClear");
    CriticalAttentionMachine machine_;
};

// The header's and the strip's decisions for QML.
class HeaderLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double headroomMinimumScale READ headroomMinimumScale CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static double headroomMinimumScale() { return headroom_minimum_scale; }

    // `reading` a ShownReading word.
    Q_INVOKABLE [[nodiscard]] static QString eyebrowFor(const QString& reading);
    // The tone word the header and the strip draw with, "" for none.
    Q_INVOKABLE [[nodiscard]] static QString shownTone(const QString& tone, const QString& reading);
    // "" (no tone) gives the muted colour.
    Q_INVOKABLE [[nodiscard]] static QString toneToken(const QString& tone);
    Q_INVOKABLE [[nodiscard]] static QString pillText(const QString& pressureLabel, const QString& reading = {});
    // `state` is a SystemStateSnapshot as QML holds it; anything else fills nothing.
    Q_INVOKABLE [[nodiscard]] static double shownFraction(const QVariant& state);
    // {fillOpacity, shadowOpacity, shadowRadius, scale, offsetY}
    Q_INVOKABLE [[nodiscard]] static QVariantMap pillLook(const QString& tone, bool attentionOn);
    // {gradientEndOpacity, borderToken, borderOpacity, shadowOpacity, shadowRadius}
    Q_INVOKABLE [[nodiscard]] static QVariantMap stripLook(const QString& tone, bool glowOn);
    // The attention's eased level at `progress` (0..1, linear in time) of its rise: the curve of
    // the criticalAttention motion token.
    Q_INVOKABLE [[nodiscard]] static double attentionEased(double progress);
};

}  // namespace tembrix::app_ui
