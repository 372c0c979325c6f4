#include "remote/bridge/computer_rules.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/utility.h"
#include "base/variants.h"
#include "remote/bridge/handled_actions.h"

namespace pelko::bridge {
namespace {

namespace payload = wire::payload;
namespace request = wire::request;

constexpr auto token_lifetime = 90s;
constexpr size_t tokens_per_computer = 8;
constexpr auto clock_tolerance = 12s;

enum class Proof { None, Outdated, Fresh };

bool is_reading(const wire::RpcRequest& body) {
    return holds_any<request::Completions, request::ThreadPreview, request::ThreadPage,
                     request::ProjectSnapshot, request::SearchSessions, request::MachineInfo,
                     request::ListFolders, request::Deck>(body);
}

bool is_control(const wire::RpcRequest& body) {
    return holds_any<request::SendMessage, request::FollowUp, request::StopSession,
                     request::EditProject, request::StartUpdate, request::CancelUpdate,
                     request::NewAgent>(body);
}

Proof unwrap_action(const DeckReplyTokens& tokens, Received& received) {
    const auto* wrapper = std::get_if<payload::ComputerAction>(&received.payload);
    if (!wrapper) return Proof::None;
    const auto [deck_reply, action] = *wrapper;
    const bool is_action = holds_any<payload::Answer, payload::Undo, payload::Request>(*action);
    received.payload = is_action ? *action : payload::Unknown{"invalid_computer_action"};
    return tokens.is_fresh(received.from, deck_reply) ? Proof::Fresh : Proof::Outdated;
}

bool is_allowed(const Received& received, Proof proof) {
    const auto may_act = [&](const auto& action) {
        return proof == Proof::Fresh && action.machine_id == received.to;
    };
    const auto is_given = [](const auto& member) { return text::non_empty(member).has_value(); };
    return std::visit(
        Overloaded{[&](const payload::Answer& answer) {
                       return may_act(answer) && is_given(answer.revision) &&
                              is_given(answer.action_id);
                   },
                   [&](const payload::Undo& undo) { return may_act(undo); },
                   [&](const payload::Request& asked) {
                       if (proof == Proof::None) {
                           return asked.machine_id == received.to && is_reading(asked.body);
                       }
                       return may_act(asked) && is_control(asked.body) && is_given(asked.action_id);
                   },
                   [](const auto&) { return true; }},
        received.payload);
}

bool was_sent_just_now(const Received& received) {
    const auto sent_at = parse_rfc3339(received.sent_at);
    return sent_at &&
           std::chrono::milliseconds(std::abs(now_ms() - unix_ms(*sent_at))) <= clock_tolerance;
}

}  // namespace

void DeckReplyTokens::issue(const std::string& computer, std::string reply_id) {
    auto& tokens = tokens_[computer];
    const Instant now = steady_now();
    std::erase_if(tokens, [&](const Token& token) { return token.expires_at <= now; });
    if (tokens.size() >= tokens_per_computer) tokens.pop_front();
    tokens.push_back({std::move(reply_id), now + token_lifetime});
}

bool DeckReplyTokens::is_fresh(std::string_view computer, std::string_view reply_id) const {
    const auto* tokens = lookup(tokens_, computer);
    const Token* token = tokens ? find_by(*tokens, reply_id, &Token::reply_id) : nullptr;
    return token && steady_now() < token->expires_at;
}

std::optional<wire::Payload> check_computer_payload(const DeckReplyTokens& tokens,
                                                    Received& received) {
    const auto refuse = [&](const std::string& sentence, const std::string& code) {
        return refusal_payload(received.id, received.payload, sentence, code);
    };
    const Proof proof = unwrap_action(tokens, received);
    if (!is_allowed(received, proof)) {
        return refuse(
            "Refresh the deck before controlling this computer. If it remains read-only, update "
            "Pelko on the host.",
            "desktop_control");
    }

    const auto* asked = std::get_if<payload::Request>(&received.payload);
    if (asked && !is_changing(asked->body)) return std::nullopt;
    if (received.queue_delay > 0ms) return refuse(offline_refusal, "stale");
    if (was_sent_just_now(received)) return std::nullopt;
    return refuse("The request expired. Check both computers’ clocks and try again.", "stale");
}

}  // namespace pelko::bridge
