/*
 * Picks the row the card describes and what to remember for the next call. The checks run in
 * order, and the first that favours the leader ends the hold and drops the stored time.
 */
#include "ui/snapshot/card_lead.hpp"

#include <algorithm>

namespace tembrix::ui {

CardLeadChoice choose_card_row(const app::CardLead& previous, std::span<const FindingSnapshot> rows,
                               const std::optional<std::string>& acted_on, std::int64_t now_ms) {
    if (rows.empty()) return {};
    const FindingSnapshot& top = rows.front();
    const CardLeadChoice follow_top{.row = 0, .next = {.key = top.key}};
    const auto& held_key = previous.key;
    if (!held_key || *held_key == top.key) return follow_top;
    // What a person acted on is theirs to see: an action on another program lets the card go.
    if (acted_on && *acted_on != *held_key) return follow_top;
    const auto held = std::ranges::find(rows, *held_key, &FindingSnapshot::key);
    if (held == rows.end()) return follow_top;
    if (top.verdict > held->verdict || top.severity > held->severity) return follow_top;
    // The clock starts when another program first leads: from 100,000 ms, the held row survives
    // until 130,000 ms, when the difference reaches the limit.
    const std::int64_t since = previous.kept_since_ms.value_or(now_ms);
    if (now_ms - since >= kCardLeadChangeAfterMs) return follow_top;
    return {.row = static_cast<std::size_t>(held - rows.begin()), .next = {.key = held_key, .kept_since_ms = since}};
}

}  // namespace tembrix::ui
