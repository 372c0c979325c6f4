#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/agent.h"

namespace pelko::setup {

/// The card by which a paired phone shows that it reaches this computer.
struct PhoneTest {
    std::optional<std::string> card_id;
    /// RFC 3339, once the card was answered with its button.
    std::optional<std::string> answered_at;
};

/// An agent that a set-up run could not connect, and why, in the user's words.
struct Problem {
    AgentKind agent = AgentKind::Claude;
    std::string text;
    bool operator==(const Problem&) const = default;
};

/// How a press of the global shortcut reaches Pelko on this desktop, as far as the set-up tells.
enum class ShortcutReach : std::uint8_t {
    Anywhere,  ///< Pelko, or the desktop's settings for it, hold the keys.
    /// The desktop holds them once it has asked its user, who may choose others there.
    OnceAllowed,
    /// Nothing does, until the user binds Pelko's command in the desktop's own configuration.
    OnceBound,
    /// Pelko asked for the keys and did not get them: another application holds them, GNOME's
    /// settings did not keep them, or the setting names no keys that Pelko can use.
    Refused,
    None,  ///< The desktop has no way to a shortcut, or no popout for it to open.
};

/// How the first-run set-up has gone in this run of Pelko. None of it is saved.
struct State {
    /// The repairs that Pelko made by itself in this run, for the settings screen to mention: the
    /// names of the agents whose hook entries pointed at an older place of the hook program.
    std::vector<std::string> hooks_updated;

    /// The series of set-up cards has been offered.
    bool offered = false;
    /// Each once, in the order in which a run first connected it.
    std::vector<AgentKind> connected;
    std::vector<Problem> problems;
    /// What the user chose for opening at login, and why that could not be done.
    bool open_at_login = false;
    std::optional<std::string> open_at_login_problem;
    /// Runs that connect agents or change the login item, and have not ended.
    std::uint32_t runs_in_flight = 0;
    bool result_posted = false;
    PhoneTest phone_test;
    /// Without a tray Pelko lives in its window, and closing that quits it.
    bool tray_shown = true;
    /// The desktop runs a notification service, which Pelko looks for as it starts.
    bool notifier_present = true;
    ShortcutReach shortcut_reach = ShortcutReach::Anywhere;
    /// What the desktop itself keeps the keys for, as the card says it.
    std::optional<std::string> shortcut_desktop_use;
};

}  // namespace pelko::setup
