// A Codex rollout, through the history builder and the readers of its first line and its end,
// which read it from disk as the application does.

#include "base/files.h"
#include "base/json/view.h"
#include "base/text.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agent_files/codex/rollout_records.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

const Path& rollout_file() {
    static const auto folder = files::TemporaryFolder::create("pelko-fuzz-rollout").value();
    static const Path file = folder.path() / "rollout.jsonl";
    return file;
}

void try_text(std::string_view input) {
    std::set<std::string_view> ids;
    for (const auto& item : codex_files::rollout_read_events(input)) {
        require(ids.insert(item.id).second, "no two items share an id");
    }
    const auto lines = text::lines(input);
    if (!lines.empty()) codex_files::parse_session_meta(lines.front());

    json::Parser parser;
    for (const auto line : lines) {
        const auto record = parser.parse(line);
        if (!record.exists()) continue;
        require(
            text::is_valid_utf8(codex_files::rollout_content_text(record["payload"]["content"])),
            "a message's content is text");
    }
}

void try_file(std::string_view input) {
    const Path& file = rollout_file();
    require(files::write(file, input).has_value(), "the rollout can be written");
    codex_files::rollout_session_meta(file);
    codex_files::codex_rollout_turn_active(file);
    codex_files::rollout_last_user_time(file);
    codex_files::LastReplies replies;
    require(text::is_valid_utf8(replies.of(file)), "the last reply is text");
}

}  // namespace

void try_input(std::string_view input) {
    try_text(input);
    try_file(input);
}

}  // namespace pelko::fuzz
