#pragma once

namespace pelko::shell {

class Application;

/// The commands that concern the windows themselves, and the shell's built-in operations.
void add_window_commands(Application& application);

}  // namespace pelko::shell
