#pragma once

namespace pelko::shell {

class Application;

/// `finish_phone_only`: once a phone can take the cards, they no longer show up on this desktop,
/// and the window closes where the tray can bring it back.
void add_phone_only_command(Application& application);

}  // namespace pelko::shell
