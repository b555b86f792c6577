// What the detail view and its small controls show: the action chip and the artifact buttons
// in their idle and working looks, which cards the detail has, and whether the diagnostics
// disclosure stays open when a new snapshot arrives. `DetailView.qml`, `DetailActionChip.qml`,
// `NextCommandRow.qml` and `ArtifactBoundaryCard.qml` draw them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "models/detail.hpp"

namespace tembrix::app_ui {

// The text a pending control shows in place of its label.
inline constexpr std::string_view pending_control_text = "Working";
// The colour word that is not a palette token: plain white, the same in both appearances.
inline constexpr std::string_view plain_white = "white";

// Everything a capsule button of the detail draws. Colours are palette token names or
// `plain_white`.
struct CapsuleButtonLook {
    std::string text;
    std::string text_color;
    std::string fill_color;
    double fill_opacity;
    bool is_pending;  // shows the progress indicator, ignores clicks
    double indicator_scale;
    double opacity;
};

// A chip of the "ACT" card or of a next-command row: coloured by the action's style.
[[nodiscard]] CapsuleButtonLook detail_action_chip_look(const ActionDescriptor& action, bool is_pending);
// A button of the artifact boundary card: one look for every style.
[[nodiscard]] CapsuleButtonLook artifact_button_look(const ActionDescriptor& action, bool is_pending);

// The diagnostics disclosure keeps its state only while the same detail stays shown; another
// finding's detail starts collapsed.
[[nodiscard]] bool diagnostics_expanded_after(bool was_expanded, std::string_view shown_key, std::string_view new_key);

// The detail as its view lays it out.
struct DetailLayout {
    std::string confidence_label;  // upper case
    bool shows_timeline;
    bool shows_artifact_boundary;
    std::vector<std::string> diagnostics_lines;  // identity lines, then evidence lines
    // Which process the buttons act on, first in the "ACT" card; empty where the engine names
    // none (the key runs one instance).
    std::string acts_on_line = {};
};
[[nodiscard]] DetailLayout detail_layout(const DetailSnapshot& detail);

// `DetailLogic` in QML. `action` is an action descriptor, `detail` a DetailSnapshot and
// `pendingActions` a list of "<id>::<targetKey>" marks, all as QML holds them.
class DetailLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString backTitle READ backTitle CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(QString whyTitle READ whyTitle CONSTANT)
    Q_PROPERTY(QString timelineTitle READ timelineTitle CONSTANT)
    Q_PROPERTY(QString actTitle READ actTitle CONSTANT)
    Q_PROPERTY(QString diagnosticsTitle READ diagnosticsTitle CONSTANT)
    Q_PROPERTY(QString diagnosticsSubtitle READ diagnosticsSubtitle CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString backTitle();
    [[nodiscard]] static QString caption();
    [[nodiscard]] static QString whyTitle();
    [[nodiscard]] static QString timelineTitle();
    [[nodiscard]] static QString actTitle();
    [[nodiscard]] static QString diagnosticsTitle();
    [[nodiscard]] static QString diagnosticsSubtitle();

    // {text, textColor, fill, fillOpacity, pending, indicatorScale, opacity}
    Q_INVOKABLE [[nodiscard]] static QVariantMap chipLook(const QVariant& action, bool isPending);
    Q_INVOKABLE [[nodiscard]] static QVariantMap artifactButtonLook(const QVariant& action, bool isPending);
    Q_INVOKABLE [[nodiscard]] static bool isActionPending(const QVariant& pendingActions, const QVariant& action);
    // {confidenceLabel, showsTimeline, showsArtifactBoundary, diagnosticsLines, actsOnLine}; an absent
    // detail lays out as an empty one.
    Q_INVOKABLE [[nodiscard]] static QVariantMap layout(const QVariant& detail);
    Q_INVOKABLE [[nodiscard]] static bool diagnosticsExpandedAfter(bool wasExpanded, const QString& shownKey,
                                                                   const QString& newKey);
};

}  // namespace tembrix::app_ui
