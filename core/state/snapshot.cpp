#include "core/state/snapshot.h"

#include <algorithm>
#include <ranges>

#include "base/json/codec.h"
#include "base/utility.h"
#include "core/state/chat_filter.h"
#include "core/state/persist_queue.h"
#include "core/state/upcalls.h"
#include "core/store/views.h"

namespace pelko::inline state {
namespace {

/// The least time between two snapshots that changes bring about.
constexpr Duration burst_pause = 25ms;
/// The least pause after a snapshot, as a multiple of the time for which it held the core lock: so
/// the snapshots of a large deck keep no more than a tenth of the lock's time from the hooks.
constexpr int pause_per_hold = 9;
/// The same as a multiple of the time that building the snapshot took, its text included: so
/// building those snapshots keeps no more than a quarter of a processor from the tasks that hooks
/// wait for. Waiting for the lock, or for a save that must reach the disk first, builds nothing
/// and does not lengthen the pause, so that a slow disk does not hold back the next change shown.
constexpr int pause_per_build = 3;

const Card& card_of(const Card& card) {
    return card;
}
const Card& card_of(const SharedCard& card) {
    return *card;
}

/// Leaves out the chats and cards of agents that this computer does not serve. `deck` and
/// `skipped` are the view's own or their copies.
void keep_served_agents(const Core& core, const CoreState& state, AppState& view, auto& deck,
                        auto& skipped) {
    std::erase_if(view.sessions, [&](const Session& chat) {
        return !chat_filtered(core, state, chat.id, chat.agent);
    });
    const auto is_hidden = [&](const Card& card) { return !card_filtered(core, state, card); };
    const auto is_hidden_copy = [&](const auto& card) { return is_hidden(card_of(card)); };
    // The lists of a view, or the copies of a snapshot.
    erase_if(deck, is_hidden_copy);
    erase_if(skipped, is_hidden_copy);
    view.can_undo = view.can_undo && !is_hidden(state.store.held->card);
    std::erase_if(view.shelf, [&](auto& id) { return !contains(view.sessions, id, &Session::id); });
}

/// Of the last task list of the current turn.
std::optional<TaskProgress> task_progress(const std::vector<ThreadItem>& items) {
    for (const ThreadItem& item : items | std::views::reverse) {
        if (item.role == ThreadRole::User) break;
        if (!item.tasks) continue;
        if (item.tasks->empty()) break;
        const auto done =
            std::ranges::count(*item.tasks, TaskStatus::Completed, &AgentTask::status);
        return TaskProgress{.done = std::uint64_t(done), .total = item.tasks->size()};
    }
    return std::nullopt;
}

/// Where a chat waits for the user that has asked for nothing that Pelko could answer: its
/// request went to its own window alone. A chat that Pelko drives asks through Pelko.
std::optional<std::string> waits_in(const CoreState& state, const Session& chat,
                                    const CardChats& card_chats) {
    if (chat.state != SessionState::NeedsYou || card_chats.has_card(chat.id)) return std::nullopt;
    const auto* record = state.store.sessions.find(chat.id);
    if (record && record->app_driven) return std::nullopt;
    return state.up.state->chat_app_name(state, chat.id).value_or(std::string(terminal_wait));
}

/// What the view shows of the chats, once its cards are in `deck` and `skipped`.
void add_chats_view(const Core& core, const CoreState& state, const CardChats& card_chats,
                    AppState& view, auto& deck, auto& skipped) {
    if (core.config.agents) keep_served_agents(core, state, view, deck, skipped);
    for (Session& chat : view.sessions) {
        chat.waits_in = waits_in(state, chat, card_chats);
        // Held at a dialog that only its own window answers, it takes a stop at its next step at
        // the soonest, once the user has answered there: no surface offers one before.
        if (chat.waits_in) chat.can_stop = false;
        if (const auto* items = lookup(state.chats.live_items, chat.id)) {
            chat.task_progress = task_progress(*items);
        }
        chat.follow_ups = state.up.state->chat_follow_ups_view(state, chat.id);
    }
}

}  // namespace

AppState build_app_state(const Core& core, const CoreState& state) {
    AppState view = store_app_state(state.store);
    add_chats_view(core, state, CardChats(state.store), view, view.deck, view.skipped);
    return view;
}

SharedSnapshot current_snapshot(Core& core) {
    auto taken = run_blocking([&] { return core.snapshots->take(core); });
    // Whatever shows must survive a crash. The write covers at least the state that the snapshot
    // shows, however many changes come meanwhile; one that fails holds nobody back. Without the
    // lock, and where a task waits for the writer without keeping a thread.
    if (taken.unsaved_change) core.persist_queue->write_unless_tried(core, *taken.unsaved_change);
    // Told from the one before by its text, megabytes for a large deck.
    return run_blocking([&] { return core.snapshots->offer(core, std::move(taken)); });
}

SharedSnapshot newest_snapshot(Core& core) {
    auto newest = core.snapshots->newest();
    return newest ? newest : current_snapshot(core);
}

ChangeSubscription subscribe_core_changes(Core& core) {
    // No snapshots are taken while nobody listens, so the last one may be long out of date. The
    // second catches a change that came before the subscription could be seen.
    current_snapshot(core);
    auto subscription = core.changes->subscribe();
    current_snapshot(core);
    return subscription;
}

SharedSnapshot remote_app_state(Core& core, const std::optional<Machine>& machine) {
    auto state = core.lock();
    if (std::exchange(state->store.machine, machine) != machine) publish_core_change(core, state);
    state.unlock();
    return current_snapshot(core);
}

void SnapshotPublisher::note_change() {
    if (!outdated_.exchange(true)) changed_.raise();
}

void SnapshotPublisher::run(Core& core) {
    while (true) {
        changed_.wait();
        if (!outdated_.exchange(false) || !core.changes->has_subscribers()) continue;
        current_snapshot(core);
        sleep_for(std::max<Duration>({burst_pause, last_hold_.load() * pause_per_hold,
                                      last_build_.load() * pause_per_build}));
    }
}

SnapshotPublisher::Taken SnapshotPublisher::take(Core& core) {
    auto snapshot = std::make_shared<Snapshot>();
    auto state = core.lock();
    // The time that it really held the lock, whatever clock a test puts in place.
    const auto locked = std::chrono::steady_clock::now();
    outdated_ = false;
    const auto number = ++taken_;
    const auto unsaved_change = core.persist_queue->untried_urgent_change();
    // Under the lock each card is compared with the snapshot before's, and only those that
    // changed are copied; the view takes its copies of the others once the lock is free.
    auto cards = card_copies_.take(state->store);
    const CardChats card_chats(state->store, &card_copies_.card_counts(),
                               &card_copies_.asking_counts());
    snapshot->state = store_app_state_without_cards(state->store, card_chats);
    add_chats_view(core, state, card_chats, snapshot->state, cards.deck, cards.skipped);
    state.unlock();
    last_hold_ = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - locked);

    snapshot->state.deck = cards_of(cards.deck);
    snapshot->state.skipped = cards_of(cards.skipped);
    snapshot->json = json::to_text(snapshot->state);
    last_build_ = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - locked);
    return {.snapshot = std::move(snapshot), .number = number, .unsaved_change = unsaved_change};
}

SharedSnapshot SnapshotPublisher::newest() const {
    std::lock_guard lock(mutex_);
    return newest_;
}

SharedSnapshot SnapshotPublisher::offer(Core& core, Taken taken) {
    std::lock_guard lock(mutex_);
    if (taken.number < newest_number_) return newest_;
    newest_number_ = taken.number;
    if (!newest_ || newest_->json != taken.snapshot->json) {
        newest_ = std::move(taken.snapshot);
        core.changes->send(StateChanged{});
    }
    return newest_;
}

}  // namespace pelko::inline state
