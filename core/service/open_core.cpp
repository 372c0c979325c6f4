#include "core/service/open_core.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/log.h"
#include "base/text.h"
#include "core/agents/claude/account_edits.h"
#include "core/agents/runtime.h"
#include "core/media/runtime.h"
#include "core/media/salt.h"
#include "core/routines/found_runs.h"
#include "core/service/restore.h"
#include "core/service/upcalls.h"
#include "core/state/state_journal.h"
#include "core/store/cards.h"

namespace pelko::service {
namespace {

template <class Record>
Record load(const Path& file) {
    return load_data_file<Record>(file, [](auto text) { return json::from_text<Record>(text); });
}

void warn_of_protected_files(const CoreConfig& config, Store& store) {
    std::vector<std::string> files;
    for (const Path& file : {config.settings_file(), config.state_file()}) {
        if (is_protected_unreadable(file)) files.push_back(file.string());
    }
    if (files.empty()) return;
    push_own_notice(
        store, std::string(unsaved_files_title),
        fmt::format("Pelko could not read or back up {}, so changes are not being saved "
                    "right now. Fix {} and restart Pelko to sort it out.",
                    text::join(files, " or "), files.size() == 1 ? "the file" : "those files"),
        wall_now());
}

/// A state file that could not even be copied aside has the card of the files that are not being
/// saved.
void warn_of_unread_deck(const CoreConfig& config, const Loading& loading, Store& store) {
    if (loading.outcome != LoadOutcome::CopiedAside) return;
    push_own_notice(store, "Pelko couldn't read your saved deck",
                    fmt::format("{} could not be read, so Pelko started without the cards it "
                                "saved. {} {}.",
                                config.state_file().string(),
                                loading.moved ? "Being too large to copy, the file was moved to"
                                              : "A copy of the file is at",
                                loading.copy.string()),
                    wall_now());
}

/// Adds to the state file of that text what its journal holds: the cards that events brought after
/// it was written, which the state file would have had a moment later. True when there were any.
bool add_journal(const CoreConfig& config, std::string_view state_text, Persisted& saved) {
    const auto journal = read_data_bytes(config.state_journal_file());
    if (!journal) {
        if (!journal.error().is_not_found()) {
            log_line("pelko: could not read {}: {}", config.state_journal_file(), journal.error());
        }
        return false;
    }
    return apply_state_journal(*journal, state_text, saved) > 0;
}

/// Chats that this file names hold over the older copy in their saved options.
void load_codex_threads(const CoreConfig& config, OwnedChats& owned) {
    auto thread_ids = load<ById<std::string>>(config.codex_threads_file());
    thread_ids.merge(owned.codex_thread_ids);
    owned.codex_thread_ids = std::move(thread_ids);
}

}  // namespace

Result<OpenedCore> open_core(CoreConfig core_config) {
    if (auto created = files::create_folders(core_config.data_home); !created) {
        return fail("could not create {}: {}", core_config.data_home, created.error());
    }
    // What a killed process was writing never became a file, and is no use to anyone.
    files::remove_abandoned_temporaries(core_config.data_home);
    OpenedCore opened{std::make_unique<Core>(std::move(core_config), connect_upcalls())};
    const CoreConfig& config = opened.core->config;

    claude::restore_claude_accounts(*opened.core);
    opened.core->media->index.set_up(
        media::media_roots(config.user_home, config.data_home, config.gemini_home),
        media::load_media_salt(config.data_home));

    // Nobody else knows this core yet, so files may be read under its lock.
    auto state = opened.core->lock();
    state->store.settings = load<Settings>(config.settings_file());
    state->routine_list = load<std::vector<Routine>>(config.routines_file());
    routines::load_run_history(config, state);
    Persisted saved;
    bool journaled = false;
    std::optional<std::string> digest;
    const auto loading =
        read_data_file(config.state_file(), [&](std::string_view bytes) -> Result<void> {
            digest = state_digest(bytes);
            saved = TRY(json::from_text<Persisted>(bytes));
            journaled = add_journal(config, bytes, saved);
            return {};
        });
    if (loading.outcome == LoadOutcome::Absent) journaled = add_journal(config, "", saved);
    opened.needs_saving = restore_state(config, state, std::move(saved)) || journaled;
    load_codex_threads(config, state->owned);
    opened.core->agents->options.load(config.data_home);
    warn_of_protected_files(config, state->store);
    warn_of_unread_deck(config, loading, state->store);
    prepare_first_save(*opened.core, state, std::move(digest));
    return opened;
}

}  // namespace pelko::service
