/*
 * Registers the commands that answer a card, undo, and return what was skipped, forwarding each to
 * the replies code.
 */
#include "app/commands/families.h"
#include "core/replies/answers.h"

namespace pelko::commands {

void add_deck_commands(Dispatcher& commands, Core& core) {
    // The handler owns its decoded answer and can therefore move it on.
    commands.add_change(
        "answer", [&core](Answer answer) { return replies::core_answer(core, std::move(answer)); },
        "answer");
    commands.add_change("undo", [&core] { replies::core_undo(core); });
    commands.add_change("return_skipped", [&core] { replies::core_return_skipped(core); });
}

}  // namespace pelko::commands
