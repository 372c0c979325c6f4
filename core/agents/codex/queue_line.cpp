#include "core/agents/codex/queue_line.h"

#include <algorithm>

#include "base/utility.h"
#include "core/agents/codex/app_server.h"
#include "core/agents/codex/state.h"
#include "core/state/persist_queue.h"

namespace pelko::codex {

namespace {

/// Whether the words of `id` may go now: Codex's queue, which keeps no order of its own between
/// two runs at once, is done with those before them.
bool has_turn(const State& codex, const std::string& chat_id, sessions::Words::Id id) {
    const auto* line = lookup(codex.queue_line, chat_id);
    if (!line || !line->contains(id)) return true;
    return *line->begin() == id && std::ranges::none_of(*line, [&](sessions::Words::Id other) {
        return other != id && codex.queueing.contains(other);
    });
}

}  // namespace

void join_queue_line(CoreState& state, const std::string& chat_id, sessions::Words::Id id) {
    state.codex->queue_line[chat_id].insert(id);
}

bool await_turn_in_line(Core& core, LockedState& state, const std::string& chat_id,
                        sessions::Words::Id id) {
    const auto is_settled = [&] {
        return state->shutting_down || !state->codex->in_transit.contains(id);
    };
    state.wait_until([&] { return is_settled() || has_turn(*state->codex, chat_id, id); });
    if (is_settled()) return false;
    state->codex->queueing.insert(id);
    // A kill from now on gives them back as words whose delivery is not confirmed.
    core.persist_queue->note_urgent_change();
    publish_core_change(core, state);
    return true;
}

void leave_queue_line(CoreState& state, const std::string& chat_id, sessions::Words::Id id) {
    auto& line = state.codex->queue_line;
    if (auto* waiting = lookup(line, chat_id); waiting && waiting->erase(id) && waiting->empty()) {
        erase_id(line, chat_id);
    }
    state.changed.notify_all();
}

bool waits_in_queue_line(const CoreState& state, sessions::Words::Id id) {
    if (state.codex->queueing.contains(id)) return false;
    return std::ranges::any_of(state.codex->queue_line,
                               [&](const auto& chat) { return chat.second.contains(id); });
}

Result<void> queue_in_turn(Core& core, const QueuedMessage& message, sessions::Words::Id id,
                           Duration limit) {
    flush_persist_now(core);
    {
        const auto state = core.lock();
        if (state->shutting_down || !state->codex->in_transit.contains(id)) {
            return closing_failure();
        }
    }
    return run_codex_queue(core, message, limit);
}

}  // namespace pelko::codex
