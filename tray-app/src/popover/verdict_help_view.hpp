// The content of the window "What do the verdicts mean?": every warning verdict's explanation
// in a fixed order, whatever the user has dismissed in the popover.
#pragma once

#include "app/verdict_tooltips.hpp"

#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

namespace tembrix::app_ui {

// One captioned line of an explanation; the caption is already upper-cased for display.
struct VerdictHelpLine {
    QString label;
    QString text;

    bool operator==(const VerdictHelpLine&) const = default;
};

// One verdict's block: its title and the lines MEANS, FALSE POSITIVE and POSTURE.
struct VerdictHelpBlock {
    QString id;
    QString title;
    std::vector<VerdictHelpLine> lines;

    bool operator==(const VerdictHelpBlock&) const = default;
};

// The blocks in the order watch, suspect, probable, criticalRunaway; a verdict without an
// entry is left out, entries under any other id are never shown.
[[nodiscard]] std::vector<VerdictHelpBlock> verdict_help_blocks(const VerdictTooltipCatalog& catalog);

// Feeds VerdictHelpWindow.qml. Created from QML it shows the app's bundled catalog.
class VerdictHelpView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    // A list of {id, title, lines: [{label, text}]} maps, one per block.
    Q_PROPERTY(QVariantList blocks READ blocks CONSTANT)

public:
    explicit VerdictHelpView(QObject* parent = nullptr);
    VerdictHelpView(VerdictTooltipCatalog catalog, QObject* parent = nullptr);

    [[nodiscard]] static QString heading();
    [[nodiscard]] QVariantList blocks() const;

private:
    VerdictTooltipCatalog catalog_;
};

// The page's own looks beside the theme's tokens, as a singleton so that its delegates reach
// them: the heading in the system's second title size, the line captions in the caption token
// at semibold weight and a little fainter than the muted text colour they are drawn in.
class VerdictHelpStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont headingFont READ heading_font CONSTANT)
    Q_PROPERTY(QFont captionFont READ caption_font CONSTANT)
    Q_PROPERTY(double captionOpacity READ caption_opacity CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QFont heading_font();
    [[nodiscard]] static QFont caption_font();
    [[nodiscard]] static double caption_opacity() { return 0.86; }
};

}  // namespace tembrix::app_ui
