#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

/// Where Claude Code keeps a chat. An id that is not a plain file name has no transcript.
namespace pelko::claude_files {

/// A sub-agent's chat is "claude-child:<session id>:<agent name>".
inline constexpr std::string_view child_chat_prefix = "claude-child:";

/// The name of the folder under "projects" for the chats of one working folder.
std::string claude_project_dir_name(std::string_view working_folder);

/// Where the transcript of a chat that was started in that folder would be.
Path usual_transcript_path(const Path& claude_home, std::string_view working_folder,
                           std::string_view chat_id);

/// The `known` path if it names a file, else the chat's file under its working folder's name, else
/// the newest of the chat's files under the other projects, as the chat list would show it.
std::optional<Path> claude_transcript_path(const Path& claude_home, std::string_view working_folder,
                                           std::string_view chat_id,
                                           std::optional<std::string_view> known = std::nullopt);

/// Where the chat's transcript is, as `claude_transcript_path` finds it under the Claude home, else
/// under the folder of the Claude account that the chat runs under, which keeps that account's
/// chats. A `known` path that names a file comes first.
std::optional<Path> find_claude_transcript(const Path& claude_home,
                                           const std::optional<Path>& account_folder,
                                           std::string_view working_folder,
                                           std::string_view chat_id,
                                           std::optional<std::string_view> known = std::nullopt);

/// The folder with the transcripts of the sub-agents that a chat started. Links do not count.
std::optional<Path> claude_subagents_dir(const Path& transcript);

std::optional<Path> claude_child_transcript_path(const Path& claude_home, std::string_view chat_id);

}  // namespace pelko::claude_files
