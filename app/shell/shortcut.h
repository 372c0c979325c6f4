#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// Reads modifiers and one key joined by "+", as in "Control+Alt+Space" or "Super+KeyJ".
std::optional<platform::Shortcut> parse_shortcut(std::string_view text);

/// The key combination that opens the popout from anywhere. Its calls wait for the desktop.
class GlobalShortcut {
public:
    explicit GlobalShortcut(platform::Desktop& desktop) : desktop_(desktop) {}

    /// Makes this the only shortcut, unless it is the text of the last call. A blank one is none.
    void register_global_shortcut(const std::string& text);

    /// Why the shortcut does not work, in a sentence for the user.
    std::optional<std::string> status();

private:
    platform::Desktop& desktop_;
    Semaphore turn_;
    std::optional<std::string> text_;
    std::optional<platform::Shortcut> active_;
    std::optional<std::string> error_;
};

}  // namespace pelko::shell
