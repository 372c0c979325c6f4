#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "core/records/thread.h"

namespace pelko::chats {

/// Who looks at which chat, and through how large a page. Views never share versions.
struct ThreadView {
    std::optional<std::string> requester;  ///< A phone or another computer; none for the window.
    std::string chat_id;
    std::uint64_t limit = 0;
};

/// Remembers the last few versions of each view's newest page, as hashes. Any thread may call it.
class ThreadVersions {
public:
    /// The smallest answer that brings a viewer who holds `known_version` up to `page`: nothing,
    /// the changed items, or all of them.
    ThreadPage thread_sync_snapshot(const ThreadView& view, ThreadPage page,
                                    std::string_view known_version);

private:
    struct Version {
        Sha256Digest scope;
        std::string name;
        std::vector<Sha256Digest> items;
    };

    /// Notes the newest version of its view, and gives the items of the known one.
    std::optional<std::vector<Sha256Digest>> exchange(Version newest, std::string_view known);

    std::mutex mutex_;
    std::deque<Version> versions_;  ///< Newest first.
};

}  // namespace pelko::chats
