#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "core/state/core.h"

namespace pelko::service {

struct OpenedCore {
    std::unique_ptr<Core> core;
    /// Replies that were on their way have become notices, and a crash must not make them twice.
    bool needs_saving = false;
};

/// The card of the data files that could neither be read nor copied aside, and are not saved.
inline constexpr std::string_view unsaved_files_title = "Pelko can't save its settings";
/// The cards of a state file that was set aside: one that could not be understood or read, one too
/// large to open, and what is no file in its place, which stays there and keeps the deck unsaved.
inline constexpr std::string_view unread_deck_title = "Pelko couldn't read your saved deck";
inline constexpr std::string_view oversized_deck_title = "Your saved deck is too large to open";
inline constexpr std::string_view unreadable_deck_title = "Your saved deck isn't a file";

/// What a start that was asked to stop gives, once all that it did is let go of in order.
inline constexpr std::string_view start_stopped_text = "Pelko was asked to stop as it started.";
/// Fails with that text where a stop was asked.
Result<void> unless_stop_asked(const StopAsked& stop_asked);

/// A core with all that the data folder holds. A file that cannot be read is copied aside and
/// stops nothing. The core does not listen or look at the agents yet, and nothing was written.
/// Where a stop is asked, it ends after the file at hand with `start_stopped_text`.
Result<OpenedCore> open_core(CoreConfig config, const StopAsked& stop_asked = {});

}  // namespace pelko::service
