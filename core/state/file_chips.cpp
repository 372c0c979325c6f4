#include "core/state/file_chips.h"

#include "base/files.h"
#include "base/text.h"

namespace pelko::inline state {
namespace {

/// The file that a chip's title names in the folder: "sub/../notes.md" is "notes.md", and a title
/// that climbs out of the folder names nothing in it ("v1..2.txt" is only a name).
std::optional<Path> file_in_folder(std::string_view title, const Path& folder) {
    const Path inside = Path(title).lexically_normal();
    if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") return std::nullopt;
    return folder / inside;
}

}  // namespace

Path file_link_form(const Path& file) {
    return paths::real_path(file).value_or(file);
}

void resolve_file_chips(std::span<Chip> chips, const Path& folder) {
    const Path real_folder = file_link_form(folder);
    for (Chip& chip : chips) {
        if (chip.kind != ChipKind::File || chip.target) continue;
        const auto file = file_in_folder(chip.title, folder);
        if (!file || !files::is_file(*file)) continue;
        // A symbolic link in the folder may lead out of it, to a file that the chat did not name.
        const Path target = file_link_form(*file);
        if (paths::is_inside(target, real_folder)) chip.target = text::lossy_utf8(target.native());
    }
}

}  // namespace pelko::inline state
