#pragma once

#include <string_view>

#include "base/paths.h"
#include "core/agent_files/archive_state.h"

namespace pelko::antigravity_files {

/// Whether the user archived the conversation in the editor. What cannot be read says no.
agent_files::ArchiveState parse_antigravity_annotations(const Path& gemini_home,
                                                        std::string_view id);

/// The same for the text of an annotation file, which is in protobuf's text format.
agent_files::ArchiveState parse_annotation_text(std::string_view text);

}  // namespace pelko::antigravity_files
