/*
 * Holds an exclusive lock on a file in the data folder, so that one core at a time uses it. The
 * lock belongs to the opened file, and the returned descriptor therefore carries it.
 */
#include "core/service/account_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "base/system_call.h"
#include "core/service/data_folder.h"

namespace pelko::service {

Result<Descriptor> account_lock(const Path& data_home) {
    return account_lock_in(TRY(secure_data_folder(data_home)));
}

Result<Descriptor> account_lock_in(const Descriptor& data_folder) {
    auto opened = system_call([&] {
        return ::openat(data_folder.get(), "core.lock",
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (!opened) return fail("Cannot open Pelko lock: {}", opened.error());
    Descriptor file(*opened);
    // The file's existence means nothing by itself: one left behind by an ended process can be
    // locked again.
    if (flock(file.get(), LOCK_EX | LOCK_NB) == 0) return file;
    if (errno != EWOULDBLOCK) return fail("Cannot lock Pelko state: {}", fail_errno().error());
    return std::unexpected(Error{
        .message = "Another Pelko process is using this account. Quit the desktop app or stop the "
                   "background host first.",
        .code = EWOULDBLOCK});
}

}  // namespace pelko::service
