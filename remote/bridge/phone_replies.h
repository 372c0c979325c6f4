#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/records/folder.h"
#include "core/records/projects.h"
#include "core/records/routine.h"
#include "core/records/thread.h"

/// Fits the answers to a phone's requests within one envelope, giving up what is missed least.
namespace pelko::bridge {

inline constexpr size_t reply_budget_bytes = 140'000;
/// A page that answers a viewer's version may grow by its sync marker.
inline constexpr size_t synced_page_budget_bytes = 139'920;

/// Builds a page of at most so many items.
using PageBuilder = std::function<ThreadPage(std::uint64_t limit)>;

/// A page of `limit` items, rebuilt with fewer while that drops any, and then with its texts cut.
/// A page that its texts cannot bring within `budget` is refused.
Result<ThreadPage> fit_thread_page(const PageBuilder& build, std::uint64_t limit, size_t budget);

/// Removes the chats that are missed least until the snapshot fits.
Result<void> fit_project_snapshot(ProjectSnapshot& snapshot, bool paged);

/// Drops folders from the end, marking the listing as cut. It is sent whatever remains.
void fit_folder_listing(FolderListing& listing);

struct RoutineListFit {
    bool shortened = false;
    /// Tells the user what was left out.
    std::optional<std::string> note;
};

/// Leaves out other apps' routines first, then the user's own from the end, and cuts the prompt of
/// the one that is left. It may still be over the budget when nothing can be cut any more.
RoutineListFit shorten_routine_list(std::vector<Routine>& routines, std::vector<FoundGroup>& found);

}  // namespace pelko::bridge
