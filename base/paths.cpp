/*
 * Compares and resolves paths as lists of components, so that "/a//b/" equals "/a/b" and "/ab" is
 * not inside "/a". Comparing, stripping and normalizing work on the text alone, while `real_path`
 * and `kernel_path` ask the file system. `kernel_path` turns to `resolve_folders_of` when the last
 * component is a link or missing. Component views borrow from a path, which must outlive them.
 */
#include "base/paths.h"

#include <algorithm>
#include <ranges>
#include <span>

#include "base/files.h"
#include "base/text.h"

namespace pelko::paths {
namespace {

using Components = std::vector<std::string_view>;

/// The root counts as the component "/". The views point into the path.
Components components(const Path& path) {
    Components found;
    if (path.is_absolute()) found.push_back("/");
    for (std::string_view part : text::split(path.native(), "/")) {
        // A leading "." stays: "./a" gives "." and "a", but "/./a" gives "/" and "a".
        if (!part.empty() && (part != "." || found.empty())) found.push_back(part);
    }
    return found;
}

Path assemble(std::span<const std::string_view> parts) {
    std::string path;
    for (std::string_view part : parts) {
        if (!path.empty() && !path.ends_with('/')) path += '/';
        path += part;
    }
    return path;
}

bool is_missing(const Error& error) {
    return error.code == ENOENT || error.code == ENOTDIR;
}

/// The real form of the deepest folder that exists, followed by the rest of the path.
std::optional<Path> resolve_folders_of(const Path& path) {
    const Components all = components(path);
    const std::span parts(all);
    // Nothing exists below what is missing, so a few looks do even for a path of a thousand names.
    const auto lengths = std::views::iota(size_t{1}, parts.size());
    const auto first_missing = std::ranges::partition_point(lengths, [&](size_t length) {
        // Only a missing name counts as absent; another refusal, such as EACCES, counts as present
        // and is left to `real_path`.
        const auto status = files::link_status(assemble(parts.first(length)));
        return status || !is_missing(status.error());
    });
    // Lengths start at 1, so this index is the number of leading components that exist: 2 for
    // "/a/b/c" when only "/a" does, which leaves "b/c". The full length is not tried, so a final
    // link stays unresolved.
    const size_t split = first_missing - lengths.begin();
    // A ".." below a missing folder cannot be resolved yet.
    if (split == 0 || !std::ranges::all_of(parts.subspan(split), is_plain_name))
        return std::nullopt;

    const auto folder = real_path(assemble(parts.first(split)));
    // ENOTDIR counts as missing too, so the deepest name found may be a file, which can hold
    // nothing.
    if (!folder || !files::is_folder(*folder)) return std::nullopt;
    return *folder / assemble(parts.subspan(split));
}

void add_unless_listed(std::vector<Path>& list, Path path) {
    const auto is_same = [&](const Path& listed) { return same_components(listed, path); };
    if (!path.empty() && std::ranges::none_of(list, is_same)) list.push_back(std::move(path));
}

}  // namespace

bool same_components(const Path& a, const Path& b) {
    return components(a) == components(b);
}

std::optional<Path> strip_folder(const Path& path, const Path& folder) {
    const Components parts = components(path);
    const Components prefix = components(folder);
    // The folder matches when its components run out first; what is left of `parts` is the answer.
    const auto [rest, unmatched] = std::ranges::mismatch(parts, prefix);
    if (unmatched != prefix.end()) return std::nullopt;
    return assemble({rest, parts.end()});
}

bool is_inside(const Path& path, const Path& folder) {
    return strip_folder(path, folder).has_value();
}

std::optional<std::string> file_name(const Path& path) {
    const Components parts = components(path);
    if (parts.empty() || parts.back() == "/" || parts.back() == "." || parts.back() == "..") {
        return std::nullopt;
    }
    return std::string(parts.back());
}

std::optional<std::string> path_extension(const Path& path) {
    const std::string name = file_name(path).value_or("");
    // "a.tar.GZ" gives "gz".
    const auto halves = text::split_last(name, ".");
    if (!halves || halves->before.empty() || !text::is_valid_utf8(halves->after))
        return std::nullopt;
    return text::non_empty(text::ascii_lower(halves->after));
}

bool is_plain_name(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && !text.contains('/') &&
           !text.contains('\0');
}

Path normalize_path(const Path& path) {
    Components kept;
    // For "a/../../b", the first ".." removes "a", the second finds nothing to remove and stays,
    // and the result is "../b".
    for (std::string_view part : components(path)) {
        // A ".." takes back the name before it; it cannot take back the root or another "..".
        if (part == ".." && !kept.empty() && kept.back() != "/" && kept.back() != "..") {
            kept.pop_back();
        } else if (part != ".") {
            kept.push_back(part);
        }
    }
    return assemble(kept);
}

std::optional<Path> real_path(const Path& path) {
    // A system call would stop at the NUL and resolve a shorter path.
    if (path.native().contains('\0')) return std::nullopt;
    std::error_code error;
    Path real = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

std::optional<Path> kernel_path(const Path& path) {
    if (!path.is_absolute()) return std::nullopt;
    const auto status = files::link_status(path);
    // A final link must keep its own name, so it skips `real_path`, which would follow it.
    if (status && status->kind != files::Kind::Link) return real_path(path);
    if (!status && !is_missing(status.error())) return std::nullopt;
    return resolve_folders_of(path);
}

void add_unique_path(std::vector<Path>& list, const Path& path) {
    add_unless_listed(list, normalize_path(path));
    // A path that names nothing adds its lexical form alone.
    if (auto real = real_path(path)) add_unless_listed(list, *std::move(real));
}

}  // namespace pelko::paths
