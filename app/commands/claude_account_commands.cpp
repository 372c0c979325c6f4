/*
 * Registers the commands that check, add, rename, remove and sign in to Claude accounts. Signing
 * in to the terminal's account and to an added one share start_claude_sign_in and differ only in
 * where the id comes from.
 */
#include "app/commands/families.h"
#include "core/agents/claude/account_edits.h"
#include "core/agents/claude/sign_in.h"
#include "core/state/opener.h"

namespace pelko::commands {

void add_claude_account_commands(Dispatcher& commands, Core& core) {
    using namespace claude;
    using Text = const std::string&;

    commands.add(
        "claude_auth",
        [&core](bool refresh) {
            // A false `refresh` still asks for a recheck, the narrower TerminalAndStale, and not
            // for none.
            return claude_auth_snapshot(core,
                                        refresh ? Recheck::Always : Recheck::TerminalAndStale);
        },
        "refresh");
    // The id is fixed here, so the page sends no argument; claude_account_sign_in below passes the
    // page's id instead.
    commands.add("claude_sign_in",
                 [&core] { return start_claude_sign_in(core, terminal_account_id); });
    // Takes no id, so the page cannot say which account's sign-in to cancel.
    commands.add("claude_sign_in_cancel", [&core] { cancel_claude_sign_in(core); });
    commands.add("claude_sign_in_terminal", [&core] { return sign_in_from_terminal(core); });
    // The address comes from a constant and not from the page.
    commands.add("open_claude_install",
                 [&core] { with_opener(core, std::string(install_page_url)); });

    commands.add("add_claude_account", [&core] { return claude_accounts_add(core); });
    commands.add(
        "rename_claude_account",
        [&core](Text id, Text name) { return claude_accounts_rename(core, id, name); }, "id",
        "name");
    commands.add(
        "remove_claude_account", [&core](Text id) { return claude_accounts_remove(core, id); },
        "id");
    commands.add(
        "claude_account_sign_in", [&core](Text id) { return start_claude_sign_in(core, id); },
        "id");
}

}  // namespace pelko::commands
