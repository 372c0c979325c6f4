#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/index.h"

/// Codex points at a page that it drew with a directive: a line of its own that holds a marker and
/// a small JSON object with the page's path.
namespace pelko::media {

bool has_visualize_marker(std::string_view message);

/// The message with an empty line in place of each directive.
std::string strip_visualize_lines(std::string_view message);

/// The pages of one Codex thread are the only ones that its directives may name.
struct CodexThread {
    Path codex_home;
    std::string id;
};

struct ExpandedMessage {
    std::string text;
    /// Each page once.
    std::vector<FileRef> previews;
};

/// Registers the pages of the first four directives outside code blocks, and puts links to them in
/// their place. Every other directive becomes "Preview unavailable".
ExpandedMessage expand_visualizations(MediaIndex& index, std::string_view message,
                                      const std::optional<CodexThread>& thread);

}  // namespace pelko::media
