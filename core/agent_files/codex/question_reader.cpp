/*
 * Parses the newly finished lines of a rollout and turns each relevant record into a step of the
 * current turn. A question is pending once its call is written, open once the call's output says
 * it was accepted, and gone when a user message replies to it or the turn ends. Each step builds
 * on the state left by earlier ones, so lines must be read in file order.
 */
#include "core/agent_files/codex/question_reader.h"

#include "base/clock.h"
#include "base/files.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agent_files/codex/rollout_records.h"
#include "core/agent_files/file_lines.h"

namespace pelko::codex_files {

namespace {

/// Spares nearly every line its parsing. A reply names the tool in its question's id.
bool may_concern_questions(std::string_view line) {
    return line.contains(async_question_tool) || line.contains("task_started") ||
           line.contains("task_complete") || line.contains("turn_aborted") ||
           line.contains("turn_cancelled");
}

}  // namespace

Result<void> DesktopQuestionReader::catch_up(const Path& rollout, std::string_view thread_id) {
    const auto status = TRY(files::status(rollout));
    // A file shorter than what was already read has been replaced or cut, so everything known of
    // it is dropped and it is read from the start.
    if (status.kind != files::Kind::File || status.size < lines_.offset) *this = {};
    if (status.kind != files::Kind::File) return {};
    if (!is_desktop_thread_.has_value()) {
        // Leaves the kind of thread undecided, so a file that is written to again is looked at
        // then.
        if (status.modified <= wall_now() - abandoned_after) return {};
        const auto meta = rollout_session_meta(rollout);
        if (meta.thread_id.empty()) return {};  // Its first line is still being written.
        is_desktop_thread_ = meta.thread_id == thread_id && meta.kind == ThreadKind::Desktop;
    }
    if (!*is_desktop_thread_ || lines_.offset == status.size) return {};

    json::Parser parser;
    const auto read_line = [&](std::string_view line, uint64_t) {
        // While a call is pending every line is parsed, because its output may carry only the
        // call's id and not the tool's name.
        if (!turn_.pending_calls.empty() || may_concern_questions(line)) {
            read_record(parser.parse_within_limits(line));
        }
    };
    return agent_files::for_each_finished_line(TRY(files::open_to_read(rollout)), lines_,
                                               {.line = read_line});
}

void DesktopQuestionReader::read_record(json::View record) {
    const auto payload = record["payload"];
    const auto kind = payload["type"].string_or();
    const auto turn_id = payload["turn_id"].string_or();
    const bool is_event = record["type"].as_string() == "event_msg";
    if (is_event && kind == "task_started") {
        // A repeated start of the same turn keeps its questions; a new turn drops those of the
        // last.
        if (turn_id != turn_.id) turn_ = {.id = std::string(turn_id)};
        return;
    }
    // A record without a turn id counts towards the running turn.
    if (turn_.id.empty() || (!turn_id.empty() && turn_id != turn_.id)) return;

    if (is_event) {
        if (is_one_of(kind, {"task_complete", "turn_aborted", "turn_cancelled"})) {
            turn_ = {};
        } else if (kind == "user_message") {
            // The same message may also arrive as a completed item or a response item. Reading it
            // again is harmless, since it only erases.
            read_user_message(payload["message"].string_or());
        } else if (kind == "item_completed" &&
                   payload["item"]["type"].as_string() == "UserMessage") {
            read_user_message(rollout_content_text(payload["item"]["content"]));
        }
    } else if (record["type"].as_string() == "response_item") {
        if (kind == "function_call") {
            read_call(payload);
        } else if (kind == "function_call_output") {
            read_call_output(payload);
        } else if (kind == "message" && payload["role"].as_string() == "user") {
            read_user_message(rollout_content_text(payload["content"]));
        }
    }
}

void DesktopQuestionReader::read_call(json::View call) {
    const std::string id(call["call_id"].string_or());
    if (id.empty() || call["name"].as_string() != async_question_tool) return;
    // The id is remembered before the secrecy check, and a call written twice cannot bring back
    // questions already answered.
    if (!turn_.seen_calls.insert(id).second || !question_not_secret(call)) return;
    json::Parser parser;
    auto questions = parse_async_questions(id, parser.parse(call["arguments"].string_or()));
    if (!questions.empty()) turn_.pending_calls[id] = std::move(questions);
}

void DesktopQuestionReader::read_call_output(json::View output) {
    // Takes the call out whatever the output says, so the questions of one that was not accepted
    // are dropped here.
    const auto call = turn_.pending_calls.extract(std::string(output["call_id"].string_or()));
    json::Parser parser;
    if (!call || !parser.parse(output["output"].string_or())["accepted"].is_true()) return;
    std::ranges::move(call.mapped(), std::back_inserter(turn_.open));
}

void DesktopQuestionReader::read_user_message(std::string_view message) {
    const auto wrapped = unwrap_question_reply(message);
    if (!wrapped) return;
    for (const auto& reply : parse_question_replies(*wrapped)) {
        const auto is_answered = [&](const AsyncQuestion& question) {
            return question.key == reply.key && question.title == reply.question;
        };
        // A reply may be written before the output that accepts the call. Left in place, the
        // question would open after it was answered.
        if (auto* pending = lookup(turn_.pending_calls, reply.key.item)) {
            std::erase_if(*pending, is_answered);
        }
        std::erase_if(turn_.open, is_answered);
    }
}

}  // namespace pelko::codex_files
