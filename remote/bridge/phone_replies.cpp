/*
 * Cuts replies to a phone down to a byte budget, measured as JSON text. Each kind of reply has its
 * own order of loss: old thread items before long texts, other apps' routines before the user's
 * own, chats from the largest group, folders from the end. Thread pages and project lists can fail
 * when nothing more may go; the other two are returned as they are.
 */
#include "remote/bridge/phone_replies.h"

#include <algorithm>
#include <ranges>

#include "base/json/codec.h"
#include "base/text.h"
#include "core/chats/page_budget.h"

namespace pelko::bridge {
namespace {

/// What the page around its items and the separators between them cost, as the page is cut down.
constexpr size_t newest_item_slack_bytes = 260, item_slack_bytes = 4;
constexpr size_t list_budget_percent = 85;

/// What the routines and the other apps' routines may take together, measured as one array of the
/// two lists: its brackets and the comma between them count too.
constexpr size_t routine_budget_bytes = 139'840;
constexpr size_t routine_list_frame_bytes = 3;
// A prompt shorter than this many bytes is not cut further.
constexpr size_t shortest_cut_prompt = 44;

/// How many of the newest items a list budget holds; at least one.
size_t newest_that_fit(const std::vector<ThreadItem>& items, size_t list_budget) {
    size_t count = 0, total = 0;
    for (const ThreadItem& item : items | std::views::reverse) {
        const size_t cost =
            json::text_size(item) + (count == 0 ? newest_item_slack_bytes : item_slack_bytes);
        // The newest item is counted even if it is over the budget alone. With 1000 bytes and
        // items of 300, 200 and 400 from the newest back, the totals are 560, 764 and 1168, so two
        // fit.
        if (count > 0 && total + cost > list_budget) break;
        total += cost;
        ++count;
    }
    return std::max<size_t>(count, 1);
}

bool removable_from_index(const SessionSummary& chat) {
    return !chat.pinned &&
           (chat.state == SessionState::Finished || chat.state == SessionState::Idle);
}

/// The group to lose a chat, and the place of that chat in it.
std::optional<std::pair<size_t, size_t>> next_chat_to_drop(const ProjectSnapshot& snapshot,
                                                           bool paged) {
    std::optional<std::pair<size_t, size_t>> choice;
    size_t most = 0;
    for (size_t g = 0; g < snapshot.groups.size(); ++g) {
        const auto& chats = snapshot.groups[g].sessions;
        if (paged) {
            // A paged group keeps at least one chat, and its last chat goes whatever its state. In
            // an unpaged list only unpinned chats that are finished or idle may go, but a group
            // can become empty.
            if (chats.size() > 1 && chats.size() > most) {
                most = chats.size();
                choice = {g, chats.size() - 1};
            }
            continue;
        }
        const auto last = std::ranges::find_if(chats | std::views::reverse, removable_from_index);
        if (last == (chats | std::views::reverse).end() || chats.size() < most) continue;
        most = chats.size();
        // Turns the reverse iterator into an index. In a group of three with the middle chat
        // chosen, the distance to rend() is 2, which gives place 1.
        choice = {g, static_cast<size_t>(std::distance(last, chats.rend())) - 1};
    }
    return choice;
}

}  // namespace

RoutineListFit shorten_routine_list(std::vector<Routine>& routines,
                                    std::vector<FoundGroup>& found) {
    const auto fits = [&] {
        return routine_list_frame_bytes + json::text_size(routines) + json::text_size(found) <=
               routine_budget_bytes;
    };
    if (fits()) return {};

    bool dropped_found = false, cut_own = false;
    while (!fits() && !found.empty()) {
        // A group is removed only on the pass after its last routine went, so an emptied group can
        // remain if the lists fit by then.
        if (found.back().routines.empty()) {
            found.pop_back();
        } else {
            found.back().routines.pop_back();
        }
        dropped_found = true;
    }
    while (!fits() && routines.size() >= 2) {
        routines.pop_back();
        cut_own = true;
    }
    if (!fits() && !routines.empty()) {
        std::string& prompt = routines.front().prompt;
        cut_own = true;
        // Halving stops shortening a prompt once the marker is most of it.
        while (!fits() && prompt.size() >= shortest_cut_prompt) {
            std::string cut = std::string(text::first_bytes(prompt, prompt.size() / 2));
            cut += chats::continuation_marker;
            // The marker adds bytes back, so a cut that is no shorter ends the loop; otherwise it
            // might never finish.
            if (cut.size() >= prompt.size()) break;
            prompt = std::move(cut);
        }
    }
    // Checked first because other apps' routines were dropped before any of the user's own, and
    // the loss of the user's own matters more.
    if (cut_own) return {true, "Some routines are only shown on your computer."};
    if (dropped_found)
        return {true, "Some routines from other apps are only shown on your computer."};
    return {};
}

Result<ThreadPage> fit_thread_page(const PageBuilder& build, std::uint64_t limit, size_t budget) {
    ThreadPage page = build(limit);
    // Leaves 15 percent for the rest of the page: a budget of 140,000 gives the items 119,000.
    const size_t list_budget = budget * list_budget_percent / 100;
    while (json::text_size(page) > budget && page.items.size() > 1) {
        // Asks for at least one item fewer than the page has, even when the estimate says that all
        // fit, so that each round makes progress.
        const size_t smaller = std::max<size_t>(
            1, std::min(newest_that_fit(page.items, list_budget), page.items.size() - 1));
        ThreadPage rebuilt = build(smaller);
        // The builder may return as many items as before despite the lower limit; stopping here
        // avoids an endless loop.
        if (rebuilt.items.size() >= page.items.size()) break;
        page = std::move(rebuilt);
    }
    if (!chats::shorten_thread_text(page, budget))
        return fail("That chat is too large to send. Open it on the host.");
    return page;
}

Result<void> fit_project_snapshot(ProjectSnapshot& snapshot, bool paged) {
    // Measured in full once and then kept up by subtraction, so the whole snapshot is not written
    // out again for each chat dropped.
    size_t size = json::text_size(snapshot);
    if (size <= reply_budget_bytes) return {};
    std::vector<std::vector<size_t>> chat_sizes;
    for (const auto& group : snapshot.groups)
        chat_sizes.push_back(json::item_sizes(group.sessions));
    while (size > reply_budget_bytes) {
        const auto choice = next_chat_to_drop(snapshot, paged);
        if (!choice) return fail("This project list is too large to send.");
        const auto [group, place] = *choice;
        auto& chats = snapshot.groups[group].sessions;
        auto& sizes = chat_sizes[group];
        size -= sizes[place];
        chats.erase(chats.begin() + static_cast<std::ptrdiff_t>(place));
        // The sizes must lose the same place as the chats, or later subtractions would use the
        // wrong chat's size.
        sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(place));
        // The comma beside the chat goes too, unless it was the only one in its group.
        if (!chats.empty()) size -= 1;
    }
    return {};
}

void fit_folder_listing(FolderListing& listing) {
    if (json::text_size(listing) <= reply_budget_bytes) return;
    // Marked as cut from the start, so that the count below holds.
    listing.truncated = true;
    size_t size = json::text_size(listing);
    const auto sizes = json::item_sizes(listing.folders);
    while (size > reply_budget_bytes && !listing.folders.empty()) {
        // `sizes` keeps its full length, which is fine because folders leave only from the end.
        // Three folders of 100 bytes free 101, 101 and then 100, as the last has no comma.
        size -= sizes[listing.folders.size() - 1] + (listing.folders.size() > 1 ? 1 : 0);
        listing.folders.pop_back();
    }
}

}  // namespace pelko::bridge
