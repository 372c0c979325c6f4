#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "core/state/core.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// Reads modifiers and one key joined by "+", as in "Control+Alt+Space" or "Super+KeyJ".
std::optional<platform::Shortcut> parse_shortcut(std::string_view text);

/// The key combination that opens the popout from anywhere. Its calls wait for the desktop.
class GlobalShortcut {
public:
    explicit GlobalShortcut(platform::Desktop& desktop) : desktop_(desktop) {}

    /// Registers the shortcut of the settings, when its text has changed. A blank one is none.
    void follow_settings(Core& core);

    /// Why the shortcut does not work, in a sentence for the user.
    std::optional<std::string> status();

private:
    void register_global_shortcut(std::string_view text);

    platform::Desktop& desktop_;
    Semaphore turn_;
    std::optional<std::string> text_;
    std::optional<platform::Shortcut> active_;
    std::optional<std::string> error_;
};

}  // namespace pelko::shell
