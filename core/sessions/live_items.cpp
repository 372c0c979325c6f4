/*
 * Keeps a list of thread items per chat id in `state.chats.live_items`, adding at the back and
 * changing entries in place; nothing here takes a lock or signals a change.
 */
#include "core/sessions/live_items.h"

#include "base/clock.h"
#include "base/ids.h"
#include "base/utility.h"

namespace pelko::sessions {

ThreadItem new_thread_item(ThreadRole role, std::string text) {
    return {.id = new_record_id("t"),
            .role = role,
            .text = std::move(text),
            .at = rfc3339_ms(wall_now())};
}

std::vector<ThreadItem>& live_items(CoreState& state, std::string_view chat_id) {
    return state.chats.live_items[std::string(chat_id)];
}

ThreadItem& add_live_item(CoreState& state, std::string_view chat_id, ThreadRole role,
                          std::string text) {
    return live_items(state, chat_id).emplace_back(new_thread_item(role, std::move(text)));
}

ThreadItem* find_live_item(std::vector<ThreadItem>& items, std::string_view item_id) {
    // The view copies nothing, so the pointer found leads into `items` itself and may dangle once
    // that vector grows.
    auto newest_first = items | std::views::reverse;
    return find_by(newest_first, item_id, &ThreadItem::id);
}

void mark_not_sent(ThreadItem& item) {
    constexpr std::string_view lead = "Not sent: ";
    item.role = ThreadRole::Activity;
    // The check keeps a second call from doubling the lead: "hi" becomes "Not sent: hi" and then
    // stays so.
    if (!item.text.starts_with(lead)) item.text.insert(0, lead);
}

void end_live_marks(std::vector<ThreadItem>& items) {
    for (auto& item : items) item.live.reset();
}

void show_stopped(std::vector<ThreadItem>& items) {
    end_live_marks(items);
    items.push_back(new_thread_item(ThreadRole::Activity, "Stopped"));
}

}  // namespace pelko::sessions
