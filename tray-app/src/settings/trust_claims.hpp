// The trust access panel's five claim cards: what Tembrix samples, reads, writes, sends and never
// does, each with the evidence the user can check. The claims and evidence come from the
// engine's trust block; the panel adds only the card titles, the evidence headings and the one
// fixed line on processes.
#pragma once

#include "models/system_blocks.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tembrix::app_ui {

struct TrustClaim {
    QString title;
    QString claim;
    QString verify_title;
    QStringList verify_lines;
    // Empty for a card without a button.
    QString action_title;
};

[[nodiscard]] std::vector<TrustClaim> trust_claims(const TrustAccessSnapshot& trust);
// One line of evidence: a bullet, a space and the entry.
[[nodiscard]] QString evidence_line(const QString& entry);
// A card shows its button only with both a title and an action to run.
[[nodiscard]] bool shows_claim_action(const QString& action_title, bool has_action);

class TrustAccessRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString openDataFolderCommand READ open_data_folder_command CONSTANT)

public:
    explicit TrustAccessRules(QObject* parent = nullptr);

    [[nodiscard]] static QString heading();
    [[nodiscard]] static QString subtitle();
    [[nodiscard]] static QString open_data_folder_command();

    // The cards for a trust block as the snapshot values give it: maps with title, claim,
    // verifyTitle, verifyLines and actionTitle. A block that does not read shows the cards
    // with empty claims rather than texts that are not the engine's.
    Q_INVOKABLE static QVariantList claims(const QVariant& trust);
    Q_INVOKABLE static QString evidenceLine(const QString& entry);
    Q_INVOKABLE static bool showsAction(const QString& action_title, bool has_action);
};

}  // namespace tembrix::app_ui
