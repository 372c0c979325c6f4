#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "core/state/config.h"
#include "core/state/core_state.h"

namespace pelko::inline state {

/// Whether Pelko was asked to stop. A long pass that is given it ends early, between chats, with
/// the state as it was or as far as the pass got, each change whole.
using StopAsked = std::function<bool()>;

class ChangeFeed;
class Opener;
class PersistQueue;
class SearchPath;
class SnapshotPublisher;

/// The core lock, held. It stands for the `CoreState` wherever a function takes one.
class [[nodiscard]] LockedState {
public:
    CoreState* operator->() const { return state_; }
    CoreState& operator*() const { return *state_; }
    operator CoreState&() const { return *state_; }

    /// Releases the lock before the end of the scope. The state is out of reach afterwards.
    void unlock() {
        state_ = nullptr;
        lock_.unlock();
    }

    /// Waits, without the lock meanwhile, until `ready()` holds. It is asked after every published
    /// change; `with_timeout` puts a limit on it.
    template <class Predicate>
    void wait_until(Predicate ready) {
        state_->changed.wait(lock_, ready);
    }

private:
    friend class Core;
    LockedState(std::mutex& mutex, CoreState& state) : lock_(mutex), state_(&state) {}

    std::unique_lock<std::mutex> lock_;
    CoreState* state_;
};

/// The failure of a road that Pelko's closing cut short. Words that it carried come back with the
/// closing's own reason, as those that the shut-down gives back do.
inline std::unexpected<Error> closing_failure() {
    return std::unexpected(Error{"Pelko is shutting down.", ECANCELED});
}
inline bool is_closing_failure(const Error& error) {
    return error.code == ECANCELED;
}

/// All that Pelko knows while it runs. It only holds data: the operations are free functions in the
/// folders of their subjects.
///
///     auto state = core.lock();
///     store_add_card(state->store, std::move(card));
///     publish_core_change(core, state);
class Core {
public:
    /// An empty core that announces and saves its changes. "core/service" makes a running one.
    Core(CoreConfig config, const UpcallTable& upcalls);
    /// Ends the core's tasks, and writes what has not been written yet.
    ~Core();

    /// Every tool call of every agent waits for this lock: hold it briefly, and never twice.
    LockedState lock() { return {mutex_, state_}; }

    const CoreConfig config;
    const UpcallTable up;
    /// Set when the shut-down begins. Background work starts nothing new once it is.
    std::atomic<bool> closing = false;

    const std::unique_ptr<ChangeFeed> changes;
    const std::unique_ptr<SnapshotPublisher> snapshots;
    const std::unique_ptr<PersistQueue> persist_queue;
    const std::unique_ptr<SearchPath> search_path;
    const std::unique_ptr<Opener> opener;

    Slot<sessions::Runtime> sessions;
    Slot<readings::Runtime> readings;
    Slot<media::Runtime> media;
    Slot<agents::Runtime> agents;
    Slot<claude::Runtime> claude;
    Slot<codex::Runtime> codex;
    Slot<antigravity::Runtime> antigravity;
    Slot<replies::Runtime> replies;
    Slot<chats::Runtime> chats;
    Slot<routines::Runtime> routines;
    Slot<setup::Runtime> setup;
    Slot<usage::Runtime> usage;

    /// Background work of every kind. It ends before the core does, so it may keep a `Core&`.
    TaskGroup tasks;

private:
    std::mutex mutex_;
    CoreState state_;
};

/// Ends every change of the state. It only takes note: the windows are told shortly after, if they
/// can see a difference, and the files are written within the debounce interval.
void publish_core_change(Core& core, CoreState& state);

/// Ends the change of an agent's event like `publish_core_change`. When the deck gained a card that
/// the state file keeps since `Store::kept_cards_added` was `kept_before`, the change is one that
/// `flush_persist_now` writes: the card is on disk before the agent that brought it hears back, and
/// before any window or phone shows it, so that a crash cannot lose it.
void publish_event_change(Core& core, CoreState& state, std::uint64_t kept_before);

/// Has the files written like `publish_core_change`, for a change that no window can see.
void queue_state_persist(Core& core, const CoreState& state);

/// Under the lock, once the state is loaded and before anyone changes it: has the first save copy
/// only what changed since, as every later one does, and not the whole state while agents wait.
/// `state_digest` is that of the state file's text that was read, where one was: the first card
/// that an event brings goes to the journal without reading the whole file again.
void prepare_first_save(Core& core, const CoreState& state,
                        std::optional<std::string> state_digest);

/// Returns once what must survive a crash (an answer, an undo, a reply in flight) is on disk, and
/// at once when nothing of the kind was published. Call it without the lock.
void flush_persist_now(Core& core);

/// Like `flush_persist_now`, for what hands the user's words on to an agent: it also covers the
/// change that gave them, whose lock may still be held as this is called. Call it without the lock.
void save_before_handing_on(Core& core);

/// Returns once every published change is on disk. Call it without the lock.
void write_persist_queue(Core& core);

/// Tells the windows that the chat's thread changed, at most twice a second and never missing the
/// last change. With or without the lock.
void signal_thread_changed(Core& core, std::string_view chat_id);

/// Tell the windows that the agents or their accounts changed, and that the routines did.
void signal_machine_info_changed(Core& core);
void signal_routines_changed(Core& core);

}  // namespace pelko::inline state
