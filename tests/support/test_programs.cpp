/*
 * Finds a program for a test, first under the unpacked root and then on the computer. An unpacked
 * program comes with an environment that leads it to the unpacked programs and libraries, while an
 * installed one needs none. The folder lists are relative, so `search_path()` can set the same
 * ones under either root.
 */
#include "tests/support/test_programs.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace pelko::test {
namespace {

const Path unpacked_root = PELKO_TEST_PROGRAMS;
// `program_folders` is built from this string, so it must stay above it: globals of one file are
// initialised from top to bottom.
const std::string libraries = fmt::format("usr/lib/{}", PELKO_MULTIARCH);
const std::vector<std::string> program_folders = {"usr/bin", "usr/sbin", "usr/libexec",
                                                  libraries + "/libexec"};

std::string search_path(const Path& root, const std::vector<std::string>& folders) {
    std::vector<std::string> paths;
    for (const auto& folder : folders) paths.push_back((root / folder).string());
    return text::join(paths, ":");
}

/// The folders below the library folder that hold versioned shared libraries of a program's own,
/// which its programs find by a path on the computer.
std::vector<std::string> private_library_folders(const Path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : files::entries(folder)) {
        if (entry.kind != files::Kind::Folder) continue;
        const auto inside = files::entries(entry.path);
        // Looks for a version after `.so`: `libfoo.so.1` counts, but `libfoo.so` and `plugin.so.1`
        // do not.
        if (std::ranges::any_of(inside, [](const files::Entry& file) {
                return file.name.starts_with("lib") && file.name.find(".so.") != std::string::npos;
            })) {
            found.push_back(entry.path.string());
        }
    }
    return found;
}

/// What an unpacked program needs to find, there before the computer's own, the programs it
/// starts and its libraries.
Environment unpacked_environment() {
    std::vector<std::string> library_folders;
    for (const Path& folder :
         {unpacked_root / libraries, unpacked_root / fmt::format("lib/{}", PELKO_MULTIARCH)}) {
        if (files::is_folder(folder)) library_folders.push_back(folder.string());
    }
    // These come after the general library folders, which therefore win when both hold a library
    // of the same name.
    std::ranges::copy(private_library_folders(unpacked_root / libraries),
                      std::back_inserter(library_folders));
    // The computer's folders close the path, so that shells and common tools are still found.
    return {{"PATH",
             search_path(unpacked_root, {"usr/bin", "usr/sbin"}) + ":/usr/local/bin:/usr/bin:/bin"},
            {"LD_LIBRARY_PATH", text::join(library_folders, ":")}};
}

}  // namespace

TestProgram test_program(std::string_view name) {
    if (auto unpacked = find_program(name, search_path(unpacked_root, program_folders))) {
        return {*std::move(unpacked), unpacked_environment()};
    }
    std::vector<std::string> own = program_folders;
    // Some systems keep programs in `/bin` and `/sbin` apart from `/usr`, so these are searched
    // last.
    own.insert(own.end(), {"bin", "sbin"});
    if (auto installed = find_program(name, search_path("/", own))) return {*installed, {}};
    throw std::runtime_error(
        fmt::format("{} is neither unpacked into {} nor installed", name, unpacked_root.string()));
}

}  // namespace pelko::test
