#include "core/media/salt.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/utility.h"

namespace pelko::media {
namespace {

constexpr size_t salt_bytes = 32;

bool is_salt(const Result<std::string>& saved) {
    return saved && saved->size() == salt_bytes;
}

/// Leaves a sound salt alone, should another process without the lock have been quicker.
Result<void> offer_salt(const Path& file, std::string_view salt) {
    const Path draft = file.parent_path() / (".media-salt." + to_hex(random_bytes(16)));
    const auto written = TRY(files::open(draft, O_WRONLY | O_CREAT | O_EXCL, 0600));
    Finally discard([&] { (void)files::remove(draft); });
    TRY(files::write_all(written, salt));
    TRY(files::flush(written));
    if (link(draft.c_str(), file.c_str()) == 0) return {};

    const bool was_there = errno == EEXIST;
    const auto present = files::read(file);
    if (is_salt(present)) return {};
    if (present) {
        log_line("pelko-core: repairing corrupt media-salt ({} bytes) at {}", present->size(),
                 file);
    } else if (was_there) {
        log_line("pelko-core: repairing corrupt media-salt at {}", file);
    }
    return files::rename(draft, file);
}

}  // namespace

std::string load_media_salt(const Path& data_home) {
    const Path file = data_home / "media-salt";
    if (auto saved = files::read(file); is_salt(saved)) return *std::move(saved);

    const auto fresh = random_bytes(salt_bytes);
    if (!files::create_folders(data_home)) return fresh;
    const auto lock = files::lock(data_home / ".media-salt.lock");
    (void)offer_salt(file, fresh);
    const auto saved = files::read(file);
    return is_salt(saved) ? *saved : fresh;
}

void put_back_media_salt(const Path& data_home, std::string_view salt) {
    const auto lock = files::lock(data_home / ".media-salt.lock");
    if (const auto offered = offer_salt(data_home / "media-salt", salt); !offered) {
        log_line("pelko-core: could not write the media salt again in {}: {}", data_home,
                 offered.error());
    }
}

}  // namespace pelko::media
