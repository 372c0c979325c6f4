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
#include "platform/memory.h"

namespace pelko::service {
namespace {

template <class Record>
Record load(const Path& file) {
    return load_data_file<Record>(file, [](auto text) { return json::from_text<Record>(text); });
}

/// Not a file, or a loop of links: what is in the file's place has to change before any save can.
bool is_unreadable_in_place(const Loading& loading) {
    return loading.read_trouble == ReadTrouble::NotAFile ||
           loading.read_trouble == ReadTrouble::LinkLoop;
}

/// A state file whose own card says why it is not saved is left to that card.
void warn_of_protected_files(const CoreConfig& config, const Loading& state_loading, Store& store) {
    std::vector<std::string> files;
    if (is_protected_unreadable(config.settings_file())) {
        files.push_back(config.settings_file().string());
    }
    if (is_protected_unreadable(config.state_file()) && !is_unreadable_in_place(state_loading)) {
        files.push_back(config.state_file().string());
    }
    if (files.empty()) return;
    push_own_notice(
        store, std::string(unsaved_files_title),
        fmt::format("Pelko could not read or back up {}, so changes are not being saved "
                    "right now. Fix {} and restart Pelko to sort it out.",
                    text::join(files, " or "), files.size() == 1 ? "the file" : "those files"),
        wall_now());
}

/// A start takes at most this many times the state file's size in memory, once the cards it holds
/// are in the deck, in the page's state and in the next save: 43 times for a deck of 100,000
/// cards, 9 times for chats' last messages.
constexpr uint64_t start_memory_per_state_byte = 48;

/// The largest state file that the start can take in the memory that it may use.
SizeBound state_file_bound(const CoreConfig& config) {
    const auto memory = config.start_memory ? config.start_memory : platform::memory_to_take();
    if (!memory) return {};
    return {.bytes = *memory / start_memory_per_state_byte,
            .set_by = "all that Pelko can open in the memory that it may take"};
}

/// The state file that was set aside has a card that says why, and where the file is now; one
/// that could not even be copied aside, where nothing is saved, says so too.
void warn_of_unread_deck(const CoreConfig& config, const Loading& loading, Store& store) {
    const std::string path = config.state_file().string();
    if (loading.outcome == LoadOutcome::Protected && is_unreadable_in_place(loading)) {
        push_own_notice(
            store, std::string(unreadable_deck_title),
            fmt::format("Pelko started without the cards it saved, because {} is no file that "
                        "it can read: {}. Until that changes, your deck is not saved. Put your "
                        "saved deck back there as a file, or remove what is in its place, and "
                        "restart Pelko.",
                        path, loading.reason),
            wall_now());
        return;
    }
    if (loading.outcome != LoadOutcome::CopiedAside) return;
    const std::string where =
        fmt::format("{} {}.",
                    loading.moved ? "Being too large to copy, the file was moved to"
                                  : "A copy of the file is at",
                    loading.copy.string());
    if (loading.read_trouble == ReadTrouble::TooLarge) {
        push_own_notice(store, std::string(oversized_deck_title),
                        fmt::format("{} could not be opened, because {}, so Pelko started without "
                                    "the cards it saved. {}",
                                    path, loading.reason, where),
                        wall_now());
        return;
    }
    const std::string why = loading.read_trouble == ReadTrouble::None
                                ? std::string()
                                : fmt::format(" ({})", loading.reason);
    push_own_notice(store, std::string(unread_deck_title),
                    fmt::format("{} could not be read{}, so Pelko started without the cards it "
                                "saved. {}",
                                path, why, where),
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

Result<void> unless_stop_asked(const StopAsked& stop_asked) {
    if (stop_asked && stop_asked()) return fail("{}", start_stopped_text);
    return {};
}

Result<OpenedCore> open_core(CoreConfig core_config, const StopAsked& stop_asked) {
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
    TRY(unless_stop_asked(stop_asked));
    Persisted saved;
    bool journaled = false;
    std::optional<std::string> digest;
    const auto loading = read_data_file(
        config.state_file(),
        [&](std::string_view bytes) -> Result<void> {
            digest = state_digest(bytes);
            saved = TRY(json::from_text<Persisted>(bytes));
            journaled = add_journal(config, bytes, saved);
            return {};
        },
        state_file_bound(config));
    if (loading.outcome == LoadOutcome::Absent) journaled = add_journal(config, "", saved);
    TRY(unless_stop_asked(stop_asked));
    opened.needs_saving = restore_state(config, state, std::move(saved)) || journaled;
    load_codex_threads(config, state->owned);
    opened.core->agents->options.load(config.data_home);
    warn_of_protected_files(config, loading, state->store);
    warn_of_unread_deck(config, loading, state->store);
    prepare_first_save(*opened.core, state, std::move(digest));
    return opened;
}

}  // namespace pelko::service
