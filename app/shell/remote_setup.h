#pragma once

#include <string>
#include <string_view>

#include "base/process.h"

namespace pelko::shell {

/// The installer, as the application carries it and as each release carries it beside the program:
/// it checks the computer and the user, installs a verified copy of Pelko in the user's home, and
/// goes on to the host's guided set-up. With arguments it also prepares, applies and rolls back
/// the host's updates.
std::string_view installer_script();

/// What the other computer runs: the guided set-up's variables and checks, then the installer.
/// `token` and `account_words` must have been checked, for they are placed in the text.
std::string remote_setup_script(std::string_view token, std::string_view account_words,
                                std::string_view installer = installer_script());

/// The `ssh` command that runs the set-up on `host` over a terminal of its own. It never asks for
/// a password, trusts no host key that it does not know, forwards nothing, and has no escape
/// character that a reply could trigger.
Command remote_setup_command(const Path& ssh_program, std::string_view host, std::string_view token,
                             std::string_view account_words,
                             std::string_view installer = installer_script());

}  // namespace pelko::shell
