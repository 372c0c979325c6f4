#pragma once

#include "core/agent_files/claude/catalog.h"
#include "core/agent_files/claude/desktop_sessions.h"
#include "core/agent_files/claude/transcript_history.h"

namespace pelko::sessions {

/// What has been read of Claude Code's files. None of it is used under the core lock.
struct Runtime {
    claude_files::ClaudeCatalog catalog;
    claude_files::TranscriptIndexes transcripts;
    claude_files::DesktopSessionCache desktop_sessions;
};

}  // namespace pelko::sessions
