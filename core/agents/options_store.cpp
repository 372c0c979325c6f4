/*
 * Keeps the last known model catalogs in memory and in a JSON file, and decides when an agent may
 * be asked again. A refresh starts with a begin call that returns true and ends with the matching
 * store call, which clears the running mark even when nothing was obtained. One mutex guards the
 * catalogs and their times; a second puts saves in sequence. Loading sets the path that saving
 * writes to, so it comes first.
 */
#include "core/agents/options_store.h"

#include "base/clock.h"
#include "base/data_file.h"
#include "base/files.h"
#include "base/json/form.h"

namespace pelko::agents {

json::Form json_form(json::Tag<CodexModelCatalog>) {
    return json::record("CodexModelCatalog", json::required("models", &CodexModelCatalog::models),
                        json::required("defaultModel", &CodexModelCatalog::default_model));
}

json::Form json_form(json::Tag<AgyModelCatalog>) {
    return json::record("AgyModelCatalog", json::required("models", &AgyModelCatalog::models),
                        json::required("defaultModel", &AgyModelCatalog::default_model),
                        json::required("planModels", &AgyModelCatalog::plan_models),
                        json::if_set("defaultPlanModel", &AgyModelCatalog::default_plan_model));
}

namespace {

/// How long a refresh that gave nothing holds back the next.
constexpr auto retry_spacing = 60s;

// Only the catalogs are written. The refresh times and the Codex program are not, so after a
// restart the program is unknown until a listing succeeds.
struct PersistedAgentOptions {
    std::optional<CodexModelCatalog> codex;
    std::optional<AgyModelCatalog> antigravity;
};

json::Form json_form(json::Tag<PersistedAgentOptions>) {
    return json::record("PersistedAgentOptions",
                        json::if_set("codex", &PersistedAgentOptions::codex),
                        json::if_set("antigravity", &PersistedAgentOptions::antigravity));
}

}  // namespace

template <class Catalog>
bool OptionsStore::Shelf<Catalog>::begin_refresh(Refresh when, Duration max_age) {
    const auto now = steady_now();
    // Due when the last success is at least max_age old and the last attempt at least 60 seconds
    // old, a time never set counting as old enough. With a max_age of one hour, a success 10
    // minutes ago holds the refresh back; a failure 20 seconds ago does so too, even if the last
    // success was yesterday.
    const bool is_due = !(refreshed_at && now - *refreshed_at < max_age) &&
                        !(attempted_at && now - *attempted_at < retry_spacing);
    // Refresh::Now skips the age checks but not the running one, so two refreshes of the same
    // catalog never overlap.
    if (is_refreshing || (when == Refresh::IfStale && !is_due)) return false;
    attempted_at = now;
    return is_refreshing = true;
}

template <class Catalog>
bool OptionsStore::Shelf<Catalog>::store(std::optional<Catalog> fresh) {
    is_refreshing = false;
    // A failed refresh keeps the old catalog and its refreshed_at; only attempted_at, set at the
    // begin, delays the next try.
    if (!fresh) return false;
    refreshed_at = steady_now();
    // `fresh` is copied into the catalog, not moved, because it is still needed for the comparison
    // with the old value. The first catalog ever stored differs from an empty optional and so
    // counts as a change.
    return std::exchange(catalog, fresh) != fresh;
}

void OptionsStore::load(const Path& data_folder) {
    file_ = data_folder / "agent-options.json";
    // Reading and parsing happen before the lock is taken, so other threads do not wait for the
    // disk. The loaded catalogs get no refreshed_at, which makes the first IfStale refresh due.
    auto saved = json::from_text<PersistedAgentOptions>(read_data_bytes(file_).value_or(""));
    if (!saved) return;
    std::lock_guard lock(mutex_);
    codex_.catalog = std::move(saved->codex);
    antigravity_.catalog = std::move(saved->antigravity);
}

void OptionsStore::save() const {
    // Lock order is save_mutex_, then mutex_, which each getter takes only for its copy. Readers
    // are therefore not held up by the write.
    std::lock_guard lock(save_mutex_);
    write_file_atomic(file_,
                      json::to_pretty_text(PersistedAgentOptions{codex_catalog(), agy_catalog()}));
}

std::optional<CodexModelCatalog> OptionsStore::codex_catalog() const {
    std::lock_guard lock(mutex_);
    return codex_.catalog;
}

std::optional<AgyModelCatalog> OptionsStore::agy_catalog() const {
    std::lock_guard lock(mutex_);
    return antigravity_.catalog;
}

std::optional<Path> OptionsStore::codex_program() const {
    std::lock_guard lock(mutex_);
    return codex_program_;
}

bool OptionsStore::begin_codex_refresh(Refresh when, Duration max_age) {
    std::lock_guard lock(mutex_);
    return codex_.begin_refresh(when, max_age);
}

bool OptionsStore::begin_agy_refresh(Refresh when, Duration max_age) {
    std::lock_guard lock(mutex_);
    return antigravity_.begin_refresh(when, max_age);
}

bool OptionsStore::store_codex_catalog(std::optional<CodexListing> listing) {
    std::lock_guard lock(mutex_);
    // An empty listing must still reach the shelf to end the refresh; it leaves the program of the
    // last success in place.
    if (!listing) return codex_.store(std::nullopt);
    codex_program_ = std::move(listing->program);
    return codex_.store(std::move(listing->catalog));
}

bool OptionsStore::store_agy_catalog(std::optional<AgyModelCatalog> catalog) {
    std::lock_guard lock(mutex_);
    return antigravity_.store(std::move(catalog));
}

}  // namespace pelko::agents
