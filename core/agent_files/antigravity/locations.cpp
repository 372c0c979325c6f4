/*
 * Builds the paths of the editor's files for a conversation and opens its databases. The two
 * functions that return a path put the id in as it is, so callers check it with is_conversation_id
 * first.
 */
#include "core/agent_files/antigravity/locations.h"

#include "base/files.h"
#include "core/agent_files/agent_app.h"

namespace pelko::antigravity_files {

constexpr size_t id_limit_bytes = 64;
constexpr Duration busy_timeout = 150ms;

bool is_conversation_id(std::string_view id) {
    // Neither a slash nor a dot passes, so an id cannot lead out of its folder.
    return id.size() <= id_limit_bytes && agent_files::is_id_token(id, "-_");
}

Path antigravity_transcript_paths(const Path& gemini_home, std::string_view id) {
    const Path logs = gemini_home / "antigravity/brain" / id / ".system_generated/logs";
    const Path full = logs / "transcript_full.jsonl";
    return files::is_file(full) ? full : logs / "transcript.jsonl";
}

Path antigravity_conversation_db(const Path& gemini_home, std::string_view id) {
    return gemini_home / "antigravity/conversations" / fmt::format("{}.db", id);
}

bool antigravity_conversation_exists(const Path& gemini_home, std::string_view id) {
    return is_conversation_id(id) && files::is_file(antigravity_conversation_db(gemini_home, id));
}

std::optional<sqlite::Database> open_antigravity_db(const Path& path) {
    // A missing file and a failed open look the same to the caller.
    if (!files::is_file(path)) return std::nullopt;
    auto database = sqlite::Database::open(path, busy_timeout);
    if (!database) return std::nullopt;
    return *std::move(database);
}

}  // namespace pelko::antigravity_files
