#pragma once

#include <map>
#include <vector>

#include "base/channel.h"
#include "base/local_socket.h"
#include "lid/keeper/keeper.h"
#include "platform/peer.h"

namespace pelko::lid {

/// The daemon's door: who it lets in, and the turns that their lines take. It opens a connection
/// with {"listening":true}; then each line in, {"hours":4}, is answered by one line out,
/// {"phase":"ready"}.
///
/// Only the users at a seat of this computer get in; everybody else's connection is closed as it
/// is accepted, with {"phase":"unlock"}, before it holds anything. That is the check that holds
/// against other users. Of those who get in, it hears the program it serves, from the process that
/// connected and no other, and only what that process sent once it was seen running that program.
/// That keeps out whatever a user runs by mistake, not the user: anyone may run Pelko.
///
/// A connection lasts while its user's session is an active one at a seat: each reading of the
/// seats closes those of users who have left them, as with a switch to another user. One that says
/// nothing for far longer than Pelko ever waits between its lines is closed too.
class Daemon {
public:
    /// `power` must outlive it. Restores normal sleep if `marker` says that an earlier run did not.
    Daemon(LocalListener listener, Path application, platform::LidPower& power, Path marker);

    /// Serves until nobody needs it, or until it is stopped. False when normal sleep could not be
    /// restored.
    bool run();
    /// Any thread may call it, also before `run`.
    void stop() { ended_.raise(); }

private:
    /// One connection that was let in, and the task that serves it.
    struct Admitted {
        uid_t user = 0;
        Task task;
    };

    void accept_clients(TaskGroup& tasks);
    void admit(TaskGroup& tasks, uint64_t id, Stream connection);
    bool is_at_console(uid_t user);
    void close_unseated();
    bool has_room_for(uid_t user) const;
    void serve(Client client, const platform::PeerProcess& peer, Stream& stream);
    void forget(Client client);
    std::optional<std::string> read_line_of(const platform::PeerProcess& peer, Stream& stream,
                                            std::string& unread);
    void keep_ticking();
    void end_if_idle();

    LocalListener listener_;
    const Path application_;
    platform::LidPower& power_;
    Keeper keeper_;
    /// As they were read last, and when.
    std::vector<uid_t> console_users_;
    std::optional<Instant> console_read_at_;
    std::map<uint64_t, Admitted> clients_;
    Signal ended_;
};

}  // namespace pelko::lid
