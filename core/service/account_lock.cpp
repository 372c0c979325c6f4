#include "core/service/account_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "base/files.h"
#include "core/service/data_folder.h"

namespace pelko::service {

Result<Descriptor> account_lock(const Path& data_home) {
    TRY(secure_data_folder(data_home));
    auto file =
        files::open(data_home / "core.lock", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (!file) return fail("Cannot open Pelko lock: {}", file.error());
    if (flock(file->get(), LOCK_EX | LOCK_NB) == 0) return file;
    if (errno != EWOULDBLOCK) return fail("Cannot lock Pelko state: {}", fail_errno().error());
    return std::unexpected(Error{
        .message = "Another Pelko process is using this account. Quit the desktop app or stop the "
                   "background host first.",
        .code = EWOULDBLOCK});
}

}  // namespace pelko::service
