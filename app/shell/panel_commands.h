#pragma once

namespace pelko::shell {

class Application;

/// The commands of the edge tab and the popout. On a desktop without panels they change nothing.
void add_panel_commands(Application& application);

}  // namespace pelko::shell
