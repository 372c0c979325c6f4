#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/time.h"
#include "core/records/choices.h"

namespace pelko::agents {

struct CodexModelCatalog {
    std::vector<ModelChoice> models;
    std::string default_model;
    bool operator==(const CodexModelCatalog&) const = default;
};

struct AgyModelCatalog {
    std::vector<ModelChoice> models;
    std::string default_model;
    /// The editor's planning model for "<model id>" or "<model id>:<effort>".
    std::map<std::string, std::string> plan_models;
    /// The planning model to use whatever model is chosen.
    std::optional<std::string> default_plan_model;
    bool operator==(const AgyModelCatalog&) const = default;
};

/// A catalog, and the copy of Codex that gave it.
struct CodexListing {
    Path program;
    CodexModelCatalog catalog;
};

enum class Refresh : uint8_t { IfStale, Now };

/// The models that Codex and Antigravity were last known to offer, kept in `agent-options.json`
/// because asking them is slow. Any thread may use it, also under the core lock, except for `load`
/// and `save`, which block.
class OptionsStore {
public:
    /// A file that is missing or does not read leaves the store without catalogs.
    void load(const Path& data_folder);
    /// Writes the catalogs as they are now.
    void save() const;

    std::optional<CodexModelCatalog> codex_catalog() const;
    std::optional<AgyModelCatalog> agy_catalog() const;
    /// The copy of Codex that last listed its models, and so is known to work.
    std::optional<Path> codex_program() const;

    /// Whether the caller is to ask the agent now. If so, it must end the refresh by storing its
    /// outcome, be that nothing: only one runs at a time.
    bool begin_codex_refresh(Refresh when, Duration max_age);
    bool begin_agy_refresh(Refresh when, Duration max_age);

    /// True when the catalog changed, and so is to be saved and shown.
    bool store_codex_catalog(std::optional<CodexListing> listing);
    bool store_agy_catalog(std::optional<AgyModelCatalog> catalog);

private:
    template <class Catalog>
    struct Shelf {
        std::optional<Catalog> catalog;
        std::optional<Instant> refreshed_at;
        std::optional<Instant> attempted_at;
        bool is_refreshing = false;

        bool begin_refresh(Refresh when, Duration max_age);
        bool store(std::optional<Catalog> fresh);
    };

    Path file_;
    /// Held from reading the catalogs to having written them, so the newest are written last.
    mutable std::mutex save_mutex_;
    mutable std::mutex mutex_;
    Shelf<CodexModelCatalog> codex_;
    Shelf<AgyModelCatalog> antigravity_;
    std::optional<Path> codex_program_;
};

}  // namespace pelko::agents
