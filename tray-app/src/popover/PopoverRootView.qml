// The whole popover: one card with the system state, the summary, the verdict tooltip, one
// surface (live triage, a finding's detail or the advanced history), the recent findings, the
// feedback banner and the footer, with the destructive confirmation layered over the card's part
// in view. It is the only view that talks to the view model: children get plain values and their
// signals end here. Its width comes from the host; its height follows the content, and the content
// scrolls when the host gives it less. While the pointer is over it, engine updates (the answers
// to a person's actions included) are shown in the layout on screen until the pointer leaves, and
// banners that come float over the top while banners that go leave their room, so that no control
// moves under the pointer and no click lands on another program's control. For the same reason
// every section keeps the most room it took while the pointer rests (a summary that loses a line,
// a detail whose program ended, the live list after Back), and the verdict tooltip that comes
// waits for the pointer to leave.
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.App
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    required property PopoverViewModel viewModel

    // Every change the sections follow passes through sync(). The snapshot and the summary are
    // the ones the hold shows: while the pointer is over the popover, updates are shown in the
    // layout on screen and the new layout waits for it to leave (see SnapshotHold).
    readonly property var snapshot: hold.shown.snapshot ?? root.viewModel.snapshot
    readonly property string summaryText: hold.shown.summary ?? root.viewModel.activeSummaryText
    readonly property string surface: root.viewModel.surface
    readonly property var activeVerdictTooltip: root.viewModel.activeVerdictTooltip
    readonly property var visibleActionFeedback: root.viewModel.visibleActionFeedback
    readonly property var visibleActionNote: root.viewModel.visibleActionNote
    // What became of the programs whose controls may still be held on screen.
    readonly property var programStates: root.viewModel.programStates
    readonly property string tone: root.snapshot.globalTone ?? "allClear"
    // What the snapshot shown is of: the engine's reading now, or one from before its late reply
    // or its stop; while no engine watches, the header and the strip draw no tone.
    readonly property string reading: root.viewModel.shownReading
    readonly property string shownTone: HeaderLogic.shownTone(root.tone, root.reading)
    readonly property bool isFocusedIncidentLayout: PopoverRootLogic.isFocusedIncidentLayout(root.snapshot.incident)
    readonly property var pendingActions: root.viewModel.pendingActions
    readonly property var engineStatus: root.viewModel.engineStatus
    // A hidden popover has no pointer over it, whatever the window system said last.
    readonly property bool pointerResting: pointer.inside && root.Window.visibility !== Window.Hidden
    // The feedback banner can be read: the popover is open and the banner lies wholly in view
    // (floating over the top, or in its place within the part of the content on screen).
    readonly property bool feedbackOnScreen: {
        if (!root.visible || root.Window.visibility === Window.Hidden)
            return false;
        if (feedbackRoom.overlaid)
            return true;
        if (!feedbackRoom.inFlow)
            return false;
        const top = layered.y + cardColumn.y + feedbackSlot.y - scroller.contentY;
        const height = Math.min(feedbackSlot.contentHeight, scroller.height);
        return top >= -0.5 && top + height <= scroller.height + 0.5;
    }

    // The part of the popover on the screen, from its top: a window the window manager placed
    // partly past the screen's edge, or one taller than the screen, shows only that part.
    readonly property real onScreenTop: {
        const window = root.Window.window;
        if (window === null || root.Screen.height <= 0)
            return 0;
        return Math.max(0, Math.min(root.height, root.Screen.virtualY - window.y - root.y));
    }
    readonly property real onScreenBottom: {
        const window = root.Window.window;
        if (window === null || root.Screen.height <= 0)
            return root.height;
        return Math.max(0, Math.min(root.height, root.Screen.virtualY + root.Screen.height - window.y - root.y));
    }
    // Where a question's scrim lies: the part of the card in view.
    readonly property real questionTop: Math.max(layered.y - scroller.contentY, 0)
    readonly property real questionBottom: Math.min(layered.y + layered.height - scroller.contentY, scroller.height)

    // What shows, settled once per change of the view model (see sync()); the flags change only
    // after the motion of the change is known, so each transition runs with the right token.
    property string shownSurface: "live"
    property bool tooltipShown: false
    property bool recentFindingsShown: false
    property bool feedbackShown: false
    property bool confirmationShown: false
    // The token for the card's part of the latest change, and the view model's own for the
    // overlay, which sits outside the card.
    property string cardMotion: ""
    property string overlayMotion: ""

    // Animation bookkeeping: the row keys and tone the card last showed, and the last value of
    // each section that leaves with a transition, so that it leaves showing what it showed.
    property var previousRowKeys: []
    property string previousTone: ""
    property var heldTooltip: ({})
    property var heldFeedback: ({})
    property var heldNote: ({})
    property var heldEngineStatus: ({})
    property var heldConfirmation: ({})
    property var heldDetail: ({})
    property var heldRecentFindings: []

    // The shell raises the app and opens its Settings window; the command never reaches the engine.
    signal openSettingsRequested

    function present(value: var): bool {
        return value !== undefined && value !== null;
    }

    // `animated` is false only for the first draw, which shows the state as it is.
    function sync(animated: bool) {
        const snapshot = root.snapshot;
        const keys = PopoverRootLogic.rowKeys(snapshot.rows);
        const tone = snapshot.globalTone ?? "allClear";
        root.cardMotion = animated ? PopoverRootLogic.cardMotion(root.previousRowKeys, keys, root.previousTone, tone,
                                                                 root.viewModel.motion) : "";
        root.overlayMotion = animated ? root.viewModel.motion : "";
        root.previousRowKeys = keys;
        root.previousTone = tone;

        const tooltip = root.activeVerdictTooltip;
        const feedback = root.visibleActionFeedback;
        const surface = PopoverRootLogic.surfaceShown(root.surface, snapshot.selectedDetail);
        const recent = snapshot.recentFindings ?? [];
        if (root.present(tooltip))
            root.heldTooltip = tooltip;
        if (root.present(feedback))
            root.heldFeedback = feedback;
        if (root.present(snapshot.destructiveConfirmation))
            root.heldConfirmation = snapshot.destructiveConfirmation;
        if (root.present(snapshot.selectedDetail))
            root.heldDetail = snapshot.selectedDetail;
        if (recent.length > 0)
            root.heldRecentFindings = recent;

        root.shownSurface = surface;
        root.tooltipShown = root.present(tooltip) && surface !== "advanced";
        root.recentFindingsShown = surface !== "advanced" && !PopoverRootLogic.isFocusedIncidentLayout(snapshot.incident)
                && recent.length > 0;
        root.feedbackShown = root.present(feedback);
        root.confirmationShown = root.present(snapshot.destructiveConfirmation);
    }

    // Every request a person makes goes out through one of these. An action's answer is shown in
    // the layout on screen while the pointer rests (the hold keeps the controls of the programs
    // it showed under the pointer); a request to see something else is answered whole.
    function request(send: var) {
        hold.userActed();
        send();
    }

    function requestToSee(send: var) {
        hold.userAskedToSee();
        send();
    }

    function dispatch(action: var) {
        hold.userActed(action?.id ?? "");
        root.viewModel.dispatch(action);
    }

    // The window closed, in whatever way: a question answers only what the person saw when it was
    // asked, so it is taken back, as Escape on a detail takes back the detail's.
    function popoverHidden() {
        root.viewModel.cancelQuestion();
    }

    function handleCommand(command: string) {
        hold.userActed();
        if (PopoverRootLogic.commandRoute(command) === "settings")
            root.openSettingsRequested();
        else
            root.viewModel.sendCommand(command);
    }

    objectName: "popoverRoot"
    implicitWidth: 448
    implicitHeight: layered.height + 28
    Component.onCompleted: {
        if (root.present(root.engineStatus))
            root.heldEngineStatus = root.engineStatus;
        root.viewModel.feedbackOnScreen = root.feedbackOnScreen;
        root.viewModel.pointerResting = root.pointerResting;
        root.sync(false);
    }
    onFeedbackOnScreenChanged: root.viewModel.feedbackOnScreen = root.feedbackOnScreen
    // A program that ended keeps its controls off while the pointer rests, even when a new copy
    // shows under its key: the controls held on screen are still the ended one's.
    onPointerRestingChanged: root.viewModel.pointerResting = root.pointerResting
    onSnapshotChanged: root.sync(true)
    onSurfaceChanged: root.sync(true)
    onActiveVerdictTooltipChanged: root.sync(true)
    onVisibleActionFeedbackChanged: root.sync(true)
    onVisibleActionNoteChanged: {
        if (root.present(root.visibleActionNote))
            root.heldNote = root.visibleActionNote;
    }
    onEngineStatusChanged: {
        if (root.present(root.engineStatus))
            root.heldEngineStatus = root.engineStatus;
    }

    PointerPresence {
        id: pointer

        item: root
    }

    SnapshotHold {
        id: hold

        incoming: ({
                snapshot: root.viewModel.snapshot,
                summary: root.viewModel.activeSummaryText
            })
        answerSerial: root.viewModel.answerSerial
        pointerInside: root.pointerResting
    }

    BannerRoom {
        id: engineRoom

        wanted: root.present(root.engineStatus)
        pointerInside: root.pointerResting
    }

    BannerRoom {
        id: noteRoom

        wanted: root.present(root.visibleActionNote)
        pointerInside: root.pointerResting
    }

    // The verdict tooltip stands above the surface: one that came while the pointer rests would
    // push every control below it down, so it waits until the pointer leaves (it stays until
    // dismissed); one dismissed leaves its room.
    BannerRoom {
        id: tooltipRoom

        wanted: root.tooltipShown
        pointerInside: root.pointerResting
    }

    HeldRoom {
        id: tooltipHeightRoom

        natural: verdictTooltip.implicitHeight
        holding: root.pointerResting
    }

    HeldRoom {
        id: headerRoom

        natural: stateHeader.implicitHeight
        holding: root.pointerResting
    }

    HeldRoom {
        id: summaryRoom

        natural: summaryStrip.implicitHeight
        holding: root.pointerResting
    }

    HeldRoom {
        id: surfaceRoom

        natural: {
            const slots = [advancedSlot, detailSlot, liveSlot];
            let weighted = 0;
            let total = 0;
            for (const slot of slots) {
                weighted += slot.contentHeight * slot.shownFraction;
                total += slot.shownFraction;
            }
            return total > 0 ? weighted / total : 0;
        }
        holding: root.pointerResting
    }

    HeldRoom {
        id: footerRoom

        natural: footerTelemetry.implicitHeight
        holding: root.pointerResting
    }

    BannerRoom {
        id: feedbackRoom

        wanted: root.feedbackShown
        pointerInside: root.pointerResting
    }

    Shortcut {
        sequence: "Escape"
        enabled: root.shownSurface === "detail"
        onActivated: root.requestToSee(() => root.viewModel.closeDetail())
    }

    Rectangle {
        objectName: "popoverBackground"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop {
                position: 0
                color: ViewStyle.faded(TembrixPalette.shell, 0.82)
            }
            GradientStop {
                position: 1
                color: ViewStyle.faded(TembrixPalette.inset, 0.24)
            }
        }
    }

    Flickable {
        id: scroller

        objectName: "popoverScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.implicitHeight
        // Nothing under a question moves: it stands over the part of the card in view.
        interactive: scroller.contentHeight > scroller.height && !confirmationSlot.visible
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Shown only when the content is taller than the host: it tells that more lies below,
        // and can be dragged where a wheel is missing.
        ScrollBar.vertical: ScrollBar {
            objectName: "popoverScrollBar"
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            interactive: !confirmationSlot.visible
        }

        // The card.
        Item {
            id: layered

            x: 14
            y: 14
            width: scroller.width - 28
            height: cardColumn.height + 32

            PopoverCardShadow {
                anchors.fill: parent
                radius: 22
            }

            Rectangle {
                objectName: "popoverCard"
                anchors.fill: parent
                radius: 22
                color: TembrixPalette.shell
                border.width: 1
                border.color: TembrixPalette.shellStroke
            }

            Column {
                id: cardColumn

                x: 16
                y: 16
                width: layered.width - 32
                spacing: 11

                SystemStateHeader {
                    id: stateHeader

                    width: cardColumn.width
                    height: headerRoom.room
                    systemState: root.snapshot.systemState
                    tone: root.shownTone
                    reading: root.reading
                }

                // What is shown below the header is the last snapshot of an engine that stopped.
                // Gone while the pointer rests, it leaves its room empty until the pointer leaves.
                EngineStatusBanner {
                    width: cardColumn.width
                    visible: engineRoom.inFlow || engineRoom.keepsRoom
                    opacity: engineRoom.inFlow ? 1 : 0
                    enabled: engineRoom.inFlow
                    status: root.heldEngineStatus
                    onRetry: root.request(() => root.viewModel.retryEngine())
                }

                SummaryStrip {
                    id: summaryStrip

                    width: cardColumn.width
                    height: summaryRoom.room
                    visible: !root.isFocusedIncidentLayout
                    summaryText: root.summaryText
                    tone: root.shownTone
                }

                PopoverTransitionSlot {
                    objectName: "tooltipSlot"
                    width: cardColumn.width
                    shown: tooltipRoom.inFlow || tooltipRoom.keepsRoom
                    transition: "topEdge"
                    motion: root.cardMotion

                    VerdictOnboardingTooltip {
                        id: verdictTooltip

                        width: parent.width
                        height: tooltipHeightRoom.room
                        opacity: tooltipRoom.inFlow ? 1 : 0
                        enabled: tooltipRoom.inFlow
                        tooltip: root.heldTooltip
                        onDismiss: root.request(() => root.viewModel.dismissActiveVerdictTooltip())
                    }
                }

                // The three surfaces share one place; its height moves between theirs as they
                // come and go.
                Item {
                    id: surfaceArea

                    objectName: "surfaceArea"
                    width: cardColumn.width
                    height: surfaceRoom.room

                    PopoverTransitionSlot {
                        id: advancedSlot

                        objectName: "advancedSlot"
                        width: surfaceArea.width
                        shown: root.shownSurface === "advanced"
                        transition: "pushedSurface"
                        motion: root.cardMotion

                        AdvancedHistoryView {
                            objectName: "advancedHistoryView"
                            width: parent.width
                            advancedHistory: root.viewModel.advancedHistory
                            isLoading: root.viewModel.isAdvancedHistoryLoading
                            errorText: root.viewModel.advancedHistoryError
                            onBack: root.request(() => root.viewModel.loadAdvancedHistory(""))
                            onSelectOffender: key => root.request(() => root.viewModel.loadAdvancedHistory(key))
                        }
                    }

                    PopoverTransitionSlot {
                        id: detailSlot

                        objectName: "detailSlot"
                        width: surfaceArea.width
                        shown: root.shownSurface === "detail"
                        transition: "pushedSurface"
                        motion: root.cardMotion

                        DetailView {
                            width: parent.width
                            // Once in its place: while it slides in, it lays out whole.
                            holdsRoom: root.pointerResting && detailSlot.shown && detailSlot.progress >= 1
                            detail: root.heldDetail
                            programState: PopoverRootLogic.programState(root.programStates, root.heldDetail.key ?? "")
                            pendingActions: root.pendingActions
                            onBack: root.requestToSee(() => root.viewModel.closeDetail())
                            onDispatchAction: action => root.dispatch(action)
                        }
                    }

                    PopoverTransitionSlot {
                        id: liveSlot

                        objectName: "liveSlot"
                        width: surfaceArea.width
                        shown: root.shownSurface === "live"
                        transition: "liveSurface"
                        motion: root.cardMotion

                        PopoverLiveSurface {
                            width: parent.width
                            holdsRoom: root.pointerResting && liveSlot.shown && liveSlot.progress >= 1
                            incident: root.snapshot.incident
                            programState: PopoverRootLogic.programState(root.programStates,
                                                                        root.snapshot.incident?.key ?? "")
                            tone: root.tone
                            reading: root.reading
                            feedbackKind: root.snapshot.actionFeedback?.kind ?? ""
                            relief: PopoverRootLogic.sideReliefPlan(root.snapshot.relief, root.snapshot.incident,
                                                                    root.reading)
                            isFocusedIncidentLayout: root.isFocusedIncidentLayout
                            allSupportingFindings: PopoverRootLogic.allSupportingFindings(root.snapshot.rows,
                                                                                          root.snapshot.incident)
                            visibleSupportingFindings: PopoverRootLogic.visibleSupportingFindings(root.snapshot.rows,
                                                                                                  root.snapshot.incident)
                            highlightedKeys: root.viewModel.highlightedCriticalKeys
                            pendingActions: root.pendingActions
                            onDispatchAction: action => root.dispatch(action)
                            onOpenDetail: key => root.requestToSee(() => root.viewModel.selectDetail(key))
                        }
                    }
                }

                PopoverTransitionSlot {
                    objectName: "recentFindingsSlot"
                    width: cardColumn.width
                    shown: root.recentFindingsShown
                    transition: "recentFindings"
                    motion: root.cardMotion

                    RecentFindingsSection {
                        width: parent.width
                        recentFindings: root.heldRecentFindings
                    }
                }

                PopoverTransitionSlot {
                    id: feedbackSlot

                    objectName: "feedbackSlot"
                    width: cardColumn.width
                    shown: feedbackRoom.inFlow || feedbackRoom.keepsRoom
                    transition: "bottomEdge"
                    motion: root.cardMotion

                    ActionFeedbackBanner {
                        width: parent.width
                        feedback: root.heldFeedback
                        opacity: feedbackRoom.inFlow ? 1 : 0
                        enabled: feedbackRoom.inFlow
                        onDismissed: root.request(() => root.viewModel.dismissActionFeedback())
                    }
                }

                // The note that a click did nothing: a banner of its own, beside the action's.
                PopoverTransitionSlot {
                    objectName: "noteSlot"
                    width: cardColumn.width
                    shown: noteRoom.inFlow || noteRoom.keepsRoom
                    transition: "bottomEdge"
                    motion: root.cardMotion

                    ActionFeedbackBanner {
                        objectName: "actionNoteBanner"
                        width: parent.width
                        feedback: root.heldNote
                        opacity: noteRoom.inFlow ? 1 : 0
                        enabled: noteRoom.inFlow
                        onDismissed: root.request(() => root.viewModel.dismissActionNote())
                    }
                }

                FooterTelemetry {
                    id: footerTelemetry

                    width: cardColumn.width
                    height: footerRoom.room
                    holdsRoom: root.pointerResting
                    telemetry: root.snapshot.footerTelemetry
                    isShowingAdvancedHistory: root.surface === "advanced"
                    isFocusedIncidentLayout: root.isFocusedIncidentLayout
                    pendingCommands: root.viewModel.pendingCommands
                    onToggleAdvancedHistory: root.request(() => root.viewModel.toggleAdvancedHistory())
                    onCommand: command => root.handleCommand(command)
                }
            }
        }
    }

    // Banners that arrived while the pointer rested: over the top of the popover (the header
    // holds no control), on the card's own colour so that what lies under them does not show
    // through, and taking no room until the pointer leaves.
    Column {
        objectName: "floatingBanners"
        x: 14 + 16
        y: 14 + 16
        z: 1
        width: root.width - 2 * (14 + 16)
        spacing: 8

        Rectangle {
            width: parent.width
            height: floatingEngine.height
            visible: engineRoom.overlaid
            radius: 15
            color: TembrixPalette.shell

            EngineStatusBanner {
                id: floatingEngine

                objectName: "engineStatusBannerFloating"
                width: parent.width
                status: root.heldEngineStatus
                onRetry: root.request(() => root.viewModel.retryEngine())
            }
        }

        Rectangle {
            width: parent.width
            height: floatingFeedback.height
            visible: feedbackRoom.overlaid
            radius: 15
            color: TembrixPalette.shell

            ActionFeedbackBanner {
                id: floatingFeedback

                objectName: "actionFeedbackBannerFloating"
                width: parent.width
                feedback: root.heldFeedback
                onDismissed: root.request(() => root.viewModel.dismissActionFeedback())
            }
        }

        Rectangle {
            width: parent.width
            height: floatingNote.height
            visible: noteRoom.overlaid
            radius: 15
            color: TembrixPalette.shell

            ActionFeedbackBanner {
                id: floatingNote

                objectName: "actionNoteBannerFloating"
                width: parent.width
                feedback: root.heldNote
                onDismissed: root.request(() => root.viewModel.dismissActionNote())
            }
        }
    }

    // A question stands over the part of the card in view, its card within the part on the screen,
    // not over the whole card: centred on a card taller than the window, it would stand where the
    // content is scrolled out of view, its buttons below the screen's edge. Over the floating
    // banners too, so that none hides its buttons.
    PopoverTransitionSlot {
        id: confirmationSlot

        objectName: "confirmationSlot"
        x: layered.x
        y: root.questionTop
        z: 2
        width: layered.width
        height: Math.max(0, root.questionBottom - root.questionTop)
        shown: root.confirmationShown
        transition: "overlay"
        motion: root.overlayMotion

        ConfirmationOverlay {
            width: confirmationSlot.width
            height: confirmationSlot.height
            settled: confirmationSlot.settledIn
            stageTop: root.onScreenTop - confirmationSlot.y
            stageBottom: root.onScreenBottom - confirmationSlot.y
            confirmation: root.heldConfirmation
            onDispatchAction: action => root.dispatch(action)
        }
    }
}
