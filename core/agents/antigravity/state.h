#pragma once

#include "core/agents/antigravity/cli/state.h"
#include "core/agents/antigravity/editor/state.h"

/// Antigravity comes in two forms that share nothing but the name: an editor, whose conversations
/// Pelko follows and answers, and a command-line tool, whose chats Pelko drives.
namespace pelko::antigravity {

struct State {
    EditorState editor;
    CliState cli;
};

}  // namespace pelko::antigravity
