#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json/tag.h"

namespace pelko::inline records {

/// Whether the runs of a routine that an agent schedules by itself make cards.
enum class RoutineCardsMode : std::uint8_t { Auto, Always, Never };

inline constexpr std::string_view default_shortcut = "Control+Alt+Space";

/// The contents of `settings.json`. The defaults hold while there is no such file.
struct Settings {
    bool launch_at_login = false;
    bool edge_tab = true;
    bool setup_done = false;
    std::string shortcut{default_shortcut};
    /// A chat's messages may be read by another agent when its own cannot.
    bool cross_help = true;
    /// By the key of the found routine; one without an entry is on `Auto`.
    std::map<std::string, RoutineCardsMode> routine_cards;
    bool remote_enabled = false;
    bool notifications = true;
    bool operator==(const Settings&) const = default;
};

json::Form json_form(json::Tag<RoutineCardsMode>);
json::Form json_form(json::Tag<Settings>);

}  // namespace pelko::inline records
