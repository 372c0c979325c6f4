#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records/reading.h"

/// Holding a reading against the message that it describes.
namespace pelko::readings {

/// The reading without the texts that name something the message does not, and without whatever
/// its effective interaction has no use for. Its own `interaction` stays as the helper gave it.
Reading fit_reading(Reading reading, std::string_view message);

/// The interaction that a card can really offer with what the reading holds.
Interaction effective_interaction(const Reading& reading, std::string_view message);

/// The replies beside a go-ahead: the decline, and then up to two others.
std::vector<std::string> confirm_replies(const Reading& reading);

/// Fills the list up to three with the replies that are not blank, and that repeat neither one of
/// its own nor the main button.
void add_other_replies(std::vector<std::string>& list, const std::vector<std::string>& replies,
                       std::string_view button_label, std::string_view button_text);

/// Whether the reading says that something waits on the user, but leaves no way to answer.
bool needs_without_answer(const Reading& reading, std::string_view message);

}  // namespace pelko::readings
