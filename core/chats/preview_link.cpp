/*
 * Decides whether a link may be previewed, and gives the local port and git project behind it. A
 * request must first prove that the link is on show, either on a finished card or in an agent's
 * message of a chat. Only then are the port and the session's folder looked at. A link that is not
 * shown is therefore refused as gone, and one that is shown but leads to no usable port or project
 * as unreachable.
 */
#include "core/chats/preview_link.h"

#include <charconv>

#include "core/chats/session_view.h"
#include "core/chats/thread_view.h"
#include "core/messages/web_links.h"
#include "core/state/chat_filter.h"
#include "core/store/cards.h"

namespace pelko::chats {
namespace {

constexpr size_t window_items = 80;
constexpr int link_gone_code = 410;
constexpr int unreachable_code = 502;

PreviewRefusal link_gone() {
    return {link_gone_code, link_gone_text};
}
PreviewRefusal unreachable() {
    return {unreachable_code, site_unreachable_text};
}

// An absent id is allowed, as it just widens the search; an empty one is a malformed request.
bool given_and_empty(const std::optional<std::string>& id) {
    return id && id->empty();
}

/// The chat whose card shows the link, when the card may still be acted on.
std::optional<std::string> chat_of_card_showing(Core& core, std::string_view card_id,
                                                std::string_view link) {
    // Held until the return, because `card` points into the store. The chat's id is copied out.
    auto state = core.lock();
    // The phone's deck has the skipped cards too, but not the one that was just answered.
    const Card* card = listed_card(state->store, card_id);
    if (!card || state->store.reading_card_ids.contains(card->id)) return std::nullopt;
    // The filter passes what this computer shows.
    if (!card_filtered(core, *state, *card) || card->kind != CardKind::Finished) {
        return std::nullopt;
    }
    if (card->summarising == true || !card->web_links) return std::nullopt;
    if (!card_has_link(link, *card->web_links) || !card->session_id) return std::nullopt;
    return card->session_id;
}

// A request names its place in one of two ways: a card alone, or a chat with an optional item. The
// end of a page may be given only along with an item. Mixed forms are refused, not resolved by
// preference.
std::optional<std::string> chat_showing(Core& core, const PreviewLinkRequest& request) {
    if (request.card_id) {
        if (request.chat_id || request.item_id || request.page_end_id) return std::nullopt;
        return chat_of_card_showing(core, *request.card_id, request.link);
    }
    if (!request.chat_id || request.chat_id->empty()) return std::nullopt;
    if (given_and_empty(request.item_id) || given_and_empty(request.page_end_id)) {
        return std::nullopt;
    }
    if (request.page_end_id && !request.item_id) return std::nullopt;
    auto page = allowed_thread_window(core, *request.chat_id, request.page_end_id, window_items);
    // `items_have_link` takes the newest first. The order does not change its answer, but a recent
    // link is found sooner.
    std::ranges::reverse(page.items);
    if (!items_have_link(page.items, request.item_id, request.link)) return std::nullopt;
    return request.chat_id;
}

}  // namespace

// Equal texts match even if they do not parse. Different texts match only when both parse to the
// same link, so two unreadable ones never do.
bool same_web_link(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto first = messages::parse_web_link(a);
    const auto second = messages::parse_web_link(b);
    return first && second && *first == *second;
}

bool card_has_link(std::string_view link, const std::vector<WebLink>& card_links) {
    return std::ranges::any_of(
        card_links, [&](const WebLink& shown) { return same_web_link(shown.url, link); });
}

bool items_have_link(const std::vector<ThreadItem>& newest_first,
                     const std::optional<std::string>& item_id, std::string_view link) {
    for (const ThreadItem& item : newest_first) {
        // What the user wrote does not count, even when its item is the one asked for. Without an
        // item id, each agent message is searched.
        if (item.role != ThreadRole::Agent || (item_id && item.id != *item_id)) continue;
        if (card_has_link(link, messages::extract_web_links(item.text))) return true;
    }
    return false;
}

std::optional<uint16_t> loopback_port(std::string_view link) {
    constexpr std::string_view scheme = "http://";
    if (!link.starts_with(scheme)) return std::nullopt;
    std::string_view host = link.substr(scheme.size());
    host = host.substr(0, host.find_first_of("/?#"));
    // The last colon, because an IPv6 host has its own: "[::1]:8080" splits into "[::1]" and
    // "8080". Without a port, "[::1]" splits into "[:" and "1]", and the name test below refuses
    // it.
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = host.substr(0, colon);
    const std::string_view digits = host.substr(colon + 1);
    if (name != "localhost" && name != "127.0.0.1" && name != "[::1]") return std::nullopt;
    uint16_t port = 0;
    // The digits must be used up and fit 16 bits: "5173" gives 5173, while "80a" stops early and
    // "65536" is out of range.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return port;
}

std::variant<PreviewTarget, PreviewRefusal> preview_link_check(Core& core,
                                                               const PreviewLinkRequest& request) {
    const auto canonical = messages::parse_web_link(request.link);
    // The link must already be in the form that parsing gives, byte for byte; one that parsing
    // would rewrite is refused.
    if (!canonical || *canonical != request.link) return link_gone();
    const auto chat_id = chat_showing(core, request);
    if (!chat_id) return link_gone();
    const auto session = chat_session_view(core, *chat_id);
    if (!session) return link_gone();

    const auto port = loopback_port(*canonical);
    if (!port) return unreachable();
    const Path folder(session->cwd);
    // The project is found from the session's folder, so an empty or relative one gives nothing to
    // start from.
    if (session->cwd.empty() || !folder.is_absolute()) return unreachable();
    auto project = projects::git_project_identity(folder, core.config.user_home);
    if (!project) return unreachable();
    return PreviewTarget{.project = *std::move(project), .port = *port, .session_id = session->id};
}

}  // namespace pelko::chats
