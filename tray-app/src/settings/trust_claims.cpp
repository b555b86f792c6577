/*
 * Builds the trust access panel's cards from the engine's trust block. TrustAccessRules::claims
 * decodes the QML value into a TrustAccessSnapshot, passes it to trust_claims for the cards, and
 * flattens those into maps that QML can read. The card rules sit in free functions that the
 * class's static methods forward to, so they work without a QML engine. Nothing is kept between
 * calls.
 */
#include "trust_claims.hpp"

#include "app/qml_values.hpp"
#include "backend/protocol.hpp"

#include <QVariantMap>

namespace tembrix::app_ui {

namespace {

constexpr auto heading_text = "What Tembrix accesses";
constexpr auto subtitle_text = "Concrete local-first claims from the running backend.";
constexpr auto process_evidence_line =
    "Open the system monitor (or top) and compare Tembrix rows against same-user processes; Tembrix does not "
    "require root.";
constexpr auto open_data_dir_title = "Open Data Dir";

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QStringList texts(const std::vector<std::string>& values) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(values.size()));
    for (const auto& value : values) list.push_back(text(value));
    return list;
}

}  // namespace

// The list order is the card order. Just the files-written card carries an action title, so
// shows_claim_action answers false for the other four whatever has_action says. does_not_do is
// used twice: {"A.", "B."} gives the claim "A. B." and two evidence lines.
std::vector<TrustClaim> trust_claims(const TrustAccessSnapshot& trust) {
    return {
        TrustClaim{QStringLiteral("Processes sampled"), text(trust.process_scope), QStringLiteral("Verify this"),
                   {QString::fromUtf8(process_evidence_line)}, {}},
        TrustClaim{QStringLiteral("Files read"), text(trust.file_read_scope),
                   QStringLiteral("Files from the latest sampling pass"), texts(trust.files_read_last_pass), {}},
        TrustClaim{QStringLiteral("Files written"), text(trust.file_write_scope),
                   QStringLiteral("Local write locations"),
                   {text(trust.data_dir), text(trust.config_path), text(trust.artifacts_dir), text(trust.logs_dir)},
                   QString::fromLatin1(open_data_dir_title)},
        TrustClaim{QStringLiteral("Network calls"), text(trust.network_scope), QStringLiteral("Recent network calls"),
                   texts(trust.recent_network_calls), {}},
        TrustClaim{QStringLiteral("What Tembrix does not do"), texts(trust.does_not_do).join(u' '),
                   QStringLiteral("Negative commitments"), texts(trust.does_not_do), {}},
    };
}

QString evidence_line(const QString& entry) {
    return QStringLiteral("\u2022 ") + entry;
}

bool shows_claim_action(const QString& action_title, bool has_action) {
    return !action_title.isEmpty() && has_action;
}

TrustAccessRules::TrustAccessRules(QObject* parent) : QObject(parent) {}

QString TrustAccessRules::heading() {
    return QString::fromLatin1(heading_text);
}

QString TrustAccessRules::subtitle() {
    return QString::fromLatin1(subtitle_text);
}

// Takes the command's name from the protocol's own to_string, so the QML side need not spell it a
// second time.
QString TrustAccessRules::open_data_folder_command() {
    return QString::fromUtf8(to_string(ShellCommand::OpenDataFolder));
}

QVariantList TrustAccessRules::claims(const QVariant& trust) {
    TrustAccessSnapshot block{};
    try {
        block = from_qml(trust, read_trust_access);
    } catch (const DecodeFailure&) {
        // Decoding can fail on a malformed value; the cards are then built from a default block,
        // so the view still gets five entries. Other exception types pass through to the caller.
        block = TrustAccessSnapshot{};
    }
    QVariantList values;
    for (const auto& claim : trust_claims(block)) {
        // These keys are a contract with the QML side, which looks them up by name at run time; a
        // renamed key compiles here and reads as undefined there.
        values.push_back(QVariantMap{
            {QStringLiteral("title"), claim.title},
            {QStringLiteral("claim"), claim.claim},
            {QStringLiteral("verifyTitle"), claim.verify_title},
            {QStringLiteral("verifyLines"), claim.verify_lines},
            {QStringLiteral("actionTitle"), claim.action_title},
        });
    }
    return values;
}

QString TrustAccessRules::evidenceLine(const QString& entry) {
    return evidence_line(entry);
}

bool TrustAccessRules::showsAction(const QString& action_title, bool has_action) {
    return shows_claim_action(action_title, has_action);
}

}  // namespace tembrix::app_ui
