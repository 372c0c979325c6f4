#include "core/service/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/log.h"

namespace pelko::service {
namespace {

constexpr mode_t owner_only = 0700;
constexpr mode_t others_write = S_IWGRP | S_IWOTH;
constexpr uid_t superuser = 0;
/// The kernel's overflow id, as nearly every system leaves it. A user namespace, such as a
/// sandbox's or a container's, shows under it the files of the users that it does not map: the
/// system's folders among them.
constexpr uid_t unmapped_user = 65534;

/// The files of the data folder through which another user could speak for Pelko or keep it out.
constexpr std::string_view guarded_entries[] = {"core.lock", "pelko.sock"};

/// What makes a folder above the data folder unsafe, or nothing. The system's folders belong to
/// the superuser. Every user may write to a sticky folder such as the temporary one, but only the
/// owner of an entry may move it. A folder that its group can write is left alone: with a group
/// of the user's own, the usual umask makes every folder so.
std::optional<std::string_view> unsafe_ancestor(const files::Status& folder) {
    const bool is_systems = folder.owner == superuser || folder.owner == unmapped_user;
    if (folder.owner != geteuid() && !is_systems) return "belongs to another user";
    if ((folder.permissions & S_IWOTH) && !(folder.permissions & S_ISVTX)) {
        return "every user can write to";
    }
    return std::nullopt;
}

Result<void> check_ancestors(const Path& data_home, const Path& real) {
    for (Path folder = real.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const auto status = files::status(folder);
        if (!status) return fail("Cannot check {}: {}", folder, status.error());
        if (const auto unsafe = unsafe_ancestor(*status)) {
            return fail(
                "Pelko's data folder {} lies in {}, which {}. Use a folder that only you "
                "and the system can change.",
                data_home, folder, *unsafe);
        }
        if (folder == folder.root_path()) break;
    }
    return {};
}

Result<void> narrow_to_owner(const Path& data_home, const Path& real, mode_t permissions) {
    if ((permissions & 07777) == owner_only) return {};
    const auto narrowed = files::set_permissions(real, owner_only);
    const auto now = files::status(real);
    if (!now) return fail("Cannot check {}: {}", data_home, now.error());
    if (now->permissions & others_write) {
        return fail(
            "Pelko's data folder {} can be written by other users, and its permissions "
            "could not be narrowed to yours alone: {}",
            data_home, narrowed ? "its file system keeps them" : narrowed.error().message);
    }
    // Others may still read it, which is not worth refusing to start for.
    if (!narrowed) log_line("pelko: could not narrow {} to 0700: {}", data_home, narrowed.error());
    return {};
}

}  // namespace

Result<void> secure_data_folder(const Path& data_home) {
    if (auto created = files::create_folders(data_home, owner_only); !created) {
        return fail("Cannot create {}: {}", data_home, created.error());
    }
    const Path real = paths::real_path(data_home).value_or(data_home);
    const auto folder = files::status(real);
    if (!folder) return fail("Cannot check {}: {}", data_home, folder.error());
    if (folder->owner != geteuid()) {
        return fail("Pelko's data folder {} belongs to another user. Use a folder of your own.",
                    data_home);
    }
    TRY(check_ancestors(data_home, real));
    TRY(narrow_to_owner(data_home, real, folder->permissions));
    for (const auto name : guarded_entries) {
        const auto entry = files::link_status(real / name);
        if (entry && entry->owner != geteuid()) {
            return fail(
                "{} in Pelko's data folder belongs to another user. Remove it, or use a "
                "folder of your own.",
                data_home / name);
        }
    }
    return {};
}

}  // namespace pelko::service
