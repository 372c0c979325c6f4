/*
 * Answers a phone's request for the picture beside a card's link. start_link_preview spawns a task
 * that has the core confirm the link, hands it to link_preview_for and sends the outcome through
 * the session's replies. The fetching runs in an inner task group, so the outer task stays free to
 * notice that the session has closed.
 */
#include "remote/bridge/link_previews.h"

#include "base/runtime.h"
#include "core/replies/remote_cards.h"
#include "remote/bridge/bridge.h"

namespace pelko::bridge {
namespace {

constexpr Duration preview_deadline = 8s + 500ms;
constexpr Duration stop_check_interval = 250ms;

}  // namespace

wire::result::LinkPreview link_preview_for(LinkPreviewShared& shared,
                                           const std::optional<std::string>& link) {
    if (!link) return {};
    const LinkTarget target = link_preview_target(*link, shared.sites);
    if (std::holds_alternative<LinkRefused>(target)) return {};
    const auto* special = std::get_if<LinkSpecial>(&target);
    if (special) {
        if (auto png = fetch_preview(shared, special->target)) {
            return wire::padded_link_preview(*std::move(png), true);
        }
    }
    const std::string& host = special ? special->host : std::get<LinkPlain>(target).host;
    // Also reached when a special link's own picture could not be fetched, so the answer falls
    // back to the icon of the same host.
    if (auto png = fetch_preview(shared, preview::Favicon{host})) {
        return wire::padded_link_preview(*std::move(png), false);
    }
    return {};
}

void start_link_preview(RelaySession& session, const std::string& from,
                        const std::string& request_id, std::string card_id, std::string url) {
    session.bridge.tasks.spawn(
        "link preview", [&core = session.bridge.core, &shared = session.bridge.link_previews,
                         answers = session.replies, from, request_id, card_id = std::move(card_id),
                         url = std::move(url)] {
            const auto stopped = [&] { return answers.is_closed(); };
            const Instant deadline = steady_now() + preview_deadline;
            // Stays empty when the time runs out first, and is then still sent as a successful
            // reply without a picture.
            wire::result::LinkPreview answer;
            Signal done;
            TaskGroup work;
            work.spawn("link preview work", [&] {
                with_timeout(deadline - steady_now(), [&] {
                    const auto link = run_blocking(
                        [&] { return replies::core_remote_card_link(core, card_id, url); });
                    answer = link_preview_for(shared, link);
                });
                done.raise();
            });
            while (!stopped() && !with_timeout(stop_check_interval, [&] { done.wait(); })) {
            }
            if (stopped()) {
                // The work holds references to this task's locals, so it must be joined before the
                // return destroys them.
                work.cancel();
                work.join();
                return;
            }
            work.join();
            answers.send({from, wire::successful_reply(request_id, answer)});
        });
}

}  // namespace pelko::bridge
