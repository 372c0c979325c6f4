#include "core/service/service.h"

#include "base/files.h"
#include "core/agents/antigravity/cli/lifetime.h"
#include "core/agents/claude/sign_in.h"
#include "core/service/background.h"
#include "core/service/kept_data_folder.h"
#include "core/service/open_core.h"
#include "core/service/shut_down.h"
#include "core/service/socket_server.h"
#include "core/state/changes.h"
#include "core/state/persist_queue.h"
#include "platform/memory.h"

namespace pelko::service {

Result<std::unique_ptr<RunningCore>> core_start_app(CoreConfig config, Descriptor lock,
                                                    const StopAsked& stop_asked) {
    // A hook's request may be the whole of a file to write, and many may come at once.
    platform::return_large_blocks_when_freed();
    // From here on, the data files are written into the folder that was locked and checked.
    auto folder = TRY(KeptDataFolder::open(config.data_home, std::move(lock)));
    auto opened = TRY(open_core(std::move(config), stop_asked));
    TRY(unless_stop_asked(stop_asked));
    // Hooks that connect from now on wait in the socket's queue until the core has caught up.
    auto listener = TRY(claim_socket(opened.core->config.socket_path()));
    TRY(folder->note_socket(opened.core->config.socket_path()));

    // From here on, a stop shuts the core down in order, as it goes.
    std::unique_ptr<RunningCore> running(
        new RunningCore(std::move(folder), std::move(opened.core)));
    Core& core = running->core();
    TaskGroup& loops = running->loops_;
    start_shell_path_probe(core, loops);
    catch_up(core, stop_asked);
    if (opened.needs_saving) {
        queue_state_persist(core, core.lock());
        write_persist_queue(core);
    }
    TRY(unless_stop_asked(stop_asked));
    loops.spawn("data folder",
                [&core, &folder = *running->folder_, listener = std::move(listener)]() mutable {
                    folder.keep(core, std::move(listener));
                });
    start_loops(core, loops);
    return running;
}

RunningCore::RunningCore(std::unique_ptr<KeptDataFolder> folder, std::unique_ptr<Core> core)
    : folder_(std::move(folder)), core_(std::move(core)) {}

RunningCore::~RunningCore() {
    shut_down();
}

void RunningCore::shut_down() {
    Core& core = *core_;
    if (core.closing) return;
    carry_out_held_answer(core);

    core.closing = true;
    core.changes->close();
    claude::cancel_claude_sign_in(core);
    loops_.cancel();
    save_and_let_agents_go(core);
    antigravity::save_open_threads(core);
    write_persist_queue(core);

    loops_.stop();
    // Once no look at the folder can bind it again.
    folder_->remove_socket();
    // Before the tasks are cut short: a tool may still have in its input what it was written.
    antigravity::await_cli_tools_ended(core);
    core.tasks.stop();
}

bool RunningCore::is_saved() const {
    return core_->persist_queue->is_saved();
}

void RunningCore::also_keep(KeptInFolder& kept) {
    folder_->also_keep(kept);
}

void RunningCore::let_go(KeptInFolder& kept) {
    folder_->let_go(kept);
}

std::string RunningCore::unsaved_text() const {
    return fmt::format(
        "Pelko could not save its last changes to {}; what changed since its last save is lost.",
        core_->config.data_home.string());
}

}  // namespace pelko::service
