/*
 * Finds the step at which a conversation waits and decodes what it asks.
 * read_pending_antigravity_step looks up the trajectory id, then the newest step with the waiting
 * status, and read_step decodes that row's protobuf payload into a permission, a list of questions
 * or another interaction. Whatever does not fit ends in the error of unreadable, so that an empty
 * result keeps its meaning.
 */
#include "core/agent_files/antigravity/pending_step.h"

#include "base/text.h"
#include "core/agent_files/antigravity/locations.h"
#include "core/agent_files/antigravity/protobuf.h"

namespace pelko::antigravity_files {
namespace {

// Looked for in the status column and again inside the payload, which must agree.
constexpr int64_t waiting_status = 9;

// The field numbers of the editor's messages.
// clang-format off
namespace step        { enum { Status = 4, Metadata = 5, Interaction = 56 }; }
namespace metadata    { enum { ToolCall = 4 }; }
namespace tool_call   { enum { Name = 2, Arguments = 3 }; }
namespace interaction { enum { Permission = 21, Questions = 22 }; }
namespace permission  { enum { Resource = 1, Reason = 4, Explanation = 5 }; }
namespace resource    { enum { Action = 1, Target = 2 }; }
namespace questions   { enum { Entries = 1 }; }
namespace question    { enum { Text = 1, Options = 2, MultiSelect = 3 }; }
namespace option      { enum { Id = 1, Text = 2 }; }
// clang-format on

std::unexpected<Error> unreadable() {
    return fail("the waiting step cannot be read");
}

PendingPermission read_permission(const ProtoMessage& request) {
    // A missing part reads as an empty message, so its texts come out empty and the request is
    // still shown.
    const auto wanted = request.message_or_empty(permission::Resource);
    return {wanted.text(resource::Action), wanted.text(resource::Target),
            request.text(permission::Reason), request.text(permission::Explanation)};
}

PendingQuestions read_questions(const ProtoMessage& request, const json::Value& args) {
    PendingQuestions asked;
    for (const auto& entry : request.messages(questions::Entries)) {
        // The flag may stand in the entry or in the tool's JSON arguments, and either is enough.
        // Before the push, asked.size() is the index of the current entry: 0 for the first
        // question, matching questions[0] in the arguments.
        PendingQuestion next{
            .text = entry.text(question::Text),
            .multi_select = entry.varint(question::MultiSelect) == 1 ||
                            args["questions"][asked.size()]["is_multi_select"].is_true(),
        };
        for (const auto& choice : entry.messages(question::Options)) {
            next.options.push_back({choice.text(option::Id), choice.text(option::Text)});
        }
        asked.push_back(std::move(next));
    }
    return asked;
}

PendingStepRead read_step(const std::string& trajectory_id, const sqlite::Row& row) {
    const auto index = row.integer(0);
    // Accepts the payload only as a blob; a column that holds text is refused.
    const auto blob = row.text(1) ? std::nullopt : row.bytes(1);
    const auto payload = blob ? ProtoMessage::read(*blob) : std::nullopt;
    if (!index || !std::in_range<uint32_t>(*index) || !payload) return unreadable();
    const auto request = payload->message(step::Interaction);
    // The row was chosen by its status column, so a payload with another status contradicts it.
    // That is a failure, not a sign that nothing waits.
    if (!request || payload->varint(step::Status) != waiting_status) return unreadable();

    const auto call =
        payload->message_or_empty(step::Metadata).message_or_empty(metadata::ToolCall);
    // Arguments that are not valid JSON become null and do not fail the step. The kind starts as
    // the general case, with the number of the interaction's first field, and is replaced below if
    // the request is a known one.
    PendingStep pending{
        .trajectory_id = trajectory_id,
        .step_index = uint32_t(*index),
        .tool_name = call.text(tool_call::Name),
        .args = json::parse(call.text(tool_call::Arguments)).value_or(nullptr),
        .kind = OtherInteraction{request->first_number()},
    };
    if (const auto asked = request->message(interaction::Permission)) {
        pending.kind = read_permission(*asked);
    } else if (const auto list = request->message(interaction::Questions)) {
        pending.kind = read_questions(*list, pending.args);
    }
    return pending;
}

}  // namespace

PendingStepRead read_pending_antigravity_step(const Path& gemini_home, std::string_view id) {
    if (!is_conversation_id(id)) return unreadable();
    const auto database = open_antigravity_db(antigravity_conversation_db(gemini_home, id));
    if (!database) return unreadable();

    std::optional<std::string> trajectory_id;
    TRY(database->query("SELECT trajectory_id FROM trajectory_meta WHERE cascade_id = ?1 LIMIT 1",
                        {id}, [&](const sqlite::Row& row) { trajectory_id = row.text(0); }));
    if (!trajectory_id || !text::is_valid_utf8(*trajectory_id)) return unreadable();

    // Stays empty, which means that no step waits, unless the query finds a row. A query that
    // fails returns its error through TRY instead.
    PendingStepRead read = std::nullopt;
    TRY(database->query(
        "SELECT idx, step_payload FROM steps WHERE status = ?1 ORDER BY idx DESC LIMIT 1",
        {waiting_status}, [&](const sqlite::Row& row) { read = read_step(*trajectory_id, row); }));
    return read;
}

}  // namespace pelko::antigravity_files
