#pragma once

namespace pelko::commands {
class Dispatcher;
}

namespace pelko::shell {

class Application;
class SshSetups;

/// The commands that concern the windows themselves, and the shell's built-in operations.
void add_window_commands(Application& application);

/// The steps of setting up another computer over SSH, which the main window takes.
void add_ssh_setup_commands(commands::Dispatcher& commands, SshSetups& setups);

}  // namespace pelko::shell
