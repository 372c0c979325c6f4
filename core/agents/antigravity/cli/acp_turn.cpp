/*
 * Runs one prompt turn of an ACP session as an event loop. A reader task puts the transport's
 * frames into the channel through which the core also sends prompts, answers and cancels, so one
 * loop handles them in turn and the fields of Turn need no lock. Responses end the turn or settle
 * a further prompt, requests become a card or a default reply, and updates go to the chat. The
 * loop stops at the response to the first prompt, at an error, when the channel closes, or when
 * the grace after a cancel has run out. Then the channel is closed and the transport shut down.
 */
#include "core/agents/antigravity/cli/acp_turn.h"

#include "base/utility.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/agents/antigravity/cli/thread.h"
#include "core/agents/json_rpc.h"

namespace pelko::antigravity {
namespace {

/// How long the tool has to end a turn that was cancelled.
constexpr Duration cancel_grace = 4s;

/// The agent may describe a tool call in updates, and then only name it when it asks to run it.
class ToolCalls {
public:
    /// False for the repeated announcement of a call.
    bool note(const json::Value& update) {
        const auto id = update["toolCallId"].copy_string();
        const auto kind = update["sessionUpdate"].string_or();
        if (!id) return true;
        // A second "tool_call" with the same id finds an entry and gives false. That holds after
        // the call has ended too, because its entry stays behind as null.
        if (kind == "tool_call") return calls_.emplace(*id, update).second;
        if (kind != "tool_call_update") return true;

        if (has_tool_call_ended(update)) {
            // Null drops the details but keeps the id known; later updates find no object here and
            // merge nothing.
            calls_[*id] = nullptr;
        } else if (auto* call = lookup(calls_, *id); call && call->is_object()) {
            for (const auto name : details) {
                // Merges field by field: an update that has just "content" leaves the title of the
                // announcement in place.
                if (!update[name].is_null()) call->set(name, update[name]);
            }
        }
        return true;
    }

    /// The parameters of a request, with the details that its tool call lacks.
    json::Value completed(json::Value params) const {
        auto* asked = params.find("toolCall");
        // Without a "toolCall", or with an id that was never noted, the parameters go back
        // unchanged.
        const auto* known = asked ? lookup(calls_, (*asked)["toolCallId"].string_or()) : nullptr;
        if (!known) return params;
        for (const auto name : details) {
            // What the request says itself wins. If it brings a title but no "rawInput", it keeps
            // its title and gets the noted input.
            if ((*asked)[name].is_null() && !(*known)[name].is_null())
                asked->set(name, (*known)[name]);
        }
        return params;
    }

private:
    static constexpr std::string_view details[] = {"title", "rawInput", "content", "locations"};

    /// Null for a call that has ended.
    ById<json::Value> calls_;
};

class Turn {
public:
    Turn(Core& core, const std::string& chat_id, AcpSession& session,
         const Channel<TurnEvent>& events)
        : core_(core), chat_id_(chat_id), session_(session), events_(events) {}

    Result<void> run(const std::string& prompt) {
        // The id is stored before the reader starts, so no response can be handled while
        // prompt_id_ is still 0.
        prompt_id_ = TRY(send_prompt(prompt));
        note_prompt_sent(core_, chat_id_);

        TaskGroup reader;
        reader.spawn("agy output", [this] { forward_frames(); });
        while (!is_over_) {
            const auto event = next_event();
            // A closed channel and a spent grace both end up here, and neither counts as a
            // failure.
            if (!event) break;
            TRY(std::visit([this](const auto& each) { return handle(each); }, *event));
        }
        return {};
    }

private:
    void forward_frames() {
        for (bool goes_on = true; goes_on; yield_now()) {
            auto frame = session_.transport.read_frame();
            goes_on = frame.has_value();
            // `&=` doesn't short-circuit: a failed read is sent as well, as the last frame, and
            // its error ends the turn in handle(). The reader also stops once the channel refuses
            // a frame.
            goes_on &= events_.send(std::move(frame));
        }
    }

    std::optional<TurnEvent> next_event() {
        if (!cancel_deadline_) return events_.receive();
        // The deadline is fixed, so a tool that keeps sending can't prolong the grace: an event
        // handled 3 s after the cancel leaves 1 s for the next.
        const Duration left = *cancel_deadline_ - steady_now();
        if (left <= 0s) return std::nullopt;
        return with_timeout(left, [&] { return events_.receive(); }).value_or(std::nullopt);
    }

    Result<uint64_t> send_prompt(std::string_view text) {
        save_before_handing_on(core_);
        const json::Array blocks{json::Object{{"type", "text"}, {"text", text}}};
        return session_.transport.send_request(
            "session/prompt", json::Object{{"sessionId", session_.id}, {"prompt", blocks}});
    }

    /// A line may carry what the user wrote: the state file has it on its way first.
    Result<void> write(std::string_view message) {
        save_before_handing_on(core_);
        return session_.transport.write(message);
    }

    /// An answer whose words have come back is not written: the tool must not have them too.
    Result<void> handle(const turn_event::Send& send) {
        if (!send.words) return write(send.message);
        // Nothing is written then, but the turn goes on.
        if (!agy_cli_answer_writing(core_, chat_id_, *send.words)) return {};
        auto written = write(send.message);
        // A failed write is reported too, before its error ends the turn.
        agy_cli_answer_written(core_, chat_id_, *send.words, written.has_value());
        return written;
    }

    Result<void> handle(const turn_event::Prompt& prompt) {
        const uint64_t id = TRY(send_prompt(prompt.text));
        // The response is not awaited here; on_response finds the entry by this id when it comes.
        further_prompts_[id] = prompt.words;
        return {};
    }

    Result<void> handle(const turn_event::Cancel& cancel) {
        TRY(write(agents::jsonrpc_notification_text("session/cancel",
                                                    json::Object{{"sessionId", session_.id}})));
        for (const auto& response : cancel.responses) TRY(write(response));
        // From now on the deadline is also the mark of a cancelled turn: concerns_us() turns
        // false, so updates are dropped and new requests get the default reply, and outcome_of()
        // accepts "cancelled".
        cancel_deadline_ = steady_now() + cancel_grace;
        return {};
    }

    Result<void> handle(const turn_event::Frame& frame) {
        if (!frame) return std::unexpected(frame.error());
        const auto method = (*frame)["method"].as_string();
        const auto& id = (*frame)["id"];
        // No method means a response; a method with an id is a request, and one without is a
        // notification.
        if (!method) return on_response(*frame);
        if (id.exists()) return on_request(id, *method, (*frame)["params"]);
        return on_notification(*method, (*frame)["params"]);
    }

    bool concerns_us(const json::Value& params) const {
        return !cancel_deadline_ && params["sessionId"].as_string() == session_.id;
    }

    Result<void> on_notification(std::string_view method, const json::Value& params) {
        // Not subject to concerns_us(), so the tool can still take back a request after a cancel.
        if (method == "$/cancel_request") {
            const auto response = acp_request_settled(core_, chat_id_, params["requestId"]);
            if (response) return write(*response);
        } else if (method == "session/update" && concerns_us(params) &&
                   tool_calls_.note(params["update"])) {
            acp_session_update(core_, chat_id_, params["update"]);
        }
        return {};
    }

    Result<void> on_request(const json::Value& id, std::string_view method,
                            const json::Value& params) {
        // A request whose id has been seen gets no second card or reply. The JSON text keeps the
        // number 1 apart from the string "1".
        if (!seen_requests_.insert(json::to_text(id)).second) return {};
        if (concerns_us(params) && (id.is_number() || id.is_string())) {
            auto request = run_blocking(
                [&] { return acp_permission_question(id, method, tool_calls_.completed(params)); });
            // Once a card is up, no reply is written here. In the other cases the default reply
            // goes out at once, so that the tool isn't left waiting.
            if (request && acp_permission_card(core_, chat_id_, *std::move(request))) return {};
        }
        return write(acp_default_reply(id, method));
    }

    Result<void> on_response(const json::Value& frame) {
        const auto id = frame["id"].as_uint();
        if (id == prompt_id_) {
            is_over_ = true;
            // An error in this response fails the turn.
            const auto result = TRY(acp_response_result(frame));
            return outcome_of(result["stopReason"].string_or());
        }
        // Taking the entry out means that a repeated response finds nothing and is ignored, as is
        // one with an unknown id. An error here is reported for that message alone and the turn
        // goes on.
        if (const auto prompt = further_prompts_.extract(id.value_or(0))) {
            const auto result = acp_response_result(frame);
            agy_cli_prompt_outcome(core_, chat_id_, prompt.mapped(),
                                   result ? Result<void>() : std::unexpected(result.error()));
        }
        return {};
    }

    // "cancelled" is a success just when the core asked for it. A missing or unknown reason counts
    // as an invalid response.
    Result<void> outcome_of(std::string_view stop_reason) const {
        if (stop_reason == "end_turn" || (stop_reason == "cancelled" && cancel_deadline_))
            return {};
        if (stop_reason == "cancelled") return fail("Antigravity CLI cancelled this turn.");
        if (stop_reason == "refusal") return fail("Antigravity CLI declined this prompt.");
        if (is_one_of(stop_reason, {"max_tokens", "max_turn_requests"})) {
            return fail("Antigravity CLI reached the turn limit.");
        }
        return fail(invalid_response_text);
    }

    Core& core_;
    const std::string& chat_id_;
    AcpSession& session_;
    const Channel<TurnEvent>& events_;

    uint64_t prompt_id_ = 0;
    /// The entries of the further messages in the record of what the user wrote, by request id.
    std::map<uint64_t, sessions::Words::Id> further_prompts_;
    ToolCalls tool_calls_;
    IdSet seen_requests_;
    std::optional<Instant> cancel_deadline_;
    bool is_over_ = false;
};

}  // namespace

Result<void> run_acp_turn(Core& core, const std::string& chat_id, AcpSession& session,
                          const std::string& prompt, const Channel<TurnEvent>& events) {
    const auto outcome = Turn(core, chat_id, session, events).run(prompt);
    // The outcome is kept rather than returned early, so that the channel and the transport are
    // shut down after a failure too.
    events.close();
    session.transport.shut_down();
    return outcome;
}

}  // namespace pelko::antigravity
