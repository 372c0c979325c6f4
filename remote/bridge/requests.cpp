/*
 * Answers one request from another device, choosing the path by the type of the request's body.
 * Quick methods go through `dispatch` to the core and are answered over the connection before
 * `handle_request` returns, while slow ones become background work that answers through
 * `session.replies`. Requests that change something first consult the outcomes recorded in the
 * device's folder, so that a repeat under the same action key is told the old outcome. What fails
 * in the core becomes a failed reply; an error goes back to the caller when a reply cannot be
 * sent.
 */
#include "remote/bridge/requests.h"

#include "base/json/lone_surrogates.h"
#include "core/chats/thread_view.h"
#include "core/usage/usage.h"
#include "remote/bridge/agent_actions.h"
#include "remote/bridge/faults.h"
#include "remote/bridge/file_fetch.h"
#include "remote/bridge/handled_actions.h"
#include "remote/bridge/link_previews.h"
#include "remote/bridge/previews.h"
#include "remote/bridge/quick_requests.h"

namespace pelko::bridge {
namespace {

using wire::payload::Reply;

/// A preview that waited this long at the relay is no longer looked at.
constexpr auto thread_preview_patience = 3s;
constexpr auto usage_patience = 12s;
constexpr auto link_preview_patience = 10s;
constexpr auto preview_patience = 10s;

/// Gives the one place for a thread preview back, however the preview ends.
struct PreviewSlot {
    // The flag lives in the bridge, so a slot must end before the bridge does.
    std::atomic<bool>& taken;
    ~PreviewSlot() { taken = false; }
};
using wire::payload::Request;

// Takes the result by value so that its content can be moved into the reply. A failure is answered
// too, under the same id and with the error's message.
Reply reply_with(const Request& request, Result<wire::RpcResult> result) {
    if (!result) return wire::failed_reply(request.id, result.error().message);
    return wire::successful_reply(request.id, *std::move(result));
}

// `dispatch_phone_request` blocks, hence `run_blocking`. The lambdas may capture by reference
// because the result is returned from here, after the call has ended.
Result<wire::RpcResult> dispatch(const Requester& requester, const Request& request) {
    return answering_faults("a request", [&] {
        return run_blocking([&] { return dispatch_phone_request(requester, request.body); });
    });
}

/// One overload for each method that takes a way of its own.
struct Router {
    // These references hold only while `handle_request` runs. Work that goes on afterwards must
    // take its own copies of the sender, the id and whatever else it reads.
    RelaySession& session;
    const Received& received;
    const Request& request;
    // Initialized from `received`, which must therefore be declared before it; `handle_request`
    // passes three values and leaves this one to its default.
    const std::string& sender = received.from;

    Result<void> operator()(const wire::request::Unsupported&) const {
        const Reply reply = wire::failed_reply(request.id, unsupported_refusal, "unsupported");
        log_rejections("an unsupported reply", TRY(send_to_device(session, sender, {reply})));
        return {};
    }

    /// Only a phone that is online now may look at a page of this computer.
    Result<void> operator()(const wire::request::PreviewStart& asked) const {
        const bool is_online_phone = is_phone(session, sender) && session.peers.contains(sender);
        // A delay the relay did not tell is an empty optional, which compares less than any
        // duration, so such a request passes. One that waited exactly 10 s is refused.
        if (!is_online_phone || received.queue_delay >= preview_patience) {
            session.replies.send(
                {sender, wire::failed_reply(request.id, preview_reconnect_refusal)});
            return {};
        }
        start_preview(session, sender, request.id, asked);
        return {};
    }

    Result<void> operator()(const wire::request::FileFetch& asked) const {
        start_file_fetch(session, sender, request.id, asked.file_id, asked.version);
        return {};
    }

    /// Usage that waited long at the relay is stale by the time it would be answered. The agents
    /// take their time to tell it, so they are asked beside the session, which meanwhile goes on.
    Result<void> operator()(const wire::request::AgentUsage&) const {
        // Dropped without a reply, unlike a late `PreviewStart`, which is refused in words.
        if (received.queue_delay >= usage_patience) return {};
        // The task may outlast the router and the request, so it copies the reply channel, the
        // sender and the id, and refers only to the core.
        session.bridge.tasks.spawn_blocking(
            "agent usage",
            [&core = session.bridge.core, replies = session.replies, to = sender, of = request.id] {
                wire::result::AgentUsage usage{usage::agent_usage_snapshot(core)};
                replies.send({to, wire::successful_reply(of, std::move(usage))});
            });
        return {};
    }

    /// Only a phone that is online sees pictures beside its cards' links.
    Result<void> operator()(const wire::request::LinkPreview& asked) const {
        if (!is_phone(session, sender) || !session.peers.contains(sender)) return {};
        if (received.queue_delay >= link_preview_patience) return {};
        start_link_preview(session, sender, request.id, asked.card_id, asked.url);
        return {};
    }

    Result<void> operator()(const wire::request::FileThumb& asked) const {
        start_file_thumb(session, sender, request.id, asked.file_id, asked.version);
        return {};
    }

    Result<void> operator()(const wire::request::FileFetchCancel& asked) const {
        // The sender goes along with the id it names. The cancel gets no reply of its own from
        // here.
        session.bridge.fetches.cancel(sender, asked.request_id);
        return {};
    }

    Result<void> operator()(const wire::request::ThreadPreview& asked) const {
        if (received.queue_delay >= thread_preview_patience) return {};
        if (!may_see_preview()) return {};
        // `exchange` tests and takes the place in one step, so of two requests at once only one
        // goes on. The checks above must come first, since they return without giving the place
        // back.
        if (session.bridge.thread_preview_running.exchange(true)) {
            session.replies.send({sender, wire::failed_reply(request.id, "Busy")});
            return {};
        }
        session.bridge.tasks.spawn_blocking(
            "thread preview", [&bridge = session.bridge, replies = session.replies, to = sender,
                               of = request.id, chat_id = asked.session_id] {
                // Declared before the page is read, so the place is given back last, after the
                // reply is handed over or when reading throws.
                const PreviewSlot slot{bridge.thread_preview_running};
                auto page = chats::thread_preview_page(bridge.core, chat_id);
                replies.send({to, wire::successful_reply(of, wire::result::ThreadPage{page})});
            });
        return {};
    }

    /// A phone that reads a chat's page is told when the chat changes.
    Result<void> operator()(const wire::request::ThreadPage& asked) const {
        if (is_phone(session, sender) && session.peers.contains(sender) &&
            !asked.session_id.empty()) {
            // The chat is already watched while its page is read. A request with an empty session
            // id is still dispatched below, only without a watch.
            session.watched_threads.watch(sender, asked.session_id, steady_now());
        }
        return send_reply(reply_with(dispatch()));
    }

    // Overload resolution prefers the exact overloads above, so this takes the rest, and a new
    // request type without its own overload lands here too. Whether it is recorded then hangs on
    // `is_changing`.
    Result<void> operator()(const auto&) const {
        if (!is_changing(request.body)) return send_reply(reply_with(dispatch()));
        return change_once();
    }

    /// A phone that is online, or a computer of this account that can be reached.
    bool may_see_preview() const {
        if (session.peers.contains(sender)) return true;
        // A phone missing from `peers` fails at once; only for other senders is a reachable
        // computer looked up.
        return !is_phone(session, sender) &&
               computer_for_request(session.bridge, session.member.account, sender).has_value();
    }

    Requester requester() const { return {session.bridge, session.machine, sender}; }

    // The `bridge::` is needed, as a plain `dispatch` would find this member instead of the
    // function above. The same goes for `reply_with`.
    Result<wire::RpcResult> dispatch() const { return bridge::dispatch(requester(), request); }

    Reply reply_with(Result<wire::RpcResult> result) const {
        return bridge::reply_with(request, std::move(result));
    }

    /// What was done before is only told again. An action on an agent is left to the table of
    /// those in flight, which answers by itself, also when the connection has gone meanwhile.
    Result<void> change_once() const {
        const Path& folder = session.device.folder;
        const auto earlier = lookup_outcome(folder, sender, action_key(request));
        // An outcome of the kind `Answer` is not simply retold. It goes on to the stale check and
        // then to `dispatch`, even for a request on an agent.
        const bool names_an_answer =
            earlier && std::holds_alternative<device::handled::Answer>(*earlier);
        // Stands before the stale check, so a repeat that waited 300 s still learns its recorded
        // outcome, while a first arrival with the same delay is refused.
        if (earlier && !names_an_answer) {
            return send_reply(reply_with(handled_outcome_reply(session.bridge.core, *earlier)));
        }
        if (received.is_stale()) {
            return send_reply(wire::failed_reply(request.id, offline_refusal, "stale"));
        }
        if (is_agent_request(request.body) && !names_an_answer) {
            begin_agent_action();
            return {};
        }

        auto result = dispatch();
        // Recorded before the reply is sent: if sending fails and the device asks again, the
        // outcome is found. A failed result leaves no record, so the same action can be tried
        // again.
        if (auto outcome = result ? outcome_from_result(*result) : std::nullopt) {
            record_outcome(folder, sender, action_key(request), *std::move(outcome));
        }
        return send_reply(reply_with(std::move(result)));
    }

    void begin_agent_action() const {
        const std::string& account = session.member.account;
        // The sender is part of the key, so equal action keys from two devices stay apart.
        const ActionKey key{account, session.machine.id, sender, std::string(action_key(request))};
        const ActionContext context{session.bridge,          session.machine, account,
                                    session.membership.head, steady_now(),    received.queue_delay};
        session.bridge.agent_actions.begin(session.bridge.tasks, key, request.body, request.id,
                                           session.replies, [context, key, body = request.body] {
                                               return execute_agent_action(context, key.sender,
                                                                           key.action, body);
                                           });
    }

    Result<void> send_reply(Reply reply) const {
        auto* deck = reply.result ? std::get_if<wire::result::Deck>(&*reply.result) : nullptr;
        if (deck && !is_phone(session, sender)) {
            deck->desktop_control = true;
            // Must come before the send, which moves `reply` away. The token is tied to the id of
            // the reply that carries the deck.
            session.deck_tokens.issue(sender, reply.id);
        }

        // The reserved counter is spent on this reply; the apology below goes without one.
        const Rejections rejections =
            TRY(send_to_device(session, sender, {std::move(reply)}, received.reply_counter));
        log_rejections("a reply", rejections);
        // Other refusals by the relay end with the log line. Rejections of the apology itself are
        // not looked at, so it cannot lead to another.
        if (std::ranges::none_of(rejections, is_too_large)) return {};
        const Reply apology = wire::failed_reply(
            request.id, "That is too large to send to your phone. It is on your computer.");
        TRY(send_to_device(session, sender, {apology}));
        return {};
    }
};

}  // namespace

Result<void> handle_request(RelaySession& session, const Received& received,
                            const Request& request) {
    // Checked before routing, so no method sees such a request and nothing is changed by it.
    if (received.holds_lone_surrogates) {
        session.replies.send(
            {received.from,
             wire::failed_reply(request.id, std::string(json::lone_surrogate_refusal),
                                "unreadable")});
        return {};
    }
    return std::visit(Router{session, received, request}, request.body);
}

}  // namespace pelko::bridge
