#pragma once

#include <string>
#include <vector>

#include "base/channel.h"
#include "core/records/routine.h"
#include "core/state/card_state.h"
#include "core/state/chat_state.h"
#include "core/state/slot.h"
#include "core/state/subjects.h"
#include "core/store/store.h"

namespace pelko::inline state {

/// Everything behind the core lock. A function that takes it runs under that lock, and so does no
/// file, process or database work and never waits.
struct CoreState {
    /// The same table as the core's, for functions that are given the state alone.
    UpcallTable up;

    Store store;
    CardState cards;
    ChatState chats;
    OwnedChats owned;

    std::vector<Routine> routine_list;
    /// The chat of each routine that is running, by routine id; empty while the run starts.
    ById<std::string> routine_runs;

    /// Set late in the shut-down. From then on nothing more is sent to an agent.
    bool shutting_down = false;
    /// What `LockedState::wait_until` waits on. Publishing a change notifies it.
    Condition changed;

    Slot<deck::State> deck;
    Slot<sessions::State> sessions;
    Slot<follow_ups::State> follow_ups;
    Slot<readings::State> readings;
    Slot<media::State> media;
    Slot<agents::State> agents;
    Slot<claude::State> claude;
    Slot<codex::State> codex;
    Slot<antigravity::State> antigravity;
    Slot<replies::State> replies;
    Slot<chats::State> chat_views;
    Slot<routines::State> routines;
    Slot<setup::State> setup;
};

}  // namespace pelko::inline state
