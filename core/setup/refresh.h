#pragma once

#include "core/state/core.h"

/// What a start does about a Pelko that has moved, been replaced or been given another data
/// folder: the entries that name it are made to name it again. Neither connects an agent or turns
/// the login item on. Both block, and fail silently; call them without the lock.
namespace pelko::setup {

/// Rewrites the hook entries of each connected agent whose entries are not those that connecting
/// would write now. The names of the agents rewritten are kept for the settings screen, and the
/// windows hear of it when there are any.
void refresh_agent_hooks(Core& core);

/// Rewrites the login item, when there is one, for the program that runs now.
void refresh_login_item(const CoreConfig& config);

}  // namespace pelko::setup
