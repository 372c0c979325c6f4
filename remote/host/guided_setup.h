#pragma once

#include <optional>
#include <string>

#include "remote/host/subcommand.h"

/// Set-up from another computer: when the installer runs `setup` over SSH for the desktop
/// application of another computer, every question goes there as a line of the set-up protocol
/// ("remote/wire/setup_lines.h"), and the answers come back on the terminal.
namespace pelko::host {

struct GuidedSetup {
    /// The set-up's identifier, with which every line is marked.
    std::string token;
    /// The words of the account that this computer is to join, and no other.
    std::string account_words;
};

/// The guided set-up that the environment asks for: PELKO_GUIDED_SETUP=1, with PELKO_UI_TOKEN and
/// PELKO_EXPECT_ACCOUNT. Fails when it asks for one with a token or words that do not pass.
Result<std::optional<GuidedSetup>> guided_setup_from_environment();

/// Asks what the host serves, sets it up, and joins the account once the other computer approved
/// it and the user confirmed the account's words there. Ends with "verified".
Result<void> run_guided_setup(Invocation& invocation, const GuidedSetup& guided);

}  // namespace pelko::host
