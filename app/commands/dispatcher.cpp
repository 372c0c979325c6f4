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
    OwedReply(OwedReply&& other) noexcept : respond_(std::exchange(other.respond_, nullptr)) {}
    ~OwedReply() {
        if (respond_) respond_(fail("Pelko is shutting down."));
    }

    void give(Reply reply) { std::exchange(respond_, nullptr)(std::move(reply)); }

private:
    Respond respond_;
};

}  // namespace

void Dispatcher::insert(std::string name, Command command) {
    if (!commands_.try_emplace(name, std::move(command)).second) {
        throw std::logic_error("two commands are named " + name);
    }
}

void Dispatcher::dispatch(Call call, Respond respond) {
    const Command* command = lookup(commands_, call.name);
    if (!command) return respond(fail("Command {} not found", call.name));
    if (command->mode == Mode::Immediate) return respond(run(*command, call));

    std::string name = call.name;
    calls_.spawn(std::move(name), [this, command, call = std::move(call),
                                   reply = OwedReply(std::move(respond))]() mutable {
        reply.give(run(*command, call));
    });
}

Reply Dispatcher::run(const Command& command, const Call& call) {
    try {
        Value value = TRY(command.work(call));
        if (command.mode == Mode::TaskThenState) value = current_snapshot(core_);
        if (auto* text = std::get_if<JsonText>(&value)) return std::move(*text);
        if (auto* bytes = std::get_if<Bytes>(&value)) return std::move(*bytes);
        if (auto* error = std::get_if<ErrorObject>(&value)) return std::move(*error);
        // A later snapshot may have gone out as an event while this command was finishing.
        return JsonText{newest_snapshot(core_)->json};
    } catch (const std::exception& error) {
        log_line("pelko: command {} failed: {}", call.name, error.what());
        return fail("Command {} failed: {}", call.name, error.what());
    }
}

void Dispatcher::finish() {
    calls_.join();
}

void Dispatcher::stop() {
    calls_.stop();
}

}  // namespace pelko::commands
