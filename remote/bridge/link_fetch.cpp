/*
 * Turns a link target into a small base64 picture and remembers the answer, including a fetch that
 * gave no picture. fetch_preview gets the target's shared cell from cache_cell, lets one caller at
 * a time do the work while others wait on that cell, and runs fetch_image, which obtains its bytes
 * through fetch_bytes. The list of entries is guarded by cache_mutex and each cell by its own
 * mutex; where both are held, cache_mutex is taken first, and keeping that order avoids a
 * deadlock.
 */
#include "remote/bridge/link_fetch.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "base/runtime.h"
#include "base/utility.h"
#include "remote/bridge/link_pages.h"
#include "remote/bridge/link_pictures.h"

namespace pelko::bridge {
namespace {

constexpr size_t most_cache_entries = 128;
constexpr size_t most_page_bytes = 196'608;
constexpr size_t most_image_bytes = 1'048'576;
constexpr auto slot_patience = 2s;
// Covers the whole of fetch_image. A page needs two requests of up to 3 seconds each, so their own
// limits alone would allow 6.
constexpr auto pipeline_limit = 4s;
constexpr auto request_limit = 3s;

Result<std::vector<std::string>> resolve_with_system(const std::string& name) {
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike, since fetch_bytes must judge every address the name has.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int code = getaddrinfo(name.c_str(), "443", &hints, &found); code != 0) {
        return fail(gai_strerror(code));
    }
    const Finally release([&] { freeaddrinfo(found); });
    std::vector<std::string> addresses;
    for (const addrinfo* at = found; at; at = at->ai_next) {
        std::array<char, INET6_ADDRSTRLEN> text{};
        const void* address =
            at->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_addr);
        if (inet_ntop(at->ai_family, address, text.data(), text.size())) {
            addresses.emplace_back(text.data());
        }
    }
    return addresses;
}

// An entry whose fetch gave nothing goes after five minutes, so that a passing failure is retried
// soon. An entry still without an answer counts as a success and gets the long time. The age runs
// from when the entry was added, not from when its value arrived.
Duration time_to_live(const PreviewCacheEntry& entry) {
    const std::lock_guard lock(entry.cell->mutex);
    if (entry.cell->value && !*entry.cell->value) return 300s;
    return std::holds_alternative<preview::Favicon>(entry.target) ? Duration(86'400s)
                                                                  : Duration(1'800s);
}

/// Finds or adds the target's entry, after letting those go whose time is up.
std::shared_ptr<PreviewCell> cache_cell(LinkPreviewShared& shared, const PreviewTarget& target) {
    // Held from the search to the insertion, so that two callers with the same new target get the
    // same cell.
    const std::lock_guard lock(shared.cache_mutex);
    const Instant now = steady_now();
    std::erase_if(shared.cache, [&](const PreviewCacheEntry& entry) {
        return std::chrono::floor<std::chrono::seconds>(now - entry.created) >= time_to_live(entry);
    });
    const auto found = std::ranges::find(shared.cache, target, &PreviewCacheEntry::target);
    if (found != shared.cache.end()) return found->cell;
    // Entries are appended at the back, so the front is the oldest. A cell dropped while its fetch
    // runs lives on for those who hold it, but a later caller gets a new cell and fetches again.
    if (shared.cache.size() >= most_cache_entries) shared.cache.pop_front();
    return shared.cache.emplace_back(target, now, std::make_shared<PreviewCell>()).cell;
}

/// Hands the initialisation back, unless a value was stored, so that a waiting caller takes over.
struct Initialising {
    PreviewCell& cell;
    ~Initialising() {
        const std::lock_guard lock(cell.mutex);
        cell.initialising = false;
        cell.changed.notify_all();
    }
};

}  // namespace

PreviewNetwork PreviewNetwork::system() {
    return {.resolve = resolve_with_system,
            .send = [](const http::Request& request) { return http::Client().send(request); }};
}

std::optional<std::string> fetch_bytes(const PreviewNetwork& network, const std::string& url,
                                       size_t limit, bool truncate) {
    const auto address = parse_web_address(url);
    if (!address || address->scheme != "https" || address->has_port || address->has_user ||
        is_ip_literal(address->host)) {
        return std::nullopt;
    }
    // The trailing dot keeps the resolver from trying search domains.
    const auto resolved = run_blocking([&] { return network.resolve(address->host + "."); });
    // One address that is not public refuses the name, even if the others are public.
    if (!resolved || resolved->empty() || !std::ranges::all_of(*resolved, is_public_address)) {
        return std::nullopt;
    }

    std::string body;
    http::Request request{.url = address->text,
                          .timeout = request_limit,
                          .max_redirects = 0,
                          .body_limit = limit,
                          .pin = http::Request::Pin{address->host, 443, *resolved},
                          .isolated = true};
    if (truncate) {
        request.body_sink = [&body, limit](std::string_view piece) {
            // The body never grows past the limit, so the subtraction cannot wrap. With 196,000
            // bytes held and a piece of 1,000, 608 are taken and the sink answers false.
            body.append(piece.substr(0, limit - body.size()));
            return body.size() < limit;
        };
    }
    auto response = network.send(request);
    if (!response || !response->is_success()) return std::nullopt;
    if (response->remote_address.empty() || !is_public_address(response->remote_address)) {
        return std::nullopt;
    }
    return truncate ? std::move(body) : std::move(response->body);
}

std::optional<std::string> fetch_image(const PreviewNetwork& network, const PreviewSites& sites,
                                       const PreviewTarget& target) {
    std::optional<std::string> image_url;
    if (const auto* icon = std::get_if<preview::Favicon>(&target)) {
        image_url = fmt::format("https://{}/favicon.ico", icon->host);
    } else if (const auto* video = std::get_if<preview::Video>(&target)) {
        image_url =
            fmt::format("https://{}/vi/{}/mqdefault.jpg", sites.video_image_host, video->id);
    } else {
        const auto& page = std::get<preview::Page>(target);
        const auto html = fetch_bytes(network, page.url, most_page_bytes, true);
        if (!html) return std::nullopt;
        image_url = run_blocking([&] { return extract_page_image(*html, page.url, sites); });
    }
    if (!image_url) return std::nullopt;
    // The address found in a page passes through the same checks as any other. The picture is not
    // truncated, because a part of it is of no use to the thumbnail.
    const auto bytes = fetch_bytes(network, *image_url, most_image_bytes, false);
    if (!bytes) return std::nullopt;
    return run_blocking([&] { return make_link_thumbnail(*bytes); });
}

std::optional<std::string> fetch_preview(LinkPreviewShared& shared, const PreviewTarget& target) {
    const std::shared_ptr<PreviewCell> cell = cache_cell(shared, target);
    {
        const std::lock_guard lock(cell->mutex);
        if (cell->value) return *cell->value;
    }
    // Counts waiting callers as well as the one fetching. When no permit is free the caller gets
    // nothing at once, and nothing is stored; answers already in the cache need no permit.
    const Semaphore::Permit place = shared.in_flight.try_acquire();
    if (!place) return std::nullopt;
    {
        std::unique_lock lock(cell->mutex);
        cell->changed.wait(lock, [&] { return !cell->initialising; });
        // The caller that was waited for may have stored an answer. If it gave up without one,
        // this caller takes over.
        if (cell->value) return *cell->value;
        cell->initialising = true;
    }
    const Initialising initialising{*cell};

    auto slot = with_timeout(slot_patience, [&] { return shared.fetch_slots.acquire(); });
    // Leaves the cell without a value, so running out of slots is not remembered as a failure.
    if (!slot || !*slot) return std::nullopt;
    auto value = with_timeout(pipeline_limit, [&] {
                     return fetch_image(shared.network, shared.sites, target);
                 }).value_or(std::nullopt);
    slot->reset();

    const std::lock_guard lock(cell->mutex);
    // The outer optional now holds an answer even when the inner one is empty, which is how a
    // failure or timeout is remembered. The lock is declared after initialising and so is released
    // first; the destructor of initialising can then take the same mutex.
    cell->value = value;
    return value;
}

}  // namespace pelko::bridge
