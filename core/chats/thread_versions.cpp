/*
 * Answers a viewer with a whole page, a patch, or word that nothing changed. A page is hashed item
 * by item into a version, whose name goes out with the answer and comes back as `known_version`.
 * `exchange` trades the new version for the item hashes of the named one under the mutex, while
 * hashing and comparing sizes run outside it.
 */
#include "core/chats/thread_versions.h"

#include <set>

#include "base/encoding.h"
#include "base/json/codec.h"
#include "base/utility.h"

namespace pelko::chats {
namespace {

constexpr size_t versions_limit = 96;
constexpr size_t earlier_versions_per_view = 3;
constexpr size_t patchable_items_limit = 128;
constexpr size_t version_bytes = 16;

/// A patch names items by their ids.
bool can_be_patched(const ThreadPage& page) {
    // The empty id is taken from the start, so an item without an id fails like a duplicate.
    std::set<std::string_view> ids{""};
    return page.items.size() <= patchable_items_limit &&
           std::ranges::all_of(page.items, [&](auto& item) { return ids.insert(item.id).second; });
}

}  // namespace

ThreadPage ThreadVersions::thread_sync_snapshot(const ThreadView& view, ThreadPage page,
                                                std::string_view known_version) {
    const json::Value scope = json::Array{view.requester, view.chat_id, view.limit};
    Version newest{.scope = sha256(json::to_text(scope))};
    Sha256 digest;
    digest.update(as_bytes(newest.scope));
    digest.update(fmt::format("[{},{}]", json::to_text(page.before), json::to_text(page.links)));
    std::vector<size_t> item_bytes;
    for (const auto& item : page.items) {
        const auto text = json::to_text(item);
        item_bytes.push_back(text.size());
        digest.update(as_bytes(newest.items.emplace_back(sha256(text))));
    }
    newest.name = to_hex(as_bytes(digest.finish()).substr(0, version_bytes));

    page.sync = SyncSnapshot{newest.name};
    // A page that cannot be patched is not remembered, so its name brings the whole page again.
    const auto held = can_be_patched(page) ? exchange(newest, known_version) : std::nullopt;
    if (!held) return page;
    if (newest.name == known_version) return {.sync = SyncUnchanged{newest.name, newest.name}};

    SyncPatch patch{newest.name, std::string(known_version)};
    std::vector<ThreadItem> changed;
    size_t saved_bytes = 0;
    for (size_t i = 0; i < page.items.size(); ++i) {
        // The order lists unchanged items too, so an item missing from it has left the page.
        patch.order.push_back(page.items[i].id);
        if (contains(*held, newest.items[i])) {
            saved_bytes += item_bytes[i];
        } else {
            changed.push_back(page.items[i]);
        }
    }
    // Three items of 400 bytes with one changed save 800, so the patch may take up to 799 bytes
    // more than the plain snapshot note.
    if (json::to_text(ThreadSync(patch)).size() < json::to_text(page.sync).size() + saved_bytes) {
        page.items = std::move(changed);
        page.sync = std::move(patch);
    }
    return page;
}

std::optional<std::vector<Sha256Digest>> ThreadVersions::exchange(Version newest,
                                                                  std::string_view known) {
    const std::lock_guard lock(mutex_);
    std::optional<std::vector<Sha256Digest>> held;
    size_t kept = 0;
    std::erase_if(versions_, [&](const Version& version) {
        if (version.scope != newest.scope) return false;
        // Copied before the next line can drop this very version, be it a repeat of the newest or
        // one beyond the limit.
        if (version.name == known) held = version.items;
        return version.name == newest.name || ++kept > earlier_versions_per_view;
    });
    versions_.push_front(std::move(newest));
    if (versions_.size() > versions_limit) versions_.pop_back();
    return held;
}

}  // namespace pelko::chats
