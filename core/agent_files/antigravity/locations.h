#pragma once

#include <optional>
#include <string_view>

#include "base/paths.h"
#include "base/sqlite.h"

/// Where the Antigravity editor keeps its conversations inside the Gemini home.
namespace pelko::antigravity_files {

/// Only such an id may become part of a path.
bool is_conversation_id(std::string_view id);

/// The full transcript when there is one, else the short one, which need not exist.
Path antigravity_transcript_paths(const Path& gemini_home, std::string_view id);

/// The database of the conversation's steps.
Path antigravity_conversation_db(const Path& gemini_home, std::string_view id);
bool antigravity_conversation_exists(const Path& gemini_home, std::string_view id);

/// Opens one of the editor's databases to read. A query soon gives up on the editor's write lock.
std::optional<sqlite::Database> open_antigravity_db(const Path& path);

}  // namespace pelko::antigravity_files
