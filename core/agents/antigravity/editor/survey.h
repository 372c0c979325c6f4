#pragma once

#include "core/agent_files/antigravity/transcript.h"
#include "core/agents/antigravity/editor/tracking.h"

/// The reading half of a sweep. It holds the core lock only to copy a few ids, however many
/// conversations there are.
namespace pelko::antigravity {

/// All that was read of a conversation which the core follows.
struct Observation {
    antigravity_files::Conversation conversation;
    AgyTracker tracker;
    /// For a chat that has no record, or whose project must be worked out again.
    std::optional<SessionRecord> record;
    /// Of a running conversation. Unset when it was not read, or could not be.
    std::optional<std::optional<antigravity_files::PendingStep>> waiting_step;
    /// Of a turn that has just settled.
    std::optional<antigravity_files::TurnOutcome> outcome;
};

struct Survey {
    Timestamp time;
    std::vector<Observation> observations;
    /// Something changed among the other conversations, which only the chat list shows.
    bool history_changed = false;
    /// Pelko's plug-in is in the editor.
    bool plugin_installed = false;
};

/// Remembers what it listed before. One survey at a time.
class Surveyor {
public:
    /// Nothing when the editor's list cannot be read. Blocks.
    std::optional<Survey> survey(Core& core);

private:
    struct HistoryEntry {
        std::string title;
        std::optional<std::string> folder;
        bool operator==(const HistoryEntry&) const = default;
    };

    bool forget_unlisted(std::span<const antigravity_files::Conversation> listed);
    bool note_in_history(const antigravity_files::Conversation& conversation);

    std::optional<Instant> full_listing_at_;
    std::unordered_map<std::string, HistoryEntry> history_;
};

}  // namespace pelko::antigravity
