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

/// Whether the head of each line, where it has one, names the types that parsing the line gives,
/// as it does wherever each member is written once, and no text in a line escapes a letter.
bool heads_tell_types(std::span<const std::string_view> lines) {
    json::Parser parser;
    for (const auto line : lines) {
        if (line.contains("\\u")) return false;
        const auto head = codex_files::record_head(line);
        const auto record = parser.parse_within_limits(line);
        if (!head || !record.exists()) continue;
        if (head->type != record["type"].as_string() ||
            head->payload_type != record["payload"]["type"].as_string()) {
            return false;
        }
    }
    return true;
}

/// A reader of the user's items alone passes most records over by their heads, and gives what
/// reading every record gives them.
void try_users_items(std::span<const std::string_view> lines) {
    if (!heads_tell_types(lines)) return;
    codex_files::RolloutEvents every(codex_files::TaggedMessages::Kept);
    codex_files::RolloutEvents users(codex_files::TaggedMessages::Kept,
                                     codex_files::KeptItems::Users);
    for (const auto line : lines) {
        every.add(line);
        users.add(line);
    }
    auto expected = every.take();
    std::erase_if(expected, [](const ThreadItem& item) { return item.role != ThreadRole::User; });
    // Ids may differ after a line that begins as a record but is no JSON: the reader of the user's
    // items counts each line that it passes over.
    const auto same_words = [](const ThreadItem& given, const ThreadItem& read) {
        return given.text == read.text && given.at == read.at;
    };
    require(std::ranges::equal(users.take(), expected, same_words),
            "the user's items are those of reading every record");
}

void try_text(std::string_view input) {
    std::set<std::string_view> ids;
    for (const auto& item : codex_files::rollout_read_events(input)) {
        require(ids.insert(item.id).second, "no two items share an id");
    }
    const auto lines = text::lines(input);
    if (!lines.empty()) codex_files::parse_session_meta(lines.front());
    try_users_items(lines);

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
