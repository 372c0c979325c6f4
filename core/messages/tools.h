#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/json/view.h"

/// Words for what an agent does with its tools.
namespace pelko::messages {

/// What an activity line begins with for a call that was refused, or could not start.
inline constexpr std::string_view not_run_prefix = "Did not run ";
inline constexpr std::string_view not_edited_prefix = "Did not edit ";
inline constexpr std::string_view not_written_prefix = "Did not write ";
inline constexpr std::string_view not_read_prefix = "Did not read ";
inline constexpr std::string_view not_opened_prefix = "Did not open ";
inline constexpr std::string_view pending_run_prefix = "Wants to run ";
inline constexpr std::string_view pending_edit_prefix = "Wants to edit ";
inline constexpr std::string_view pending_write_prefix = "Wants to write ";
inline constexpr std::string_view pending_read_prefix = "Wants to read ";
inline constexpr std::string_view pending_open_prefix = "Wants to open ";
inline constexpr std::string_view pending_use_prefix = "Wants to use ";
/// What a line begins with for a file that a change which failed may or may not have edited.
inline constexpr std::string_view maybe_edited_prefix = "May have edited ";
/// What each text by which Pelko hands an agent what the user wrote says just before the words.
inline constexpr std::string_view user_words_opening = "from Pelko and said: ";
/// What a note that the user wrote with an allow begins with, as an agent is given it.
inline constexpr std::string_view allowed_note_prefix =
    "The user allowed this from Pelko and said: ";
static_assert(allowed_note_prefix.ends_with(user_words_opening));
/// What the answers that the user gave from Pelko to an agent's questions follow, as it is given
/// them.
inline constexpr std::string_view user_answers_opening = "The user answered via Pelko.\n";

/// Whether a text that Pelko worded gives `words` as the user's: after its opening to what they
/// wrote, or to their answers to questions.
bool gives_users_words(std::string_view said, std::string_view words);

/// How much of the user's words a look for them is given: all, or only their start where they are
/// too long to be looked for whole.
enum class WordsShown : std::uint8_t { Whole, Start };

/// Whether `text` is the user's words: the same words, or, where only their start is shown, words
/// that begin so.
bool is_words(std::string_view text, std::string_view words, WordsShown shown);

/// Whether the message of a refusal gives `words` as the user's: as the whole message, as a deny
/// with a note is, or where Pelko worded it. A message that merely begins with whole words is
/// another one, such as a later note that says more.
bool refusal_gives(std::string_view message, std::string_view words, WordsShown shown);

/// The line that stands for a Claude Code tool call in a chat, such as "Edited main.cpp".
std::string tool_activity_line(std::string_view tool_name, const json::Value& input);
std::string tool_activity_line(std::string_view tool_name, json::View input);
/// The line of a call that was refused, and so never ran: "Ran make" becomes "Did not run make",
/// "Edited a.c" "Did not edit a.c", and so on for writing, reading and opening. The lines of other
/// tools stay as they are.
std::string refused_activity_line(std::string line);
/// The line of a call that has yet to finish, which may wait for the user to allow it: "Ran make"
/// becomes "Wants to run make", and so on for editing, writing, reading, opening and other tools.
std::string pending_activity_line(std::string line);
/// The line of a call whose result is an error. An edit, a write, a read or a page did not happen,
/// as with a refused call; a command did run, and failed, so that its line stays as it is.
std::string failed_activity_line(std::string line);

/// The text's first line, short enough for an activity line.
std::string first_line_short(std::string_view text);

/// The last component of a path; the whole path when that is no name, as in "/" and "a/..".
std::string file_name_or_path(std::string_view path);

/// The path relative to the folder when it lies inside, else as it is.
std::string path_for_display(std::string_view path, std::string_view folder);

/// Whether a shell command looks as if it could destroy or publish something.
bool risky_command_words(std::string_view command);

}  // namespace pelko::messages
