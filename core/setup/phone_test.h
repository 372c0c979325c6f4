#pragma once

#include <optional>
#include <string>

#include "core/setup/state.h"
#include "core/state/core.h"

/// The card by which a paired phone shows that it reaches this computer. No agent stands behind it.
namespace pelko::setup {

inline constexpr std::string_view phone_test_prefix = "pelko-phone-test";
inline constexpr auto phone_test_lifetime = 600s;

/// Puts a test card into the deck, unless the last one is still there, and gives its id.
std::string post_phone_test_card(Core& core);

/// The current test card, with the time of its answer once there was one.
PhoneTest phone_test_state(Core& core);

/// Whether the card is the current test card, noting the time when the answer is its button's.
/// Under the lock.
bool note_phone_test_answer(CoreState& state, const Card& card, const Answer& answer,
                            Timestamp now);

}  // namespace pelko::setup
