#pragma once

#include <string>

#include "core/chats/preview_link.h"
#include "remote/bridge/preview_outbox.h"
#include "remote/bridge/session.h"
#include "remote/wire/request.h"

namespace pelko::bridge {

inline constexpr const char* preview_reconnect_refusal =
    "Reconnect to this computer to open the preview.";
inline constexpr const char* too_many_previews_refusal =
    "Too many previews. Please try again in a moment.";

/// Starts a phone's preview of the development server behind a link that it was shown, in place
/// of the one it had, and answers it with the session's id and key through the session's
/// background replies. The session ends with the connection to the relay, when its phone goes,
/// when the relay refuses previews, when the phone ends it or starts another, and after a while
/// without traffic. Whether the phone may open the link at all is checked before any connection
/// is made, and the server behind the port again before each.
void start_preview(RelaySession& session, const std::string& phone, const std::string& request_id,
                   const wire::request::PreviewStart& asked);

/// Serves one preview session until it ends, in the calling task: checks the link, then carries
/// the phone's connections. Ends the link when it returns.
void run_preview_session(Core& core, PreviewLink link, std::string phone, std::string id,
                         crypto::SecretKey key, const chats::PreviewLinkRequest& request);

}  // namespace pelko::bridge
