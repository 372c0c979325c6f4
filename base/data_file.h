#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/held_folder.h"
#include "base/paths.h"
#include "base/result.h"

/// Pelko's own data files. One that cannot be read is copied aside before defaults take its place,
/// and where no copy can be made it is protected: the user's only copy is never overwritten.
namespace pelko {

/// While this lives, the data files inside its folder's path are written through that folder
/// (`HeldFolder`), never through the path: where the folder has gone, their writes fail.
class WritesThrough {
public:
    explicit WritesThrough(std::shared_ptr<HeldFolder> folder);
    WritesThrough(const WritesThrough&) = delete;
    WritesThrough& operator=(const WritesThrough&) = delete;
    ~WritesThrough();

private:
    std::shared_ptr<HeldFolder> folder_;
};

/// Replaces the file whole, as a file for the user alone (0600). False when it failed, which is
/// logged, or when the file is protected.
bool write_file_atomic(const Path& path, std::string_view bytes);
/// The same, with the reason of a failure, which it leaves to the caller to tell. A protected file
/// is left alone without a failure: it gives false, and was told of when it could not be read.
/// `mode` is for a file that is run, such as a script for the terminal.
Result<bool> save_data_file(const Path& path, std::string_view bytes, mode_t mode = 0600);

/// Writes the data file whole, for the user alone, where nothing is at its path (EEXIST where
/// something is); through the held folder as `save_data_file` writes.
Result<void> create_data_file(const Path& path, std::string_view bytes);
/// Adds `bytes` to the end of the data file, made for the user alone where it is missing, and
/// flushes it to disk; through the held folder as `save_data_file` writes.
Result<void> append_data_file(const Path& path, std::string_view bytes);
/// Removes the data file, through the held folder as `save_data_file` writes; one that is not
/// there is no failure.
Result<void> remove_data_file(const Path& path);

/// Makes the folder inside the data folder, and those on the way, where they are missing, and
/// leaves it to the user alone (0700); through the held folder as `save_data_file` writes, never
/// through a link.
Result<void> make_data_folder(const Path& folder);
/// Removes the folder inside the data folder and all that it holds, through the held folder as
/// `save_data_file` writes: a link inside is removed itself, never followed.
Result<void> remove_data_folder(const Path& folder);
/// Whether something is at the data file's path, as `files::exists` tells, but reached through the
/// held folder as `save_data_file` writes.
bool data_file_exists(const Path& path);
/// Opens the data file with `flags`, through the held folder as `save_data_file` writes where one
/// is held: no link on the way is followed, and one in the file's own place only without
/// `O_NOFOLLOW`. The folders on the way are never made.
Result<Descriptor> open_data_file(const Path& path, int flags, mode_t mode = 0600);
/// An exclusive advisory lock on the data file, made for the user alone where it is missing, held
/// until the descriptor closes; never through a link.
Result<Descriptor> lock_data_file(const Path& path);

/// Far more than any deck saves (20,000 finished cards of 4,000 characters, each chat's last
/// message as long, and 5,000 archived chats weigh 161 MiB): a larger file, or one that never ends,
/// is nothing that Pelko wrote, and reading it would take the memory of the computer.
constexpr uint64_t largest_data_file_bytes = uint64_t(1) << 30;

/// The bytes of a data file that is a regular file (or a link to one) of at most `most_bytes`.
/// Anything else fails at once, read no further: a device, a named pipe or a folder with EINVAL, a
/// larger file with EFBIG.
Result<std::string> read_data_bytes(const Path& path,
                                    uint64_t most_bytes = largest_data_file_bytes);
/// The same, of a file already opened.
Result<std::string> read_data_bytes(const Descriptor& file,
                                    uint64_t most_bytes = largest_data_file_bytes);

/// How large a data file may be for `read_data_file`, and what sets that, in the words of the log
/// after the size ("all that Pelko can open in the memory that it may take").
struct SizeBound {
    uint64_t bytes = largest_data_file_bytes;
    std::string_view set_by;
};

enum class LoadOutcome {
    Loaded,
    Absent,       ///< Missing or empty.
    CopiedAside,  ///< Unreadable; a copy is safe, and the file may be overwritten.
    Protected,    ///< Unreadable, and no copy could be made.
};

/// Why a data file could not be read at all, where it could not.
enum class ReadTrouble { None, NotAFile, LinkLoop, TooLarge, Other };

struct Loading {
    LoadOutcome outcome = LoadOutcome::Absent;
    /// Of a file that could not be read: what was wrong with it, in the words of the log.
    std::string trouble;
    /// Of one that could not be read at all, not only not understood.
    ReadTrouble read_trouble = ReadTrouble::None;
    /// What was wrong with it, to follow "because": "it is not a regular file".
    std::string reason;
    /// Where the file was copied aside, or the earlier copy that holds the same bytes.
    Path copy;
    /// The file itself went to `copy`, as it was too large to copy.
    bool moved = false;
};

/// Hands the file's bytes to `parse`. A failure of either is logged and the file copied aside, as
/// is a file larger than `bound`, read no further.
Loading read_data_file(const Path& path, const std::function<Result<void>(std::string_view)>& parse,
                       SizeBound bound = {});

/// The file's record, or the default one: `load_data_file<Settings>(path, parse_settings)`.
template <class Record, class Parse>
Record load_data_file(const Path& path, Parse parse) {
    Record record{};
    read_data_file(path, [&](std::string_view bytes) -> Result<void> {
        record = TRY(parse(bytes));
        return {};
    });
    return record;
}

bool is_protected_unreadable(const Path& path);
void mark_protected_unreadable(const Path& path);
void clear_protected_unreadable(const Path& path);
/// Where the folder was made again, none of what it held is there to protect any more.
void clear_protected_unreadable_in(const Path& folder);

struct BackupOutcome {
    enum class Kind { Copied, AlreadyCopied, Moved, NotCopied };
    Kind kind = Kind::NotCopied;
    Path copy;
};

/// Copies an unreadable file to "<name>.unreadable-<time>" and keeps the three newest copies.
/// `content` is what was read of it, when it could be read but not understood. Only a regular file
/// is copied; one too large to read is moved there instead, which copies nothing.
BackupOutcome backup_copy_file(const Path& path, std::optional<std::string_view> content);

}  // namespace pelko
