// The top of the popover's card (the system state header and the summary strip) and the
// incident card, for every fixture scenario.
#include "gallery.hpp"
#include "gallery_scenarios.hpp"

#include "app/qml_values.hpp"

namespace {

using tembrix::app_ui::PopoverSnapshot;
using tembrix::app_ui::to_qml;
using tembrix::gallery::scenario_variants;
using tembrix::gallery::word;

// Turns each scenario snapshot into the properties of three components, the header, the summary
// strip and the incident card. All three maps carry the snapshot's global tone through this one
// helper, so the parts of one scenario are coloured from the same value. The incident card has one
// more variant, in which its next action is pending. The unqualified to_string() is found through
// the namespace of the tone's own type, as no using declaration here names it.
QString tone(const PopoverSnapshot& snapshot) { return word(to_string(snapshot.global_tone)); }

// Takes the scenario variants first and appends the pending one, so that picture comes last.
std::vector<tembrix::gallery::GalleryVariant> incident_variants() {
    auto variants = scenario_variants([](const PopoverSnapshot& snapshot) {
        return QVariantMap{{QStringLiteral("incident"), to_qml(snapshot.incident)},
                           {QStringLiteral("tone"), tone(snapshot)}};
    });
    // The card's button once pressed, while the engine works on it.
    variants.push_back({QStringLiteral("suspect-pending"), [] {
                            // The suspect scenario must have a next action, as it is dereferenced
                            // below to make the pending list. Incident and tone are the same as in
                            // the plain suspect picture, leaving the pending state as the only
                            // difference.
                            const auto& snapshot = tembrix::app_ui::ScenarioLibrary::suspect();
                            return QVariantMap{{QStringLiteral("incident"), to_qml(snapshot.incident)},
                                               {QStringLiteral("tone"), tone(snapshot)},
                                               {QStringLiteral("pendingActions"),
                                                tembrix::gallery::pending(*snapshot.incident.next_action)}};
                        }});
    return variants;
}

}  // namespace

TEMBRIX_GALLERY_ENTRY(system_state_header,
                      {.name = QStringLiteral("SystemStateHeader"),
                       .module = QStringLiteral("Tembrix.Popover"),
                       .component = QStringLiteral("SystemStateHeader"),
                       .variants = scenario_variants([](const PopoverSnapshot& snapshot) {
                           return QVariantMap{{QStringLiteral("systemState"), to_qml(snapshot.system_state)},
                                              {QStringLiteral("tone"), tone(snapshot)}};
                       })});

TEMBRIX_GALLERY_ENTRY(summary_strip,
                      {.name = QStringLiteral("SummaryStrip"),
                       .module = QStringLiteral("Tembrix.Popover"),
                       .component = QStringLiteral("SummaryStrip"),
                       .variants = scenario_variants([](const PopoverSnapshot& snapshot) {
                           // The summary is plain text, so it goes through word() rather than
                           // to_qml().
                           return QVariantMap{{QStringLiteral("summaryText"), word(snapshot.summary_text)},
                                              {QStringLiteral("tone"), tone(snapshot)}};
                       })});

TEMBRIX_GALLERY_ENTRY(incident_summary_card, {.name = QStringLiteral("IncidentSummaryCard"),
                                              .module = QStringLiteral("Tembrix.Popover"),
                                              .component = QStringLiteral("IncidentSummaryCard"),
                                              .variants = incident_variants()});
