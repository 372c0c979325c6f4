/*
 * Reads a folder's access list straight from its extended attribute and looks for an entry that
 * lets someone other than the given user write. The raw bytes are fetched, their layout is
 * checked, and only then are the entries decoded one by one.
 */
#include "core/service/access_list.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "core/service/user_groups.h"

namespace pelko::service {
namespace {

/// The kernel keeps a folder's access list in this attribute: a version, then entries of a tag, a
/// set of permissions and an id, all little-endian.
constexpr const char* access_attribute = "system.posix_acl_access";
constexpr uint32_t known_version = 2;
constexpr size_t header_bytes = 4;
constexpr size_t entry_bytes = 8;
constexpr uint16_t named_user = 0x02;
constexpr uint16_t named_group = 0x08;
constexpr uint16_t may_write = 0x02;
constexpr uid_t superuser = 0;

// Goes from the highest byte down, so the bytes 02 00 00 00 give 2. The cast to an unsigned byte
// keeps values from 0x80 up from being sign-extended.
uint32_t little_endian(const std::string& bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t byte = count; byte-- > 0;) value = value << 8 | uint8_t(bytes[at + byte]);
    return value;
}

}  // namespace

Result<bool> access_list_lets_others_write(const Path& folder, uid_t user) {
    std::string list;
    for (;;) {
        // A size of zero asks only for the length, which the second call then needs as its buffer
        // size.
        const auto size = lgetxattr(folder.c_str(), access_attribute, nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return false;
        if (size < 0) return fail_errno();
        list.resize(size_t(size));
        const auto read = lgetxattr(folder.c_str(), access_attribute, list.data(), list.size());
        if (read >= 0) {
            list.resize(size_t(read));
            break;
        }
        // The list grew in between.
        if (errno != ERANGE) return fail_errno();
    }
    // The length test comes first, so the version is read only when its four bytes exist. A list
    // of 28 bytes passes as a header and three entries.
    if (list.size() < header_bytes || (list.size() - header_bytes) % entry_bytes != 0 ||
        little_endian(list, 0, 4) != known_version) {
        return fail("its access list is not one that Pelko can read");
    }
    for (size_t at = header_bytes; at < list.size(); at += entry_bytes) {
        const auto tag = little_endian(list, at, 2);
        const auto permissions = little_endian(list, at + 2, 2);
        const auto id = little_endian(list, at + 4, 4);
        // Entries for the owner, the owning group, the mask and everyone else match neither tag
        // below and are passed over.
        if (!(permissions & may_write)) continue;
        if (tag == named_user && id != user && id != superuser) return true;
        if (tag == named_group && group_members(gid_t(id), user) != GroupMembers::UsersAlone) {
            return true;
        }
    }
    return false;
}

}  // namespace pelko::service
