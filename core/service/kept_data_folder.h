#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/data_file.h"
#include "base/descriptor.h"
#include "base/local_socket.h"
#include "base/result.h"
#include "core/state/core.h"

namespace pelko::service {

/// What a part above the core keeps in the data folder, such as a socket of its own: put back, with
/// the checks of its start, once the keeper has made the folder again.
class KeptInFolder {
public:
    virtual ~KeptInFolder() = default;
    virtual Result<void> put_back() = 0;
    /// Called at each look that finds the folder where it was, so that what is put back later is
    /// what the folder held last, not what it held at the start.
    virtual void keep_up() {}
};

/// The data folder that the core started in, and what the core holds there: its account lock and
/// its socket. While it lives, Pelko's data files are written through that very folder, never
/// through its path (`WritesThrough`). Where the folder is removed or replaced while the core
/// runs, it is made again only as the start makes it, checked (`secure_data_folder`), with the lock
/// taken and the socket bound again there, and a card tells the user; where that cannot be done
/// (the path is another user's now, say), the card says why, nothing is saved, and it is tried
/// again every second.
class KeptDataFolder {
public:
    /// The folder in which `lock` was taken, opened and checked once more: an error where the
    /// folder at the path is not the one locked any more.
    static Result<std::unique_ptr<KeptDataFolder>> open(const Path& data_home, Descriptor lock);

    /// Where `claim_socket` bound the socket in this folder.
    Result<void> note_socket(const Path& socket_path);
    /// Serves the socket on `listener` (`serve_socket`) and keeps the folder, until its task is
    /// cancelled.
    void keep(Core& core, LocalListener listener);
    /// Removes the socket, where it is still this core's.
    void remove_socket();
    /// Has `kept` put back whenever the folder is made again, until `let_go`.
    void also_keep(KeptInFolder& kept);
    void let_go(KeptInFolder& kept);

private:
    /// What a look at the folder found: all in place, the socket bound again (after the folder was
    /// made again or not), or why the folder cannot be used.
    struct Look {
        std::optional<LocalListener> listener;
        bool remade = false;
        std::optional<std::string> trouble;
    };

    KeptDataFolder(Path data_home, Descriptor folder, Descriptor lock);
    Look look();
    Result<LocalListener> bind_again();
    bool is_socket_in_place() const;
    void tell(Core& core, const Look& look);
    /// Why what a part above the core keeps could not be put back, if it could not.
    std::optional<std::string> put_back_others();
    void keep_up_others();

    const Path data_home_;
    const Path socket_path_;
    std::shared_ptr<HeldFolder> folder_;
    WritesThrough writes_;
    Descriptor lock_;
    /// The socket's file as bound, by device and inode.
    std::optional<std::pair<uint64_t, uint64_t>> socket_;
    std::optional<std::string> trouble_told_;
    std::string card_id_;
    std::mutex others_mutex_;
    std::vector<KeptInFolder*> others_;
};

}  // namespace pelko::service
