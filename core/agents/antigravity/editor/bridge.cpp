/*
 * Carries requests to the editor's language server over the bridge channel and matches each reply
 * to its request by id. Sending files a handler in `pending_calls` under a fresh id; a reply line
 * takes that handler out and runs it with the state locked. The blocking calls use the same path,
 * with a handler that fulfils a promise. Calls left over when the channel ends go through their
 * handlers too, as failures.
 */
#include "core/agents/antigravity/editor/bridge.h"

#include "base/ids.h"
#include "base/json/codec.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/finished_cards.h"

namespace pelko::antigravity {
namespace {

/// Gives the request's id.
Result<std::string> send_request(EditorState& editor, const LanguageServerRequest& request,
                                 ReplyHandler on_reply) {
    if (!editor.bridge && editor.plugin_installed) {
        return fail(std::string(deck::antigravity_unreachable_notice));
    }
    if (!editor.bridge) {
        return fail(
            "Connect Antigravity in Pelko first: Pelko talks to it through its own Antigravity "
            "plugin.");
    }
    auto id = new_record_id("agy");
    if (!editor.bridge->send(language_server_request(id, request))) {
        return fail(std::string(deck::antigravity_unreachable_notice));
    }
    // Stored only once the channel has taken the request, so an error leaves nothing pending. The
    // caller's lock keeps a quick reply from being looked up before this line.
    editor.pending_calls[id] = std::move(on_reply);
    return id;
}

}  // namespace

bool antigravity_bridge_connected(const CoreState& state) {
    return state.antigravity->editor.bridge.has_value();
}

Result<std::string> antigravity_desktop_send(CoreState& state, const LanguageServerRequest& request,
                                             ReplyHandler on_reply) {
    return send_request(state.antigravity->editor, request, std::move(on_reply));
}

std::optional<BridgeReply> await_bridge_reply(Core& core, const LanguageServerRequest& request,
                                              Instant deadline) {
    if (steady_now() >= deadline) return std::nullopt;
    Promise<BridgeReply> promise;
    auto future = promise.future();
    const auto id =
        send_request(core.lock()->antigravity->editor, request,
                     [promise = std::move(promise)](Core&, CoreState&, const auto& reply) mutable {
                         promise.fulfil(reply);
                     });
    if (!id) return std::nullopt;

    // Waits without the lock, which handle_bridge_reply needs to fulfil the promise.
    const auto reply = with_timeout(deadline - steady_now(), [&] { return future.wait(); });
    // After a timeout the handler is still stored and would stay; after a reply it is gone
    // already, and this does nothing.
    core.lock()->antigravity->editor.pending_calls.erase(*id);
    return reply.value_or(std::nullopt);
}

json::Value antigravity_bridge_call(Core& core, const LanguageServerRequest& request,
                                    Instant deadline) {
    const auto reply = await_bridge_reply(core, request, deadline);
    if (!reply || !reply->ok) return nullptr;
    return json::parse(reply->last).value_or(nullptr);
}

void handle_bridge_reply(Core& core, std::string_view line) {
    const auto reply = json::from_text<BridgeReply>(line);
    if (!reply) return;
    auto state = core.lock();
    // Taken out before it runs, so the handler may send further requests, and a second reply with
    // the same id finds nothing.
    if (auto call = state->antigravity->editor.pending_calls.extract(reply->id)) {
        call.mapped()(core, state, *reply);
    }
}

void fail_pending_calls(Core& core, CoreState& state) {
    // The map is emptied first, so a handler that adds a call does not disturb the loop.
    for (auto& [id, on_reply] : std::exchange(state.antigravity->editor.pending_calls, {})) {
        on_reply(core, state, {.id = id});
    }
}

}  // namespace pelko::antigravity
