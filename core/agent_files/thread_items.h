#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/records/thread.h"

/// Shaping a chat's history, whichever agent wrote it.
namespace pelko::agent_files {

/// The id of the item that stands for a note which the agent has not picked up yet.
inline constexpr std::string_view waiting_pickup_id = "waiting-pickup";

/// Pelko's own line in a Codex chat whose turn could not run without Codex's sign-in.
inline constexpr std::string_view codex_signed_out_line =
    "Codex is not signed in. Run codex login in a terminal, then try again.";

/// A message that the user wrote in a chat, as the agent's file has it.
struct UserMessage {
    Timestamp at;  ///< When the agent wrote it down.
    std::string text;
};

/// A prompt that Pelko gave a chat's agent to say as the user's: the digest of its words
/// (`messages::short_text_hash`), and when Pelko handed it on.
struct PromptGiven {
    std::string digest;
    Timestamp at{};
    bool operator==(const PromptGiven&) const = default;
};

/// The newest of `prompts`, the user's messages in the order in which the agent wrote them down,
/// that the user typed. Each prompt of `given`, oldest first, stands for the first message of its
/// words that the agent wrote down once Pelko had handed it on: the same words typed before it, or
/// after the one that it stands for, were typed.
std::optional<UserMessage> last_typed_message(std::vector<UserMessage> prompts,
                                              std::span<const PromptGiven> given);

/// Whether the item is a line of tool use, which a page folds together with its neighbours.
bool is_tool_activity(const ThreadItem& item);

/// One item for a run of tool lines that is not empty: "Ran 3 commands, edited 2 files".
ThreadItem summarize_tool_activity(std::span<const ThreadItem> run);

/// What the agent wrote last in the turn that the items end with: its latest run of words, however
/// many tool lines follow it, joined by blank lines. Empty when it has written nothing since the
/// user spoke.
std::string latest_agent_words(std::span<const ThreadItem> items);

/// What the agent wrote last before the items end that may be a plan that it asks to have approved
/// now: its latest words in this turn, as `latest_agent_words` finds them, or, when it has written
/// nothing since the user spoke, the words with which it ended the turn before. A plan given
/// earlier, and followed by a call, has had its answer.
std::string latest_plan_words(std::span<const ThreadItem> items);

/// Folds each run of tool lines into its summary; a run without any line leaves nothing. Folding
/// again changes nothing.
std::vector<ThreadItem> collect_thread_items(std::vector<ThreadItem> items);

/// The folded page of `limit` items that ends before the item with that id, or with the newest one.
/// It reaches further back rather than begin in the middle of a run of activity.
ThreadPage thread_page_bounds(std::span<const ThreadItem> items,
                              std::optional<std::string_view> before, size_t limit);

/// Shows the agent's newest task list: in the current turn's task item, else in `fresh_item`, which
/// is appended. An empty list takes the turn's item away.
void update_task_lists(std::vector<ThreadItem>& history, ThreadItem fresh_item,
                       std::vector<AgentTask> tasks);

}  // namespace pelko::agent_files
