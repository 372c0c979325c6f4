/*
 * Sends a desktop notification for a card, and remembers that card so that turning to the
 * application soon afterwards raises it. notify_card works out the title and the host application
 * from the core's state, and records the card before it notifies. on_activated takes the record
 * away as it reads it, so one notification raises its card at most once.
 */
#include "app/shell/notifications.h"

#include "app/shell/ask_loop.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"

namespace pelko::shell {
namespace {

using agent_files::AgentAppEntry;

/// Turning to the application later than this has nothing to do with the notification.
constexpr auto notification_lifetime = 30min;

struct Occasion {
    std::string title;
    /// The application in which the card's chat runs.
    std::optional<AgentAppEntry> host;
};

// The first name found wins: routine, chat's project, card's project, agent. A chat in project
// "atlas" gives "atlas needs you". Where there is a chat, the card's own agent is not consulted.
std::string title_for(const Card& card, const Session* chat) {
    if (card.routine) return card.routine->name;
    std::string_view who = "An agent";
    if (chat && !chat->project.empty()) {
        who = chat->project;
    } else if (card.project && !card.project->empty()) {
        who = *card.project;
    } else if (const auto agent = chat ? chat->agent : card.agent) {
        who = agent_name(*agent);
    }
    return fmt::format("{} needs you", who);
}

std::optional<Occasion> occasion_for(const CoreState& state, const Card& card) {
    if (card.started_by || !state.store.settings.notifications) return std::nullopt;
    const auto* record = state.store.sessions.find(card.session_id.value_or(""));
    Occasion occasion{.title = title_for(card, record ? &record->session : nullptr)};
    if (const auto* host =
            record ? lookup(state.sessions->agent_apps, record->session.id) : nullptr) {
        occasion.host = *host;
    }
    return occasion;
}

bool is_in_front(platform::Desktop& desktop, const AgentAppEntry& host) {
    platform::Screen* screen = desktop.screen();
    if (!screen) return false;
    // No answer from the loop counts as not in front, so in doubt the notification goes out.
    const auto front =
        ask_loop(desktop, [screen] { return screen->frontmost(); }).value_or(std::nullopt);
    if (!front) return false;
    return (front->path &&
            text::trim_end(*front->path, U"/") == text::trim_end(host.target, U"/")) ||
           (front->name && text::equals_ignoring_ascii_case(*front->name, host.app));
}

}  // namespace

void Notifications::notify_card(const Card& card) {
    platform::Notifier* notifier = desktop_.notifier();
    // The core is locked for this statement only. The occasion holds copies, so is_in_front can
    // wait for the desktop without holding up the core.
    const auto occasion = occasion_for(core_.lock(), card);
    if (!notifier || !occasion || (occasion->host && is_in_front(desktop_, *occasion->host)))
        return;
    {
        std::lock_guard lock(mutex_);
        last_ = Last{card.id, steady_now()};
    }
    (void)notifier->notify(occasion->title, card.title);
}

void Notifications::on_activated() {
    std::unique_lock lock(mutex_);
    const auto last = std::exchange(last_, std::nullopt);
    lock.unlock();
    if (!last || steady_now() - last->shown_at >= notification_lifetime) return;

    auto state = core_.lock();
    if (!store_bring_to_top(state->store, last->card_id)) return;
    publish_core_change(core_, state);
    // Let go first, so that showing the window does not happen under the core's lock.
    state.unlock();
    main_.show();
}

}  // namespace pelko::shell
