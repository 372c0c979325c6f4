#include "core/state/file_chips.h"

#include "base/files.h"
#include "base/text.h"

namespace pelko::inline state {

void resolve_file_chips(std::span<Chip> chips, const Path& folder) {
    for (Chip& chip : chips) {
        if (chip.kind != ChipKind::File || chip.target || chip.title.contains("..")) continue;
        const Path file = folder / chip.title;
        if (files::is_file(file)) chip.target = text::lossy_utf8(file.native());
    }
}

}  // namespace pelko::inline state
