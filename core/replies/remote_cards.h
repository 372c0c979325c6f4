#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/core.h"

/// What other devices may do with the cards that this computer shows them.
namespace pelko::replies {

enum class RemoteAnswerStatus {
    Applied,
    NotFound,
    /// The card is no longer the one that the sender saw.
    CardChanged,
    /// The answer does not fit the card.
    Invalid,
    /// The answer is an allow wider than any that the card offers.
    NotOffered,
    /// The answer carries a note, and the card offers none.
    StrayNote,
    /// The answer's button sends nothing of its note.
    NoteNotSent,
    /// The note comes with an allow, for which the agent's answer has no room.
    AllowTakesNoNote,
};

/// As `core_answer`, also for a card that was put off. `revision` is the card's fingerprint as the
/// sender saw it.
RemoteAnswerStatus core_remote_answer(Core& core, Answer answer,
                                      const std::optional<std::string>& revision);

/// The address, if a plain finished notice in the deck links to it and it is not a local server's.
std::optional<std::string> core_remote_card_link(Core& core, std::string_view card_id,
                                                 std::string_view url);

/// What a file is like now. It concerns the references with its id, and those with its path tag.
struct FileUpdate {
    struct Media {
        std::optional<std::uint32_t> width;
        std::optional<std::uint32_t> height;
        std::optional<std::uint32_t> duration_sec;
        std::optional<std::uint32_t> pages;
    };

    /// May be empty.
    std::string file_id;
    std::optional<std::string> path_tag;
    std::string version;
    std::uint64_t size = 0;
    std::optional<Media> media;
};

/// Brings the cards' references to the file up to date.
void core_remote_card_update(Core& core, const FileUpdate& update);

/// A number that changes whenever another device's copy of the chat list may be stale.
std::uint32_t core_archive_revision(Core& core);

}  // namespace pelko::replies
