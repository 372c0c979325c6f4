#include "remote/bridge/quick_requests.h"

#include "core/state/snapshot.h"
#include "core/usage/usage.h"
#include "remote/bridge/deck_budget.h"

namespace pelko::bridge {
namespace {

namespace request = wire::request;
namespace result = wire::result;
using Served = Result<wire::RpcResult>;

Served serve(const Requester& requester, const request::Deck&) {
    const SharedSnapshot snapshot = current_snapshot(requester.bridge.core);
    auto [deck, note] = build_phone_deck(deck_of(snapshot->state, requester.machine));
    return result::Deck{.machine = std::move(deck.machine),
                        .sessions = std::move(deck.sessions),
                        .deck = std::move(deck.deck),
                        .skipped = std::move(deck.skipped),
                        .truncated = note.has_value(),
                        .truncated_note = note};
}

Served serve(const Requester& requester, const request::AgentUsage&) {
    return result::AgentUsage{usage::agent_usage_snapshot(requester.bridge.core)};
}

Served serve(const Requester&, const auto&) {
    return fail(unsupported_refusal);
}

}  // namespace

Served dispatch_phone_request(const Requester& requester, const wire::RpcRequest& request) {
    return std::visit([&](const auto& body) { return serve(requester, body); }, request);
}

}  // namespace pelko::bridge
