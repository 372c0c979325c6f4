#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/paths.h"
#include "base/result.h"

namespace pelko::test {

/// A user of this computer and a group that they share with whoever the test adds to it, made for
/// one test and removed with this. Only the superuser can make them.
class ThrowawayAccounts {
public:
    /// The user has a group of their own as primary group, and is a member of the shared group.
    static Result<ThrowawayAccounts> create();
    /// Why no accounts can be made here, or nothing when they can.
    static std::optional<std::string> missing();

    ThrowawayAccounts(ThrowawayAccounts&& other) noexcept;
    ThrowawayAccounts& operator=(ThrowawayAccounts&&) = delete;
    ~ThrowawayAccounts();

    uid_t user = 0;
    /// The user's own group, whose only member is the user.
    gid_t users_group = 0;
    /// A group that names the user as a member.
    gid_t shared_group = 0;
    /// A group that nobody is in.
    gid_t empty_group = 0;

private:
    ThrowawayAccounts() = default;
    std::string user_name_;
    std::string group_name_;
    std::string empty_group_name_;
};

/// The home's folder "shared", in which every user may make entries and only an entry's owner may
/// move it, as in the system's folder for temporary files; the home lets every user through.
Path make_shared_sticky_folder(const Path& home);

/// Gives `user` write access to the folder through its access list, beside what its mode gives.
Result<void> let_user_write(const Path& folder, uid_t user);

}  // namespace pelko::test
