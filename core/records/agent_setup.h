#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "core/records/choices.h"

namespace pelko::inline records {

/// The agents that the set-up view may list: those of `AgentKind`, and one that is only a name.
enum class AgentKey : std::uint8_t { Claude, Codex, Antigravity, Grok };

/// How far an agent is set up on a computer.
struct DetectedAgent {
    AgentKey agent = AgentKey::Claude;
    std::string name;
    bool found = false;
    bool connected = false;
    bool can_connect = false;
    std::string hint;
    std::string connect_note;
    std::optional<std::string> manual_step;  ///< A step that the user has to take by hand.
    std::optional<bool> signed_in;
    std::optional<AgentOptions> options;
    bool operator==(const DetectedAgent&) const = default;
};

enum class SignInStatus : std::uint8_t { Missing, SignedOut, SignedIn, Unknown };

enum class SignInAttempt : std::uint8_t { Idle, Waiting, Failed, TimedOut };

/// One Claude account.
struct AccountRow {
    std::string id;
    std::string name;
    bool is_terminal = false;  ///< The terminal's own sign-in.
    SignInStatus status = SignInStatus::Unknown;
    bool out_of_usage = false;
    bool operator==(const AccountRow&) const = default;
};

/// The state of a computer's Claude sign-in.
struct ClaudeAuth {
    SignInStatus status = SignInStatus::Unknown;
    SignInAttempt attempt = SignInAttempt::Idle;
    bool terminal = false;
    std::string command;
    std::string install_url;
    std::vector<AccountRow> accounts;
    std::optional<std::string> signing_in;  ///< The account whose sign-in is under way.
    /// The address to open where that sign-in started no browser; this computer's alone.
    std::optional<std::string> sign_in_url;
    bool operator==(const ClaudeAuth&) const = default;
};

json::Form json_form(json::Tag<AgentKey>);
json::Form json_form(json::Tag<DetectedAgent>);
json::Form json_form(json::Tag<SignInStatus>);
json::Form json_form(json::Tag<SignInAttempt>);
json::Form json_form(json::Tag<AccountRow>);
json::Form json_form(json::Tag<ClaudeAuth>);

}  // namespace pelko::inline records
