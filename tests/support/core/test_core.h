#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/records/persisted.h"
#include "core/service/service.h"
#include "core/state/changes.h"
#include "core/state/core.h"
#include "tests/support/sample_cards.h"
#include "tests/support/scratch.h"

namespace pelko::test {

/// A core on a scratch home, which knows nothing of this machine's own agents.
///
///     TestCore test;
///     test.config.agents = {AgentKind::Codex};   // Before the core is first used.
///     test.add_session("chat");
///     store_add_card(test.lock()->store, sample_card("c1", CardKind::Question, "chat"));
class TestCore {
public:
    TestCore();
    ~TestCore();

    /// The user's home. The data folder is ".pelko" in it, and the agents' PATH begins with "bin".
    Scratch home;
    /// Every agent's program is set to its name in "bin", where a test may write a script. The
    /// helper is off.
    CoreConfig config;

    /// The core, opened from the data folder on first use. It has no socket and no periodic work.
    Core& core();
    operator Core&() { return core(); }
    LockedState lock() { return core().lock(); }

    /// Opens the core as the application does, with its socket and its loops.
    Core& start();
    /// Shuts a started core down, or saves and drops an opened one. The next use opens another.
    void stop();
    /// Drops the core as a kill would: the next one finds only what was on disk at this moment.
    void kill();
    /// The same, and `meanwhile` lets go whatever the core would wait for as it ends.
    void kill(const std::function<void()>& meanwhile);
    /// What a start would find on disk: the state file, with what its journal adds.
    Persisted saved_state() const;
    /// The replies that the state file on disk has as on their way, whose delivery a restart
    /// cannot confirm.
    Persisted::ByChat<std::vector<std::string>> saved_replies() const;

    /// Adds the record of a chat that works in the home folder.
    void add_session(std::string id, AgentKind agent = AgentKind::Claude,
                     SessionState state = SessionState::Idle);

private:
    std::unique_ptr<Core> opened_;
    std::unique_ptr<service::RunningCore> running_;
};

/// The ids of the cards that were offered to whoever notifies the user since the subscription
/// began, or since the last call.
std::vector<std::string> announced_cards(Core& core, ChangeSubscription& changes);

}  // namespace pelko::test
