#include "tests/support/locations.h"

namespace pelko::test {
namespace {

/// Tests and benchmarks lie one folder below the top of their build tree.
Path build_tree() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

}  // namespace

Path built_program(std::string_view name) {
    return (build_tree() / PELKO_BIN_DIR / name).lexically_normal();
}

Path built_file(std::string_view path) {
    return (build_tree() / path).lexically_normal();
}

}  // namespace pelko::test
