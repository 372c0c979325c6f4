/*
 * Runs calls by name and sees that each gets one reply. An immediate command is answered on the
 * calling thread; other modes get a task of their own. run turns a result or an exception into a
 * reply, or returns nothing where the newest state is to be the reply. Replies from tasks that
 * carry a state and the state events both pass through with_newest_state, whose permit keeps them
 * in order.
 */
#include "app/commands/dispatcher.h"

#include <stdexcept>

#include "base/log.h"
#include "base/utility.h"

namespace pelko::commands {
namespace {

/// Sees to it that a call is answered even when its task is cancelled or never begins.
class OwedReply {
public:
    explicit OwedReply(Respond respond) : respond_(std::move(respond)) {}
    // The source must be emptied explicitly: a moved-from function is left in an unspecified
    // state, and the old object's destructor might answer as well.
    OwedReply(OwedReply&& other) noexcept : respond_(std::exchange(other.respond_, nullptr)) {}
    ~OwedReply() {
        if (respond_) respond_(fail("Pelko is shutting down."));
    }

    // Empties respond_ before calling it, so the destructor stays silent. It may be called only
    // once, as a second call would invoke an empty function.
    void give(Reply reply) { std::exchange(respond_, nullptr)(std::move(reply)); }

private:
    Respond respond_;
};

}  // namespace

void Dispatcher::insert(std::string name, Command command) {
    // The name is passed as an lvalue and copied, so it is still whole for the message. A
    // duplicate leaves the first command in place.
    if (!commands_.try_emplace(name, std::move(command)).second) {
        throw std::logic_error("two commands are named " + name);
    }
}

void Dispatcher::dispatch(Call call, Respond respond) {
    // The task below keeps this pointer, so the table must not change once calls are running.
    const Command* command = lookup(commands_, call.name);
    if (!command) return respond(fail("Command {} not found", call.name));
    if (command->mode == Mode::Immediate) {
        auto reply = run(*command, call);
        return respond(reply ? *std::move(reply) : JsonText{newest_snapshot(core_)->json});
    }

    // Copied first, because the lambda's capture moves the call, name included, in the same
    // expression that passes the name.
    std::string name = call.name;
    calls_.spawn(std::move(name), [this, command, call = std::move(call),
                                   reply = OwedReply(std::move(respond))]() mutable {
        if (auto given = run(*command, call)) return reply.give(*std::move(given));
        with_newest_state(
            [&](const SharedSnapshot& newest) { reply.give(JsonText{newest->json}); });
    });
}

void Dispatcher::with_newest_state(const std::function<void(const SharedSnapshot&)>& post) {
    // The first snapshot may have to be taken, which waits: not with the permit held.
    newest_snapshot(core_);
    // The snapshot is read only with the permit held. Were it read before, a reply could take
    // state 5, an event could post state 6, and the page would then fall back to 5.
    const auto permit = state_order_.acquire();
    post(core_.snapshots->newest());
}

std::optional<Reply> Dispatcher::run(const Command& command, const Call& call) {
    try {
        Value value = TRY(command.work(call));
        // The command's own value gives way to a snapshot, which matches none of the three cases
        // below; run then returns nullopt and dispatch replies with the newest state.
        if (command.mode == Mode::TaskThenState) value = current_snapshot(core_);
        if (auto* text = std::get_if<JsonText>(&value)) return std::move(*text);
        if (auto* bytes = std::get_if<Bytes>(&value)) return std::move(*bytes);
        if (auto* error = std::get_if<ErrorObject>(&value)) return std::move(*error);
        // A later snapshot may have gone out as an event while this command was finishing.
        return std::nullopt;
    } catch (const std::exception& error) {
        log_line("pelko: command {} failed: {}", call.name, error.what());
        return fail("Command {} failed: {}", call.name, error.what());
    }
}

// Waits for the calls under way to end by themselves, whereas stop() cuts them short and leaves
// OwedReply to answer those without a reply.
void Dispatcher::finish() {
    calls_.join();
}

void Dispatcher::stop() {
    calls_.stop();
}

}  // namespace pelko::commands
