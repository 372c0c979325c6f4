#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/view.h"
#include "base/paths.h"
#include "base/time.h"
#include "core/agent_files/thread_items.h"
#include "core/messages/tools.h"
#include "core/records/thread.h"

/// What the single lines of a Claude Code transcript say.
namespace pelko::claude_files {

/// Claude Code cuts long texts between the halves of a surrogate pair, and a line with such a half
/// does not parse. Gives the line with U+FFFD for each escaped surrogate.
std::string without_surrogates(std::string line);

/// The line as JSON, mended where it is damaged: a chat must not lose a line, nor vanish from the
/// list, for one broken character, nor for a number or a depth beyond what the reader takes.
/// Absent when even that does not parse.
json::View parse_transcript_line(std::string_view line, json::Parser& parser);

/// What the result of a tool call tells of it.
enum class CallOutcome : std::uint8_t {
    Done,     ///< It did its work.
    Refused,  ///< The user, a permission rule or a hook refused it, and so it never ran.
    Failed,   ///< It ran into an error, such as a text to replace that is not in the file.
};

struct CallResult {
    std::string id;
    CallOutcome outcome;
    bool operator==(const CallResult&) const = default;
};

/// The results of tool calls that the line holds.
std::vector<CallResult> tool_call_results(json::View line);

/// Whether the result of a tool call on the line gives `text` as the user's words, as the refusal
/// or the answer that carried what the user wrote does once the agent has taken it. The words
/// count where Claude Code puts a hook's refusal, as its whole message or after Pelko's opening to
/// them, and where it keeps the answers to a question that Pelko gave, as the notes written on
/// them; elsewhere, as in what a command printed, only after Pelko's opening. `text` is all of
/// the words, or only their start (`shown`): a whole message or note must then be the words, not
/// merely begin with them.
bool tool_result_holds(json::View line, std::string_view text, messages::WordsShown shown);

/// Whether the last turn of the transcript, from the prompt that the user typed last, holds a
/// result of a tool call that gives `words` as the user's (see `tool_result_holds`). The same words
/// taken in an earlier turn are not these: a turn that began since ran its hooks, which told that
/// the agent went on. A prompt that the user typed while the agent worked, which Claude Code
/// hands its model within the turn, begins none.
bool last_turn_gives(std::string_view transcript, std::string_view words,
                     messages::WordsShown shown);

/// Whether the transcript holds the result of the call `call_id` refused with `words` as its
/// message, whole or after Pelko's opening to them, as Claude Code writes it down for its model.
/// Only the start of long words need show.
bool call_result_gives(std::string_view transcript, std::string_view call_id,
                       std::string_view words);

/// The results that are known of the calls on a line.
struct KnownResults {
    std::span<const CallResult> results;
    /// Every result that the transcript holds for these calls is among them, so that a call
    /// without one has not finished: it waits to be allowed, or runs.
    bool complete = false;
    /// Calls that the agent's hooks told have ended, for those whose results it has yet to write.
    std::span<const CallResult> ended;
};

/// The items that a chat shows for the line: "<uuid>-<position of the block>". A call whose result
/// is an error is shown as one that did not happen, where its kind of call tells so, and one that
/// has yet to finish as one that is still to happen.
std::vector<ThreadItem> parse_claude_transcript_line(json::View line, KnownResults known = {});

/// Whether the agent's line holds more than calls, such as its words or its thinking, which it
/// writes only once the calls before have their results.
bool holds_more_than_calls(json::View line);

/// The first text of the line that the user typed. Tool results, interruption notices and what
/// Claude Code adds in the user's name do not count.
std::optional<std::string_view> transcript_user_text(json::View line);

/// When the user typed the line, if they did.
std::optional<Timestamp> line_user_timestamp(json::View line);

/// What Claude wrote last before the newest call of the tool, while that call waits for its result:
/// in its turn, or at the end of the turn before (see `latest_plan_words`). Nothing while the end
/// of the transcript shows no such call: Claude Code writes a call down a moment after it asks for
/// permission to make it.
std::optional<std::string> words_before_waiting_call(const Path& transcript, std::string_view tool);

/// What the user typed last, and when Claude Code dated it, as far as the end of the transcript
/// tells. A prompt typed while the agent works is dated when the agent takes it up. Those that
/// Pelko gave the chat, `given`, are not the user's typing (see `agent_files::last_typed_message`).
std::optional<agent_files::UserMessage> transcript_last_user_message(
    const Path& transcript, std::span<const agent_files::PromptGiven> given = {});
std::optional<Timestamp> transcript_last_user_time(const Path& transcript);

}  // namespace pelko::claude_files
