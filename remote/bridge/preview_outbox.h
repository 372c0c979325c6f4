#pragma once

#include <string>

#include "base/channel.h"
#include "core/store/ids.h"
#include "remote/relay/frames.h"

namespace pelko::bridge {

/// The frames of page previews on their way to phones. They are let out at a measured pace, so that
/// a large page cannot starve the other traffic on the socket. For tasks only.
class PreviewOutbox {
public:
    /// Makes this the phone's one preview session.
    void open(std::string phone, std::string session);
    bool is_open(std::string_view phone, std::string_view session) const;
    /// Ends the sessions of all other phones.
    void keep_only(const IdSet& phones);

    void send(relay::client::Preview frame) { frames_.send(std::move(frame)); }
    /// Waits for the next frame whose session is still open, and for its time.
    relay::client::Preview next_frame();

private:
    ById<std::string> sessions_;
    Channel<relay::client::Preview> frames_;
    Instant next_send_ = steady_now();
};

}  // namespace pelko::bridge
