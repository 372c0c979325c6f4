#pragma once

#include "core/agent_files/claude/catalog.h"

namespace pelko::claude_files {

/// Reads the ends of a transcript of that size. Where the file has only grown since the `earlier`
/// summary, only its tail is read. Nothing when it cannot be read.
std::optional<CatalogEntry> summarize_transcript(const std::string& path, std::uint64_t size,
                                                 Timestamp modified, const CatalogEntry* earlier);

}  // namespace pelko::claude_files
