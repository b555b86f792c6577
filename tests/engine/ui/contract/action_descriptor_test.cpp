/*
 * Pins the fixed id, label and style words that UI actions carry in the contract. One test walks a
 * table of suggested actions through action_descriptor_for, and the other checks the lower-case
 * style words.
 */
#include "ui/contract/action_descriptor.hpp"

#include <gtest/gtest.h>

namespace tembrix::ui {
namespace {

TEST(ActionDescriptorFor, EverySuggestedActionHasOneIdLabelAndStyle) {
    struct Case {
        SuggestedAction action;
        const char* id;
        const char* label;
        ActionStyle style;
    };
    // The label is not always derived from the id: SelectDetail reads "Inspect" and
    // RequestForceQuit reads "Force Quit". A new action needs its own row, since nothing here
    // iterates over the enum.
    const Case cases[] = {
        {SuggestedAction::CaptureStrongerEvidence, "capture_stronger_evidence", "Capture stronger evidence",
         ActionStyle::Primary},
        {SuggestedAction::Recover, "recover", "Recover", ActionStyle::Primary},
        {SuggestedAction::Restart, "restart", "Restart", ActionStyle::Warning},
        {SuggestedAction::RequestForceQuit, "request_force_quit", "Force Quit", ActionStyle::Destructive},
        {SuggestedAction::SelectDetail, "select_detail", "Inspect", ActionStyle::Secondary},
        {SuggestedAction::Ignore, "ignore", "Ignore", ActionStyle::Secondary},
    };
    for (const Case& c : cases) {
        // The empty key must come back unchanged too, with the same id, label and style.
        for (const char* key : {"app:Safari", ""}) {
            const ActionDescriptor d = action_descriptor_for(c.action, key);
            EXPECT_EQ(d.id, c.id);
            EXPECT_EQ(d.label, c.label);
            EXPECT_EQ(d.style, c.style);
            EXPECT_EQ(d.target_key, key);
        }
    }
}

TEST(ActionStyleWord, JsonWords) {
    EXPECT_EQ(action_style_word(ActionStyle::Primary), "primary");
    EXPECT_EQ(action_style_word(ActionStyle::Warning), "warning");
    EXPECT_EQ(action_style_word(ActionStyle::Destructive), "destructive");
    EXPECT_EQ(action_style_word(ActionStyle::Secondary), "secondary");
}

}  // namespace
}  // namespace tembrix::ui
