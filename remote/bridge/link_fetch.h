#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/http/client.h"
#include "base/result.h"
#include "base/time.h"
#include "remote/bridge/link_rules.h"

/// Fetching the pictures beside links, fenced: HTTPS only, public addresses only, pinned to what
/// the name resolved to, no redirects, small and quick, and remembered for a while.
namespace pelko::bridge {

/// How previews reach the web. Tests put their own in place.
struct PreviewNetwork {
    /// The addresses of a fully qualified name. Blocks.
    std::function<Result<std::vector<std::string>>(const std::string& name)> resolve;
    std::function<Result<http::Response>(const http::Request&)> send;

    /// The system's resolver, and a new client for each request.
    static PreviewNetwork system();
};

/// One result of a fetch, shared by every caller that asks for the same target.
struct PreviewCell {
    std::mutex mutex;
    Condition changed;
    bool initialising = false;
    std::optional<std::optional<std::string>> value;
};

struct PreviewCacheEntry {
    PreviewTarget target;
    Instant created;
    std::shared_ptr<PreviewCell> cell;
};

/// What all link previews of a bridge share.
struct LinkPreviewShared {
    PreviewNetwork network = PreviewNetwork::system();
    PreviewSites sites;

    std::mutex cache_mutex;
    std::deque<PreviewCacheEntry> cache;
    Semaphore fetch_slots{4};
    Semaphore in_flight{32};
};

/// One fenced GET. With `truncate`, a longer body is cut at `limit`; without, it gives nothing.
std::optional<std::string> fetch_bytes(const PreviewNetwork& network, const std::string& url,
                                       size_t limit, bool truncate);

/// One uncached fetch: the bytes, a page's picture where it names one, and the thumbnail.
std::optional<std::string> fetch_image(const PreviewNetwork& network, const PreviewSites& sites,
                                       const PreviewTarget& target);

/// The base64 PNG for the target, from the cache or fetched once for all who ask meanwhile.
std::optional<std::string> fetch_preview(LinkPreviewShared& shared, const PreviewTarget& target);

}  // namespace pelko::bridge
