// The open detail as the snapshot carries it: the view model's detail cards laid out in the
// verdict, why, act, timeline, diagnostics and artifact blocks, and the force-quit confirmation
// that the detail may be waiting on.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "actions/program_top.hpp"
#include "app/monitor_state.hpp"
#include "store/artifact_metadata.hpp"
#include "ui/contract/snapshot.hpp"
#include "ui/view_model/detail_cards.hpp"

namespace tembrix::ui {

// Nothing without detail cards. The timeline joins the cards' key with the live group, its
// newest recorded action, its running wrapped session and its newest artifact.
[[nodiscard]] std::optional<DetailSnapshot> build_selected_detail(const std::optional<DetailCards>& cards,
                                                                  const app::MonitorState& state,
                                                                  std::span<const ArtifactMetadata> artifacts);

// Present only while a force quit of the open detail, or a wrap & capture (whose key is
// `pending_wrap_capture_key`), waits for the user's confirmation. A wrap & capture asked from the
// incident card has no detail open: its program is named from the group in `state`. A question
// stands over the program it was asked about or not at all: a wrap & capture whose program is
// neither the open detail's nor the card's (`card_key`) any more is not shown, lest its buttons
// stand over another program's controls.
[[nodiscard]] std::optional<DestructiveConfirmationSnapshot> build_destructive_confirmation(
    const std::optional<DetailCards>& cards, const std::optional<std::string>& pending_wrap_capture_key = std::nullopt,
    const app::MonitorState* state = nullptr, const std::optional<std::string>& card_key = std::nullopt);

// The messages of the two questions. Once what the action would end and leave running is known
// (`scope`, read from the group's processes as they run now), a force quit's names the instances
// it ends and a Wrap & capture's the one it ends, and both name what keeps running; where the
// scope tells nothing more than the program's name, or is not known, the plain question.
[[nodiscard]] std::string wrap_capture_message(std::string_view name,
                                               const std::optional<actions::ScopeText>& scope = std::nullopt);
[[nodiscard]] std::string force_quit_message(std::string_view title,
                                             const std::optional<actions::ScopeText>& scope = std::nullopt);

}  // namespace tembrix::ui
