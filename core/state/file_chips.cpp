#include "core/state/file_chips.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::inline state {
namespace {

/// A title that climbs out of the folder names nothing in it; "v1..2.txt" is only a name.
bool climbs_out(std::string_view title) {
    return contains(text::split(title, "/"), std::string_view(".."));
}

}  // namespace

Path file_link_form(const Path& file) {
    return paths::real_path(file).value_or(file);
}

void resolve_file_chips(std::span<Chip> chips, const Path& folder) {
    for (Chip& chip : chips) {
        if (chip.kind != ChipKind::File || chip.target || climbs_out(chip.title)) continue;
        const Path file = folder / chip.title;
        if (files::is_file(file)) chip.target = text::lossy_utf8(file_link_form(file).native());
    }
}

}  // namespace pelko::inline state
