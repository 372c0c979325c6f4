#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/view.h"
#include "base/paths.h"
#include "base/time.h"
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

/// How the result of a tool call tells that the call did not do its work.
enum class CallError : std::uint8_t {
    Refused,  ///< The user, a permission rule or a hook refused it, and so it never ran.
    Failed,   ///< It ran into an error, such as a text to replace that is not in the file.
};

struct ErredCall {
    std::string id;
    CallError error;
    bool operator==(const ErredCall&) const = default;
};

/// The tool calls whose results on the line are errors.
std::vector<ErredCall> erred_tool_calls(json::View line);

/// The items that a chat shows for the line: "<uuid>-<position of the block>". A call among the
/// erred ones is shown as one that did not happen, where its kind of call tells so.
std::vector<ThreadItem> parse_claude_transcript_line(json::View line,
                                                     std::span<const ErredCall> erred = {});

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

/// When the user last typed, as far as the end of the transcript tells.
std::optional<Timestamp> transcript_last_user_time(const Path& transcript);

}  // namespace pelko::claude_files
