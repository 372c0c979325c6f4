/*
 * Lists the folders that can be chosen below a given one, without leaving the home folder.
 * list_folders finds the real home, has resolve_folder turn the request into a real path inside
 * it, then passes the entries through is_offered, sorts them and cuts the list. Both checks
 * compare paths with their links resolved, so a link inside home that leads elsewhere is neither
 * opened nor offered.
 */
#include "core/projects/folder_listing.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/projects/folder_key.h"

namespace pelko::projects {
namespace {

constexpr size_t folders_limit = 500;
constexpr auto outside_home = "Only folders inside your home folder can be browsed.";
constexpr auto cannot_open = "That folder could not be opened.";

/// Folders that a desktop shows as one document or application.
// clang-format off
constexpr std::string_view package_extensions[] = {
    "action", "aplibrary", "app", "appex", "backupbundle", "band", "bundle", "doccarchive", "dsym",
    "dvdproj", "fcpbundle", "fcpproject", "framework", "garageband", "iconset", "imovielibrary",
    "kext", "key", "keynote", "logicx", "lpdf", "mdimporter", "mpkg", "musiclibrary", "numbers",
    "pages", "photolibrary", "photoslibrary", "pkg", "playground", "plugin", "prefpane", "pvm",
    "qlgenerator", "rtfd", "saver", "scptd", "service", "sparsebundle", "textclipping", "theater",
    "tvlibrary", "utm", "vmwarevm", "wdgt", "workflow", "xcarchive", "xcassets", "xcodeproj",
    "xcworkspace", "xpc"};
// clang-format on

Result<Path> resolve_folder(std::string_view folder, const Path& home, const Path& real_home) {
    // An absolute path replaces home in this join, a relative one is taken below it, and an empty
    // one means home itself.
    const Path wanted = home / expand_home(folder, home);
    const auto real = paths::real_path(wanted);
    if (!real) {
        const auto status = files::status(wanted);
        if (!status && status.error().code == EACCES) return fail(cannot_open);
        const Path normal = paths::normalize_path(wanted);
        // A path that does not resolve can only be judged by its text. Both spellings of home are
        // tried, since home may itself be reached through a link; the outcome only chooses the
        // message.
        const bool is_inside =
            paths::is_inside(normal, home) || paths::is_inside(normal, real_home);
        return fail(is_inside ? "That folder does not exist." : outside_home);
    }
    if (!paths::is_inside(*real, real_home)) return fail(outside_home);
    if (!files::is_folder(*real)) return fail("That path is not a folder.");
    return *real;
}

bool is_offered(const files::Entry& entry, const Path& real_home) {
    if (entry.name.starts_with('.') || !text::is_valid_utf8(entry.name) ||
        contains(package_extensions, paths::path_extension(entry.path).value_or(""))) {
        return false;
    }
    if (entry.kind != files::Kind::Link) return entry.kind == files::Kind::Folder;
    const auto target = paths::real_path(entry.path);
    return target && paths::is_inside(*target, real_home) && files::is_folder(*target);
}

}  // namespace

Result<FolderListing> list_folders(const Path& home, std::optional<std::string_view> folder) {
    const auto real_home = paths::real_path(home);
    if (!real_home || !files::is_folder(*real_home)) {
        return fail("Your home folder could not be opened.");
    }
    const Path listed = TRY(resolve_folder(text::trim(folder.value_or("")), home, *real_home));
    const auto entries = files::list(listed);
    if (!entries) return fail(cannot_open);

    // A multimap keeps "Docs" and "docs" side by side. Its pointers borrow from entries, which
    // must stay alive and unchanged until the listing is filled.
    std::multimap<std::string, const files::Entry*> by_lower_name;
    for (const auto& entry : *entries) {
        if (is_offered(entry, *real_home))
            by_lower_name.emplace(text::to_lower(entry.name), &entry);
    }
    // The count is taken before the cut: 501 folders give 500 and the truncated mark, exactly 500
    // give no mark.
    FolderListing listing{.path = text::lossy_utf8(listed.native()),
                          .truncated = by_lower_name.size() > folders_limit};
    listing.name = last_path_component(listing.path);
    // Home gets no parent, so a caller that follows parents upwards stops there.
    if (listed != *real_home) listing.parent = text::lossy_utf8(listed.parent_path().native());
    for (const auto& [lower_name, entry] : by_lower_name | std::views::take(folders_limit)) {
        listing.folders.push_back({entry->name, text::lossy_utf8(entry->path.native())});
    }
    return listing;
}

Path expand_home(std::string_view path, const Path& home) {
    if (path == "~") return home;
    // Further slashes go because "/x" would replace home in the join: "~//x" has to give x below
    // home. A form such as "~name" is returned as it is.
    if (const auto rest = text::strip_prefix(path, "~/"))
        return home / text::trim_start(*rest, U"/");
    return path;
}

}  // namespace pelko::projects
