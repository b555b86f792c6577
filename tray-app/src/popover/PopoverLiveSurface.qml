// The live triage surface: the incident card, the relief strip beside it when the plan says
// something the incident does not, then the supporting findings: two cards in the normal
// layout, one collapsed summary in the focused incident layout. It sends every click out.
import QtQuick
import Tembrix.Popover

Column {
    id: surface

    // IncidentSnapshot value and the popover's SnapshotTone word.
    property var incident: ({})
    property string tone: "allClear"
    // The view model's ShownReading word: the card says when what it shows is not watched now.
    property string reading: "current"
    // The snapshot's action feedback kind, "" when it carries none.
    property string feedbackKind: ""
    // The relief plan to show beside the incident, or undefined.
    property var relief
    property bool isFocusedIncidentLayout: false
    // FindingSnapshot values: every row after the lead, and the (at most two) shown as cards.
    property var allSupportingFindings: []
    property var visibleSupportingFindings: []
    property var highlightedKeys: []
    property var pendingActions: []
    // The card's program state: "ended", "starting" or "" while it runs.
    property string programState: ""
    // The pointer rests on the surface in its place: the card and the rows keep the most room
    // their texts took, so that their buttons stay under the pointer.
    property bool holdsRoom: false

    signal dispatchAction(var action)
    signal openDetail(string key)

    objectName: "liveSurface"
    spacing: 8

    // The card and the relief strip keep the most room they took: the rows below them stay.
    HeldRoom {
        id: cardRoom

        natural: card.implicitHeight
        holding: surface.holdsRoom
    }

    HeldRoom {
        id: reliefRoom

        natural: reliefStrip.implicitHeight
        holding: surface.holdsRoom
    }

    IncidentSummaryCard {
        id: card

        width: surface.width
        height: cardRoom.room
        incident: surface.incident
        tone: surface.tone
        reading: surface.reading
        feedbackKind: surface.feedbackKind
        programState: surface.programState
        holdsRoom: surface.holdsRoom
        pendingActions: surface.pendingActions
        onDispatchAction: action => surface.dispatchAction(action)
    }

    // The strip and the summary draw nothing for an empty plan or list; their places then take
    // no space either.
    Item {
        objectName: "reliefSlot"
        width: surface.width
        implicitHeight: reliefRoom.room
        visible: surface.relief !== undefined && surface.relief !== null

        ReliefPlanStrip {
            id: reliefStrip

            width: parent.width
            relief: surface.relief ?? ({})
            pendingActions: surface.pendingActions
            onDispatchAction: action => surface.dispatchAction(action)
        }
    }

    Item {
        objectName: "summarySlot"
        width: surface.width
        implicitHeight: summary.implicitHeight
        visible: surface.isFocusedIncidentLayout && surface.allSupportingFindings.length > 0

        SupportingFindingsSummary {
            id: summary

            width: parent.width
            findings: surface.isFocusedIncidentLayout ? surface.allSupportingFindings : []
            onOpenDetail: key => surface.openDetail(key)
        }
    }

    SupportingFindingsSection {
        width: surface.width
        visible: !surface.isFocusedIncidentLayout && surface.visibleSupportingFindings.length > 0
        rows: surface.isFocusedIncidentLayout ? [] : surface.visibleSupportingFindings
        highlightedKeys: surface.highlightedKeys
        pendingActions: surface.pendingActions
        holdsRoom: surface.holdsRoom
        onOpenDetail: key => surface.openDetail(key)
        onDispatchAction: action => surface.dispatchAction(action)
    }
}
