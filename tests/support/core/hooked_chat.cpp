/*
 * Feeds hook events straight into the core and lets a test look at the outcome. HookedChat builds
 * the event and passes it on; the HookRun it gives back holds either the reply or the means to ask
 * for it later. The methods that look at records and cards copy them while the core is locked, so
 * the results stay valid when the core moves on.
 */
#include "tests/support/core/hooked_chat.h"

#include <stdexcept>

#include "core/replies/answers.h"
#include "core/replies/hook_events.h"
#include "core/store/cards.h"

namespace pelko::test {

HookRun::HookRun(sessions::ConnectionId connection, sessions::HookOutcome outcome)
    : connection(connection) {
    // Exactly one of the two members is set here; `reply` relies on `held_` being there as long as
    // `reply_` is empty.
    if (auto* held = std::get_if<sessions::HeldReply>(&outcome)) {
        held_ = std::move(*held);
    } else {
        reply_ = std::get<sessions::HookReply>(std::move(outcome));
    }
}

const std::optional<sessions::HookReply>& HookRun::reply() {
    if (reply_) return reply_;
    // With no time to wait this merely looks whether the reply has come. Once it has, it is kept,
    // and later calls do not ask again.
    const auto late = with_timeout(0s, [&] { return held_->wait(); });
    if (late && *late) reply_ = (*late)->reply;
    return reply_;
}

json::Value HookRun::output() {
    return reply() && reply_->output ? json::parse(*reply_->output).value() : json::Value();
}

HookRun HookedChat::send(std::string_view event_name, const json::Object& members,
                         sessions::HookWait wait, std::uint64_t since_ms) const {
    // Shared by all chats of the test program, so no two runs have the same connection.
    static sessions::ConnectionId last_connection = 0;
    json::Object event{{"session_id", id}, {"cwd", cwd.string()}, {"hook_event_name", event_name}};
    for (const auto& [name, value] : members) event.set(name, value);
    const sessions::HookCall call{++last_connection, agent, wait, since_ms,
                                  std::move(event),  origin};
    return {call.connection, replies::handle_hook_event(core, call)};
}

HookRun HookedChat::tool_event(std::string_view event_name, std::string_view tool,
                               json::Value input, json::Object members) const {
    members.set("tool_name", tool);
    members.set("tool_input", std::move(input));
    return send(event_name, members);
}

std::string claude_wake_up_prompt(std::string_view stop_hook_error) {
    return fmt::format(
        "<task-notification>\n<summary>Stop hook feedback</summary>\n</task-notification>\n"
        "<system-reminder>\nStop hook blocking error from command \"Stop\": {}\n"
        "</system-reminder>",
        stop_hook_error);
}

HookRun HookedChat::end_turn(std::string_view message) const {
    const json::Object members{{"last_assistant_message", message}};
    // The run of this first Stop is dropped. The twin is sent after it has been handled, with the
    // same message and the current time as its `since_ms`.
    send("Stop", members);
    return send("Stop", members, sessions::HookWait::First, std::uint64_t(now_ms()));
}

SessionRecord HookedChat::record() const {
    const auto state = core.lock();
    const auto* record = state->store.sessions.find(id);
    if (!record) throw std::runtime_error("the chat has no record");
    return *record;
}

std::vector<Card> HookedChat::cards() const {
    const auto state = core.lock();
    std::vector<Card> cards;
    for (const Card* card : cards_for_session(state->store, id)) cards.push_back(*card);
    return cards;
}

std::vector<std::string> HookedChat::bodies_with(std::string_view text) const {
    std::vector<std::string> bodies;
    for (const Card& card : cards()) {
        if (card.body && card.body->contains(text)) bodies.push_back(*card.body);
    }
    return bodies;
}

Card HookedChat::card() const {
    const auto all = cards();
    // Guards tests against acting on the wrong card when a chat has more than one.
    if (all.size() != 1) throw std::runtime_error(fmt::format("the chat has {} cards", all.size()));
    return all.front();
}

void HookedChat::answer(Answer answer) const {
    // Replaces whatever card id the caller has set.
    answer.card_id = card().id;
    replies::core_answer(core, std::move(answer));
    // Locked only now, since core_answer is given the core rather than a locked state. Taking the
    // held card and settling it commits the answer at once.
    auto state = core.lock();
    replies::settle_removed_cards(core, state, take_held_card(state->store));
}

}  // namespace pelko::test
