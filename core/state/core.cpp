/*
 * Starts and ends the shared core and passes on each finished change. Publishing only leaves
 * notes, under the core lock, for the saving and snapshot tasks, and wakes waiting threads. The
 * functions that write files take that lock themselves, so a caller that holds it would deadlock.
 */
#include "core/state/core.h"

#include "core/state/changes.h"
#include "core/state/opener.h"
#include "core/state/persist_queue.h"
#include "core/state/search_path.h"
#include "core/state/snapshot.h"

namespace pelko::inline state {

Core::Core(CoreConfig core_config, const UpcallTable& upcalls)
    : config(std::move(core_config)),
      up(upcalls),
      changes(std::make_unique<ChangeFeed>()),
      snapshots(std::make_unique<SnapshotPublisher>()),
      persist_queue(std::make_unique<PersistQueue>(config)),
      search_path(std::make_unique<SearchPath>(config)),
      opener(std::make_unique<Opener>()) {
    state_.up = upcalls;
    state_.store = store_new(wall_now(), config.undo_window);
    // The tasks use the whole core, so they start once its members are built and the store is in
    // place.
    tasks.spawn("snapshots", [this] { snapshots->run(*this); });
    tasks.spawn("saving", [this] { persist_queue->run(*this); });
}

Core::~Core() {
    closing = true;
    changes->close();
    // The tasks end first, so that the last write covers what they changed.
    tasks.stop();
    write_persist_queue(*this);
}

void publish_core_change(Core& core, CoreState& state) {
    core.persist_queue->note_change(state);
    core.snapshots->note_change();
    state.changed.notify_all();
}

void publish_event_change(Core& core, CoreState& state, std::uint64_t kept_before) {
    // This comes before publishing because the queue marks the change to come: with 7 noted, it
    // marks 8, and the publish makes number 8.
    if (state.store.kept_cards_added != kept_before) core.persist_queue->note_brought_cards();
    publish_core_change(core, state);
}

void queue_state_persist(Core& core, const CoreState& state) {
    core.persist_queue->note_change(state);
}

void flush_persist_now(Core& core) {
    core.persist_queue->write_urgent(core);
}

// Taking the lock and dropping it waits out a holder that is still publishing its change.
void save_before_handing_on(Core& core) {
    // The change is noted before its lock is let go.
    core.lock().unlock();
    flush_persist_now(core);
}

void prepare_first_save(Core& core, const CoreState& state,
                        std::optional<std::string> state_digest) {
    core.persist_queue->take_first_copies(state);
    if (state_digest) core.persist_queue->know_state_digest(*std::move(state_digest));
}

void write_persist_queue(Core& core) {
    core.persist_queue->write_all(core);
}

void signal_thread_changed(Core& core, std::string_view chat_id) {
    core.changes->send_thread_changed(chat_id);
}

void signal_machine_info_changed(Core& core) {
    core.changes->send(MachineInfoChanged{});
}

void signal_routines_changed(Core& core) {
    core.changes->send(RoutinesChanged{});
}

}  // namespace pelko::inline state
