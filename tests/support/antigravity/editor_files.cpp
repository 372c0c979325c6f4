/*
 * Fakes the editor's folder: a SQLite list of conversations, a transcript of JSON lines and a
 * steps database for each conversation, and annotation files. The constructor creates the list's
 * table, which the row methods then rely on, while transcripts and steps databases come into being
 * with their first step. The free functions encode step payloads from the inside out, since a
 * nested message is written as the bytes of a field.
 */
#include "tests/support/antigravity/editor_files.h"

#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/support/database.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

// Writes seven bits at a time, lowest first, with the high bit set on every byte but the last. 300
// becomes 0xAC 0x02, and 0 is a single zero byte.
std::string varint(uint64_t value) {
    std::string bytes;
    for (; value >= 0x80; value >>= 7) bytes += char(value | 0x80);
    return bytes + char(value);
}

std::string editor_time(std::optional<Timestamp> time) {
    if (!time) return "0001-01-01 00:00:00+00:00";
    return text::replace_all(text::replace_all(rfc3339_ms(*time), "T", " "), "Z", "+00:00");
}

}  // namespace

std::string proto_field(uint64_t number, uint64_t value) {
    // The low three bits of the key are the wire type, 0 for a varint: field 4 with value 9 is
    // 0x20 0x09.
    return varint(number << 3) + varint(value);
}

std::string proto_field(uint64_t number, std::string_view bytes) {
    // Wire type 2 puts the length before the bytes: field 1 with "hi" is 0x0A 0x02 and the two
    // letters.
    return varint(number << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}

std::string waiting_step(std::string_view interaction, std::string_view tool,
                         std::string_view arguments) {
    // Empty strings are still written, as fields of length 0, so a step without a tool has the
    // same shape as one with it.
    const auto call = proto_field(2, tool) + proto_field(3, arguments);
    return proto_field(4, 9) + proto_field(5, proto_field(4, call)) + proto_field(56, interaction);
}

std::string permission_step(std::string_view action, std::string_view target) {
    return waiting_step(
        proto_field(21, proto_field(1, proto_field(1, action) + proto_field(2, target))));
}

std::string question_entry(std::string_view text, std::initializer_list<std::string> options) {
    auto question = proto_field(1, text);
    for (const auto& option : options) {
        question += proto_field(2, proto_field(1, "id-" + option) + proto_field(2, option));
    }
    // The outer field 1 lets several entries be joined into one message that repeats the field.
    return proto_field(1, question);
}

EditorFiles::EditorFiles(const Path& gemini_home) : folder_(gemini_home / "antigravity") {
    // UNIQUE is what makes the REPLACE in put_all overwrite a conversation's row; without it a
    // second put would add another.
    execute(
        "CREATE TABLE conversation_summaries (conversation_id UNIQUE, title, status, "
        "workspace_uris, last_modified_time, last_user_input_time, preview, "
        "parent_conversation_id, not_fully_idle, nesting_depth, step_count, project_id, "
        "agent_name DEFAULT '', killed DEFAULT 0)");
}

void EditorFiles::put_all(std::span<const ConversationRow> rows) const {
    std::string sql;
    for (const auto& row : rows) {
        // The last two numbers before the step count are flags: a row that has a parent gets
        // nesting depth 1, others 0.
        sql += fmt::format(
            "REPLACE INTO conversation_summaries VALUES "
            "('{}', '{}', 'CASCADE_RUN_STATUS_{}', '{}', '{}', '{}', '{}', '{}', {}, {}, 1, '', "
            "'', 0);",
            row.id, row.title, row.running ? "RUNNING" : "IDLE", row.workspaces,
            editor_time(row.modified), editor_time(row.last_input), row.preview, row.parent,
            row.not_fully_idle, !row.parent.empty());
    }
    execute(sql);
}

void EditorFiles::archive(std::string_view id, Timestamp at) const {
    must(files::replace(
        folder_ / "annotations" / fmt::format("{}.pbtxt", id),
        fmt::format("archived:true archival_status_timestamp:{{seconds:{}}}", unix_seconds(at))));
}

void EditorFiles::add_step(std::string_view id, json::Object step) const {
    const auto lines = files::read(transcript(id)).value_or("");
    // Each line ends in a newline, so their count is the next index: 0 for a missing or empty
    // transcript, 2 after two steps.
    step.set("step_index", std::ranges::count(lines, '\n'));
    must(files::create_folders(transcript(id).parent_path()));
    must(files::write(transcript(id), lines + json::to_text(std::move(step)) + "\n"));
}

void EditorFiles::add_turn(std::string_view id, std::string_view request,
                           std::string_view reply) const {
    add_step(id, {{"type", "USER_INPUT"}, {"content", request}});
    add_step(id, {{"type", "PLANNER_RESPONSE"}, {"content", reply}});
}

void EditorFiles::set_waiting_step(std::string_view id, int64_t index,
                                   std::string_view payload) const {
    // Earlier steps are set to status 3 first, which leaves the new row as the only one that can
    // have 9. An empty payload gets 3 too, so nothing waits. The payload goes in as a hex literal
    // because its bytes may be anything, zero included.
    run_sql(steps_database(id),
            fmt::format("CREATE TABLE IF NOT EXISTS trajectory_meta AS "
                        "SELECT '{0}' AS cascade_id, 'trajectory-{0}' AS trajectory_id;"
                        "CREATE TABLE IF NOT EXISTS steps (idx, status, step_payload);"
                        "UPDATE steps SET status = 3; INSERT INTO steps VALUES ({1}, {2}, x'{3}')",
                        id, index, payload.empty() ? 3 : 9, to_hex(payload)));
}

void EditorFiles::execute(const std::string& sql) const {
    run_sql(folder_ / "conversation_summaries.db", sql);
}

Path EditorFiles::transcript(std::string_view id) const {
    return folder_ / "brain" / id / ".system_generated/logs/transcript.jsonl";
}

Path EditorFiles::steps_database(std::string_view id) const {
    return folder_ / "conversations" / fmt::format("{}.db", id);
}

}  // namespace pelko::test
