#include "platform/running_program.h"

#include "base/files.h"
#include "base/text.h"

namespace pelko::platform {

Result<Path> running_program() {
    const Path program = TRY(files::read_link("/proc/self/exe"));
    const auto replaced = text::strip_suffix(program.native(), " (deleted)");
    return replaced && !files::exists(program) ? Path(*replaced) : program;
}

}  // namespace pelko::platform
