// The five claim cards of the trust block; the files-written card opens the data directory.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix.Settings

ColumnLayout {
    id: claims

    // The snapshot's trustAccess block as a QML value.
    property var trust: ({})
    // Rebuilt from each snapshot; the cards themselves stay, so an opened evidence list stays open.
    readonly property var cards: TrustAccessRules.claims(claims.trust)

    signal openDataDirRequested

    spacing: 12

    Repeater {
        model: claims.cards.length

        delegate: TrustClaim {
            id: claimCard

            required property int index
            readonly property var card: claims.cards[claimCard.index]

            Layout.fillWidth: true
            title: claimCard.card.title
            claim: claimCard.card.claim
            verifyTitle: claimCard.card.verifyTitle
            verifyLines: claimCard.card.verifyLines
            actionTitle: claimCard.card.actionTitle
            hasAction: true
            onActionTriggered: claims.openDataDirRequested()
        }
    }
}
