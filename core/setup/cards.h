#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/tag.h"
#include "core/records/agent_setup.h"
#include "core/records/card.h"
#include "core/setup/state.h"
#include "core/state/core.h"

/// The first-run set-up happens in the deck: a short series of cards, each asking one thing.
namespace pelko::setup {

/// Where the cards should reach the user once set-up is done.
enum class Destination : std::uint8_t { Computer, Both, Phone };

/// A card of kind "setup" with these texts and nothing else.
Card setup_style_card(std::string id, Timestamp created, std::string title, std::string body,
                      std::string primary_label);

/// "claude", "codex", "antigravity" or "grok".
std::string_view agent_key_value(AgentKey agent);

/// A stored shortcut as this desktop names its keys: "Control+Alt+Space" as "Ctrl+Alt+Space".
std::string shortcut_label(std::string_view shortcut);

/// Whether the desktop shows our tray item, where Pelko stays while its window is closed. The
/// set-up cards say where to find Pelko by it. Takes the lock.
void set_tray_shown(Core& core, bool shown);

/// Whether the desktop runs a notification service, without which the set-up offers no
/// notifications: none could come. Takes the lock.
void set_notifier_present(Core& core, bool present);

/// What the set-up cards say of the shortcut, as the desktop's way to it becomes known, and what
/// the desktop itself keeps the keys for, in a sentence, where it does. A card that said otherwise,
/// in the deck, skipped or held for an undo, says it anew. Takes the lock.
void set_shortcut_reach(Core& core, ShortcutReach reach,
                        std::optional<std::string> desktop_use = std::nullopt);

/// Puts the series at the top of the deck, unless set-up is done, the series was offered before, or
/// a set-up card is in the deck. Pairing a phone is offered for a destination other than this
/// computer while remote access is off. Waits; call it without the lock.
void setup_card(Core& core, Destination destination, bool remote_on);

/// The same for both destinations, with remote access as the settings have it.
void core_begin_setup(Core& core);

json::Form json_form(json::Tag<Destination>);

}  // namespace pelko::setup
