#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "core/media/formats.h"

namespace pelko::media {

/// A file of a known type that a message names. It need not exist, and the policy has not seen it.
struct ReferenceCandidate {
    /// With every link resolved, as far as the path exists.
    Path path;
    /// As the message gave it, made absolute.
    Path written_path;
    Format format;

    /// How a reader finds the reference in the message again: by what it says, and by where it
    /// points, which is relative when that is inside the working folder.
    std::string match_text;
    std::string match_target;
    /// The full path, when it is inside the working folder only by way of a link.
    std::optional<std::string> match_abs;

    bool is_link = false;
    bool is_file_url = false;
    bool is_embed = false;
    /// A link, an embed or a file address that gives the whole way to the file.
    bool is_explicit = false;
};

/// Each file once, in the order of `for_each_mention`. A message gets 2,048 looks at the disk at
/// most, of which some are kept for links and code, so that no flood of words can crowd them out.
std::vector<ReferenceCandidate> extract_file_references(std::string_view message,
                                                        std::string_view working_folder,
                                                        const std::optional<Path>& home);

}  // namespace pelko::media
