// The controls of a finding's detail: the timeline, the action chips, the suggested commands and
// the captured-evidence card. The fixtures suggest no commands, so a browser's three are built
// here the way the engine words them.
#include "gallery.hpp"
#include "gallery_scenarios.hpp"

#include "app/qml_values.hpp"

namespace {

using namespace tembrix::app_ui;
using tembrix::gallery::GalleryVariant;
using tembrix::gallery::scenarios;
using tembrix::gallery::word;

// Supplies the variants for four components of a finding's detail, each variant a name with a
// callable that builds the property map when it is called. Timelines are gathered from the
// scenario table, chips and the evidence card come from the one opened detail, and the commands
// come from a list kept in a function-local static. The callables hold an index, a snapshot getter
// or a reference to a lasting element, never a copy of the record, so their sources must stay
// unchanged between building the list and drawing. Pending looks repeat an existing record with an
// extra property or a filled pending list.
constexpr std::string_view chrome_key = "com.google.Chrome";

// Shared by the incident's and the detail's chronology, so both reach the component under the same
// "items" key and in the order of the vector.
QVariantMap timeline(const std::vector<IncidentTimelineItem>& items) {
    QVariantList list;
    for (const auto& item : items) list.push_back(to_qml(item));
    return {{QStringLiteral("items"), list}};
}

// The incident card's chronology and the opened detail's, for each scenario that has them.
std::vector<GalleryVariant> timeline_variants() {
    std::vector<GalleryVariant> variants;
    // A scenario adds no, one or two variants, since its two timelines are tested separately; the
    // suffix keeps the names apart when it has both.
    for (const auto& scenario : scenarios) {
        const auto& snapshot = scenario.snapshot();
        if (!snapshot.incident.timeline.empty()) {
            // Copies the getter, not the snapshot, and asks it again when the variant is drawn.
            variants.push_back({word(scenario.name) + QStringLiteral("-incident"),
                                [get = scenario.snapshot] { return timeline(get().incident.timeline); }});
        }
        // The detail is optional, so its presence is tested before its timeline is read. The
        // callable below dereferences it without a test and relies on the getter giving the same
        // scenario again.
        if (snapshot.selected_detail && !snapshot.selected_detail->timeline.empty()) {
            variants.push_back({word(scenario.name) + QStringLiteral("-detail"),
                                [get = scenario.snapshot] { return timeline(get().selected_detail->timeline); }});
        }
    }
    return variants;
}

// Returns a reference into the scenario, which holds only while detail_opened() hands out an
// object that outlives this call. The scenario must also have a selected detail.
const DetailSnapshot& opened_detail() { return *ScenarioLibrary::detail_opened().selected_detail; }

// Each action of the opened detail as a chip, and the first one again while it is pending.
std::vector<GalleryVariant> chip_variants() {
    std::vector<GalleryVariant> variants;
    const auto& actions = opened_detail().act_block.actions;
    for (std::size_t index = 0; index < actions.size(); ++index) {
        // The index is captured and the action looked up again on drawing; it stays in range
        // because both reads go to the same opened detail.
        variants.push_back({QStringLiteral("detail-opened-") + word(actions[index].id), [index] {
                                return QVariantMap{{QStringLiteral("action"), to_qml(opened_detail().act_block.actions[index])}};
                            }});
    }
    // front() requires at least one action in the opened detail. The picture differs from the
    // first chip's only by "isPending".
    variants.push_back({QStringLiteral("detail-opened-") + word(actions.front().id) + QStringLiteral("-pending"), [] {
                            return QVariantMap{{QStringLiteral("action"), to_qml(opened_detail().act_block.actions.front())},
                                               {QStringLiteral("isPending"), true}};
                        }});
    return variants;
}

// The index becomes part of the action's id, so 0 gives "copy_next_command_0"; two commands with
// the same index would share an id and a variant name.
NextCommandDescriptor next_command(std::size_t index, std::string command, std::string explanation) {
    return {std::move(command), std::move(explanation),
            ActionDescriptor{"copy_next_command_" + std::to_string(index), "Copy", ActionStyle::Secondary,
                             std::string(chrome_key)}};
}

// A browser's suggestions: two inspection tools, then a wrapped relaunch it cannot do in place.
const std::vector<NextCommandDescriptor>& browser_commands() {
    // Built on the first call and kept until the program ends. command_variants() stores
    // references to the elements, so this must not become a vector returned by value.
    static const std::vector<NextCommandDescriptor> commands{
        next_command(0, "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/4121/smaps_rollup",
                     "Shows the kernel's totals of resident, proportional, anonymous and swapped memory for the "
                     "process."),
        next_command(1, "pmap -x 4121", "Lists the process's memory mappings with their resident and dirty sizes."),
        next_command(2, "tembrix wrap -- '/Applications/Google Chrome.app/Contents/MacOS/Google Chrome' "
                        "'--profile-directory=Default' '--restore-last-session'",
                     "OS-managed apps cannot be attached in place; run this command yourself to start a wrapped copy."),
    };
    return commands;
}

std::vector<GalleryVariant> command_variants() {
    std::vector<GalleryVariant> variants;
    for (const auto& command : browser_commands()) {
        // Capturing by reference outlasts the loop because `command` is bound to an element of the
        // static list, not to a copy.
        variants.push_back({word(command.action.id), [&command] {
                                return QVariantMap{{QStringLiteral("nextCommand"), to_qml(command)}};
                            }});
    }
    // The name is written out and matches front(), the command built with index 0.
    variants.push_back({QStringLiteral("copy_next_command_0-pending"), [] {
                            return QVariantMap{{QStringLiteral("nextCommand"), to_qml(browser_commands().front())},
                                               {QStringLiteral("isPending"), true}};
                        }});
    return variants;
}

// Here "pendingActions" is present in every map, as an empty list when nothing is pending.
QVariantMap artifact(const ArtifactBoundaryBlock& block, QStringList pending = {}) {
    return {{QStringLiteral("artifactBoundary"), to_qml(block)},
            {QStringLiteral("pendingActions"), pending},
            // As wide as the detail's stack, which is the card's content width here.
            {QStringLiteral("maxWidth"), 388}};
}

std::vector<GalleryVariant> artifact_variants() {
    return {
        {QStringLiteral("detail-opened"), [] { return artifact(*opened_detail().artifact_boundary); }},
        {QStringLiteral("detail-opened-export-pending"),
         [] {
             // back() requires at least one action and takes the last as the pending one. The
             // variant's name says export, so the export action has to stay last for the name to
             // match the picture.
             const auto& block = *opened_detail().artifact_boundary;
             return artifact(block, tembrix::gallery::pending(block.actions.back()));
         }},
    };
}

}  // namespace

TEMBRIX_GALLERY_ENTRY(incident_timeline_list, {.name = QStringLiteral("IncidentTimelineList"),
                                               .module = QStringLiteral("Tembrix.Popover"),
                                               .component = QStringLiteral("IncidentTimelineList"),
                                               .variants = timeline_variants()});

// A chip sits in a row at its own width; this one is about as wide as the widest label.
TEMBRIX_GALLERY_ENTRY(detail_action_chip, {.name = QStringLiteral("DetailActionChip"),
                                           .module = QStringLiteral("Tembrix.Popover"),
                                           .component = QStringLiteral("DetailActionChip"),
                                           .variants = chip_variants(),
                                           .width = 96});

TEMBRIX_GALLERY_ENTRY(next_command_row, {.name = QStringLiteral("NextCommandRow"),
                                         .module = QStringLiteral("Tembrix.Popover"),
                                         .component = QStringLiteral("NextCommandRow"),
                                         .variants = command_variants()});

TEMBRIX_GALLERY_ENTRY(artifact_boundary_card, {.name = QStringLiteral("ArtifactBoundaryCard"),
                                               .module = QStringLiteral("Tembrix.Popover"),
                                               .component = QStringLiteral("ArtifactBoundaryCard"),
                                               .variants = artifact_variants()});
