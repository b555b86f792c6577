// Which program the incident card stands for. The engine's order puts the program with the
// highest score first, and programs of like scores take turns there from one reading to the
// next; a card (and the button under the pointer) that followed every turn would stand for
// another program every few seconds. So the card stays on its program until another one leads
// by a clear margin, or has led for a while, and it describes that program from the same
// reading as everything else: its figures are never older than the snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/service_state.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

// How long another program may lead the engine's order without a clear margin before the card
// turns to it.
inline constexpr std::int64_t kCardLeadChangeAfterMs = 30'000;

struct CardLeadChoice {
    std::size_t row = 0;   // the row of `rows` the card describes
    app::CardLead next;    // what to remember for the next snapshot
};

// The card keeps the program it stood for (`previous`) while that program is still among the
// rows, the engine's first row has no worse verdict or severity than it (no clear margin), the
// person's latest action (`acted_on`, its group) was not on another program, and another program
// has led for less than kCardLeadChangeAfterMs. Otherwise it stands for the first row.
[[nodiscard]] CardLeadChoice choose_card_row(const app::CardLead& previous, std::span<const FindingSnapshot> rows,
                                             const std::optional<std::string>& acted_on, std::int64_t now_ms);

}  // namespace tembrix::ui
