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
/// list, for one broken character. Absent when even that does not parse.
json::View parse_transcript_line(std::string_view line, json::Parser& parser);

/// The ids of the tool calls that the line's results say the user refused, and so never ran.
std::vector<std::string> refused_tool_calls(json::View line);

/// The items that a chat shows for the line: "<uuid>-<position of the block>". A call whose id is
/// among the refused ones is shown as one that did not run.
std::vector<ThreadItem> parse_claude_transcript_line(json::View line,
                                                     std::span<const std::string> refused = {});

/// The first text of the line that the user typed. Tool results, interruption notices and what
/// Claude Code adds in the user's name do not count.
std::optional<std::string_view> transcript_user_text(json::View line);

/// When the user typed the line, if they did.
std::optional<Timestamp> line_user_timestamp(json::View line);

/// When the user last typed, as far as the end of the transcript tells.
std::optional<Timestamp> transcript_last_user_time(const Path& transcript);

}  // namespace pelko::claude_files
