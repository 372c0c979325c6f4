#include "core/state/file_chips.h"

#include "base/files.h"
#include "base/text.h"

namespace pelko::inline state {

std::optional<Path> file_named(std::string_view title, const std::optional<Path>& folder) {
    const Path named(title);
    if (named.is_absolute()) return named.lexically_normal();
    if (!folder) return std::nullopt;
    return (*folder / named).lexically_normal();
}

Path file_link_form(const Path& file) {
    return paths::real_path(file).value_or(file);
}

void resolve_file_chips(std::span<Chip> chips, const Path& folder) {
    const Path real_folder = file_link_form(folder);
    for (Chip& chip : chips) {
        if (chip.kind != ChipKind::File || chip.target) continue;
        if (const Path title(chip.title); !title.empty() && *title.begin() == "..") continue;
        const auto file = file_named(chip.title, folder);
        if (!file || !files::is_file(*file)) continue;
        // A symbolic link in the folder may lead out of it, to a file that the chat did not name.
        const Path target = file_link_form(*file);
        if (paths::is_inside(target, real_folder)) chip.target = text::lossy_utf8(target.native());
    }
}

}  // namespace pelko::inline state
