#pragma once

#include <string>

#include "remote/bridge/link_fetch.h"
#include "remote/bridge/session.h"
#include "remote/wire/result.h"

namespace pelko::bridge {

/// The picture beside a link that the core confirmed: the link's own where its site has one,
/// else the site's icon, else none. Never an error.
wire::result::LinkPreview link_preview_for(LinkPreviewShared& shared,
                                           const std::optional<std::string>& link);

/// Answers a phone's `link_preview` request through the session's background replies, within
/// 8.5 seconds, and not at all once the session has ended.
void start_link_preview(RelaySession& session, const std::string& from,
                        const std::string& request_id, std::string card_id, std::string url);

}  // namespace pelko::bridge
