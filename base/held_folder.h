#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"

namespace pelko {

/// A folder that was opened (and checked) once, through which files are written from then on:
/// what is written lands in that very folder, whatever becomes of its path meanwhile. Each write
/// reaches it by the way that its path takes now, so that a mount that made it read-only is heeded.
/// Its calls block, and may be made from any thread.
class HeldFolder {
public:
    HeldFolder(Path path, Descriptor folder);

    const Path& path() const { return path_; }

    /// Replaces `file` whole, as `files::replace` does: a path inside the folder, made of plain
    /// names. Missing folders on the way are made (0700) one at a time and no link is followed. It
    /// fails, and writes nothing, where the folder's path no longer leads to the folder held: it
    /// was removed, or something else stands in its place.
    Result<void> replace(const Path& file, std::string_view bytes, mode_t mode);
    /// Writes `file` whole where nothing is at its path, as `files::create_whole` does: EEXIST
    /// where something is; the same paths and failures as `replace`.
    Result<void> create(const Path& file, std::string_view bytes, mode_t mode);
    /// Adds `bytes` to the end of `file`, made with `mode` where it is missing, and flushes it to
    /// disk; the same paths and failures as `replace`.
    Result<void> append(const Path& file, std::string_view bytes, mode_t mode);
    /// Removes `file`; one that is not there is no failure. The same failures as `replace`.
    Result<void> remove(const Path& file);
    /// Removes `inner` and all that it holds; one that is not there is no failure. No link is
    /// followed: one on the way fails, and one inside is removed itself.
    Result<void> remove_tree(const Path& inner);
    /// Opens `file` with `flags` (and `mode`, where `O_CREAT` makes it): the folders on the way are
    /// reached as `replace` reaches them, but never made; whether a link in the file's own place is
    /// followed is left to `O_NOFOLLOW`.
    Result<Descriptor> open(const Path& file, int flags, mode_t mode = 0);
    /// Makes the folder `inner` inside, and the folders on the way to it, where they are missing,
    /// and leaves it to the user alone (0700); no link is followed.
    Result<void> make_folder(const Path& inner);
    /// Whether the path still leads to the folder held.
    bool is_in_place() const;
    /// Holds another folder opened at the same path, where the last one went away.
    void hold(Descriptor folder);
    /// The folder held, for lookups in it.
    std::shared_ptr<const Descriptor> folder() const;

private:
    /// The folder that holds a file of the held folder, with the way to it kept open: the names
    /// may be taken away meanwhile, the folders not.
    struct Way {
        std::vector<Descriptor> folders;
        std::string name;
        int at() const { return folders.back().get(); }
    };
    Result<Way> reach(const Path& file, bool make_folders = true) const;

    const Path path_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Descriptor> folder_;
};

}  // namespace pelko
