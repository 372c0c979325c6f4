/*
 * Makes a user and two groups for one test with the system's account tools, and removes them when
 * the owning object goes. `create()` records the names before it runs a tool, and the destructor
 * works from those names, so a half-finished creation is cleaned up by the same path as a finished
 * one. Moving hands the names over, which leaves one object in charge of the removal. The two
 * functions on folders set up the permissions that such users are tested against.
 */
#include "tests/support/throwaway_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "base/encoding.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/process.h"
#include "base/text.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

/// Tests that run side by side may want the account files at the same moment, which the tools
/// refuse rather than wait for.
constexpr int most_attempts = 50;
constexpr auto pause_between_attempts = std::chrono::milliseconds(100);

// Retries after any failure, as it does not tell a busy account file from a lasting error. A
// lasting one therefore costs 50 pauses of 100 ms, about five seconds, besides the runs
// themselves, and the last message is reported.
Result<void> run_account_tool(const std::string& tool, std::vector<std::string> arguments) {
    std::string last_failure;
    for (int attempt = 1; attempt <= most_attempts; ++attempt) {
        const auto ran = run_program({.program = tool,
                                      .arguments = arguments,
                                      .environment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}},
                                      .clear_environment = true,
                                      .output = Stdio::Pipe,
                                      .errors = Stdio::Pipe});
        if (ran && ran->status.succeeded()) return {};
        last_failure = ran ? ran->errors : ran.error().message;
        std::this_thread::sleep_for(pause_between_attempts);
    }
    return fail("{} {} failed: {}", tool, text::join(arguments, " "), last_failure);
}

/// One entry of an access list as the kernel keeps it: tag, permissions and id, little-endian.
void append_entry(std::string& list, uint16_t tag, uint16_t permissions, uint32_t id = ~0u) {
    // Writes the lowest byte first whatever the computer's own order. Tag 2, permissions 7 and id
    // 1000 give `02 00 07 00 e8 03 00 00`.
    const auto append = [&](uint32_t value, int bytes) {
        for (int byte = 0; byte < bytes; ++byte) list.push_back(char(value >> (8 * byte) & 0xff));
    };
    append(tag, 2);
    append(permissions, 2);
    append(id, 4);
}

}  // namespace

// Rebuilds the whole access list from the folder's mode and adds the user to it. A list that the
// folder had before is replaced.
Result<void> let_user_write(const Path& folder, uid_t user) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) return fail_errno();
    constexpr uint16_t owner = 0x01, named_user = 0x02, group = 0x04, mask = 0x10, others = 0x20;
    // A four-byte header comes first. The kernel also wants the entries in a set order: owner,
    // named users, group, mask, others.
    std::string list = {2, 0, 0, 0};
    // Each shift picks one octal digit of the mode: 0750 gives 7 for the owner, 5 for the group
    // and 0 for others.
    append_entry(list, owner, (status.st_mode >> 6) & 7);
    append_entry(list, named_user, 7, user);
    append_entry(list, group, (status.st_mode >> 3) & 7);
    // The mask limits what named users and the group get, so anything less than 7 here could take
    // away the write access just given.
    append_entry(list, mask, 7);
    append_entry(list, others, status.st_mode & 7);
    if (setxattr(folder.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
        return fail_errno();
    }
    return {};
}

// Looks in fixed folders rather than in the caller's PATH, which may lack the `sbin` ones.
std::optional<std::string> ThrowawayAccounts::missing() {
    if (geteuid() != 0) return "only the superuser can make users";
    for (const char* tool : {"useradd", "userdel", "groupadd", "groupdel"}) {
        bool found = false;
        for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
            found = found || access((std::string(folder) + tool).c_str(), X_OK) == 0;
        }
        if (!found) return fmt::format("{} is missing", tool);
    }
    return std::nullopt;
}

Result<ThrowawayAccounts> ThrowawayAccounts::create() {
    ThrowawayAccounts accounts;
    // Four random bytes make eight hex digits, as in `pelko-1a2b3c4d`, so tests side by side are
    // unlikely to meet on a name.
    const std::string name = "pelko-" + to_hex(random_bytes(4));
    // Named before they are made, so that whatever a failing tool left behind is removed too.
    accounts.user_name_ = name;
    accounts.group_name_ = name + "-shared";
    accounts.empty_group_name_ = name + "-empty";
    // The shared group must exist before `useradd` names it. When a step fails, `TRY` returns and
    // the destructor of `accounts` removes what was made.
    TRY(run_account_tool("groupadd", {"--system", accounts.group_name_}));
    TRY(run_account_tool("groupadd", {"--system", accounts.empty_group_name_}));
    TRY(run_account_tool("useradd", {"--system", "--no-create-home", "--user-group", "--groups",
                                     accounts.group_name_, name}));
    const passwd* user = getpwnam(name.c_str());
    const group* shared = getgrnam(accounts.group_name_.c_str());
    // Copied before the next lookup, because `getgrnam` may reuse the same storage and change what
    // `shared` points to.
    const gid_t shared_group = shared ? shared->gr_gid : 0;
    const group* empty = getgrnam(accounts.empty_group_name_.c_str());
    if (!user || !shared || !empty) return fail("the new accounts of {} cannot be found", name);
    accounts.user = user->pw_uid;
    accounts.users_group = user->pw_gid;
    accounts.shared_group = shared_group;
    accounts.empty_group = empty->gr_gid;
    return accounts;
}

// Empties the other object's names explicitly. Its destructor stops at an empty user name, so the
// accounts outlive the move.
ThrowawayAccounts::ThrowawayAccounts(ThrowawayAccounts&& other) noexcept
    : user(other.user),
      users_group(other.users_group),
      shared_group(other.shared_group),
      empty_group(other.empty_group),
      user_name_(std::exchange(other.user_name_, {})),
      group_name_(std::exchange(other.group_name_, {})),
      empty_group_name_(std::exchange(other.empty_group_name_, {})) {}

ThrowawayAccounts::~ThrowawayAccounts() {
    if (user_name_.empty()) return;
    // The user goes first, since `groupdel` refuses a group that is still some user's primary one.
    // Failures are ignored here, as a destructor has nobody to report them to.
    if (getpwnam(user_name_.c_str())) (void)run_account_tool("userdel", {user_name_});
    // Where the system keeps a user's own group after the user, and the shared one.
    for (const auto& group : {user_name_, group_name_, empty_group_name_}) {
        if (getgrnam(group.c_str())) (void)run_account_tool("groupdel", {group});
    }
}

Path make_shared_sticky_folder(const Path& home) {
    const Path shared = home / "shared";
    must(files::set_permissions(home, 0755));
    must(files::create_folders(shared));
    // The leading 1 is the sticky bit, which keeps users from moving each other's entries although
    // all may write.
    must(files::set_permissions(shared, 01777));
    return shared;
}

}  // namespace pelko::test
