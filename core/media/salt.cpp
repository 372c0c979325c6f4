#include "core/media/salt.h"

#include "base/data_file.h"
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

/// Leaves a sound salt alone, should another process without the lock have been quicker. Through
/// the data folder that the start checked, where one is held, as every data file of the core's.
Result<void> offer_salt(const Path& file, std::string_view salt) {
    const auto created = create_data_file(file, salt);
    if (created || created.error().code != EEXIST) return created;

    const auto present = read_data_bytes(file);
    if (is_salt(present)) return {};
    if (present) {
        log_line("pelko-core: repairing corrupt media-salt ({} bytes) at {}", present->size(),
                 file);
    } else {
        log_line("pelko-core: repairing corrupt media-salt at {}", file);
    }
    TRY(save_data_file(file, salt));
    return {};
}

}  // namespace

std::string load_media_salt(const Path& data_home) {
    const Path file = data_home / "media-salt";
    if (auto saved = read_data_bytes(file); is_salt(saved)) return *std::move(saved);

    const auto fresh = random_bytes(salt_bytes);
    if (!files::create_folders(data_home)) return fresh;
    const auto lock = lock_data_file(data_home / ".media-salt.lock");
    (void)offer_salt(file, fresh);
    const auto saved = read_data_bytes(file);
    return is_salt(saved) ? *saved : fresh;
}

void put_back_media_salt(const Path& data_home, std::string_view salt) {
    const auto lock = lock_data_file(data_home / ".media-salt.lock");
    if (const auto offered = offer_salt(data_home / "media-salt", salt); !offered) {
        log_line("pelko-core: could not write the media salt again in {}: {}", data_home,
                 offered.error());
    }
}

}  // namespace pelko::media
