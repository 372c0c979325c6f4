#include "core/service/kept_data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/runtime.h"
#include "core/media/runtime.h"
#include "core/media/salt.h"
#include "core/projects/project_index.h"
#include "core/projects/projects_file.h"
#include "core/routines/routines_file.h"
#include "core/service/account_lock.h"
#include "core/service/data_folder.h"
#include "core/service/open_core.h"
#include "core/service/socket_server.h"
#include "core/state/persist_queue.h"
#include "core/store/cards.h"

namespace pelko::service {
namespace {

/// A cleaner of temporary folders, or a hand, may take the folder away at any time; the sooner
/// it is the user's again, the fewer hooks find nobody there.
constexpr Duration look_interval = 1s;

std::optional<std::pair<uint64_t, uint64_t>> identity_at(int folder, const char* name) {
    struct stat found {};
    if (::fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return std::pair(uint64_t(found.st_dev), uint64_t(found.st_ino));
}

Task serve(Core& core, TaskGroup& serving, LocalListener listener) {
    return serving.spawn("socket", [&core, listener = std::move(listener)]() mutable {
        serve_socket(core, std::move(listener));
    });
}

/// Writes again, whole, the data files that the core holds beside its state and settings, as they
/// are now.
void put_back_data_files(Core& core) {
    std::vector<Routine> routines;
    std::vector<projects::ProjectRecord> project_records;
    {
        const auto state = core.lock();
        routines = state->routine_list;
        if (const auto& index = state->store.project_index)
            project_records = index->project_records;
    }
    const std::string salt = core.media->index.salt();
    run_blocking([&] {
        routines::save_routines(core, routines);
        // None is as good as an empty list, and one that could not be read stays unwritten.
        if (!project_records.empty()) {
            (void)projects::save_projects_file(core.config.data_home, project_records);
        }
        media::put_back_media_salt(core.config.data_home, salt);
    });
}

/// The cards that say that files are not saved, where they are again.
void forget_unsaved_files(Core& core) {
    if (is_protected_unreadable(core.config.settings_file()) ||
        is_protected_unreadable(core.config.state_file())) {
        return;
    }
    auto state = core.lock();
    std::vector<std::string> told;
    for (const Card& card : state->store.deck) {
        if (card.title == unsaved_files_title || card.title == unreadable_deck_title) {
            told.push_back(card.id);
        }
    }
    for (const std::string& id : told) store_discard_card(state->store, id);
}

}  // namespace

KeptDataFolder::KeptDataFolder(Path data_home, Descriptor folder, Descriptor lock)
    : data_home_(std::move(data_home)),
      socket_path_(data_home_ / "pelko.sock"),
      folder_(std::make_shared<HeldFolder>(data_home_, std::move(folder))),
      writes_(folder_),
      lock_(std::move(lock)) {}

Result<std::unique_ptr<KeptDataFolder>> KeptDataFolder::open(const Path& data_home,
                                                             Descriptor lock) {
    auto folder = TRY(secure_data_folder(data_home));
    struct stat locked {};
    const auto in_folder = identity_at(folder.get(), "core.lock");
    if (::fstat(lock.get(), &locked) != 0 ||
        in_folder != std::pair(uint64_t(locked.st_dev), uint64_t(locked.st_ino))) {
        return fail("Pelko's data folder {} changed while Pelko started. Start Pelko again.",
                    data_home);
    }
    return std::unique_ptr<KeptDataFolder>(
        new KeptDataFolder(data_home, std::move(folder), std::move(lock)));
}

Result<void> KeptDataFolder::note_socket(const Path& socket_path) {
    socket_ = identity_at(folder_->folder()->get(), "pelko.sock");
    if (!socket_ || socket_path != socket_path_) {
        return fail("Pelko's data folder {} changed while Pelko started. Start Pelko again.",
                    data_home_);
    }
    return {};
}

void KeptDataFolder::keep(Core& core, LocalListener listener) {
    TaskGroup serving;
    Task server = serve(core, serving, std::move(listener));
    while (true) {
        sleep_for(look_interval);
        auto found = run_blocking([&] { return look(); });
        if (found.listener) {
            server.cancel();
            server = serve(core, serving, *std::move(found.listener));
        }
        if (found.remade) {
            // A file that could not be read went with the folder: as at a fresh start, nothing in
            // the new one is left unsaved for its sake.
            clear_protected_unreadable_in(data_home_);
            forget_unsaved_files(core);
            // What the state file and the settings held went with the folder.
            core.persist_queue->rewrite_all(core);
            put_back_data_files(core);
            if (auto trouble = run_blocking([&] { return put_back_others(); })) {
                if (!found.trouble) found.trouble = std::move(trouble);
            }
        }
        tell(core, found);
    }
}

void KeptDataFolder::remove_socket() {
    if (!folder_->is_in_place() || !is_socket_in_place()) return;
    (void)::unlinkat(folder_->folder()->get(), "pelko.sock", 0);
}

void KeptDataFolder::also_keep(KeptInFolder& kept) {
    std::lock_guard lock(others_mutex_);
    others_.push_back(&kept);
}

void KeptDataFolder::let_go(KeptInFolder& kept) {
    std::lock_guard lock(others_mutex_);
    std::erase(others_, &kept);
}

std::optional<std::string> KeptDataFolder::put_back_others() {
    std::lock_guard lock(others_mutex_);
    std::optional<std::string> trouble;
    for (KeptInFolder* kept : others_) {
        if (auto put = kept->put_back(); !put && !trouble) trouble = put.error().message;
    }
    return trouble;
}

void KeptDataFolder::keep_up_others() {
    std::lock_guard lock(others_mutex_);
    for (KeptInFolder* kept : others_) kept->keep_up();
}

KeptDataFolder::Look KeptDataFolder::look() {
    if (folder_->is_in_place()) {
        // Before the socket is bound again, so that one who sees it back knows this look is done.
        keep_up_others();
        if (is_socket_in_place()) return {};
        // Taken away alone: the hooks find nobody until it is bound again.
        auto listener = bind_again();
        if (!listener) return {.trouble = listener.error().message};
        log_line("pelko: {} was removed; Pelko listens there again", socket_path_);
        return {.listener = *std::move(listener)};
    }
    // Made again as the start makes it: only on a way that no other user can change, and only a
    // folder of the user's alone is taken.
    auto folder = secure_data_folder(data_home_);
    if (!folder) return {.trouble = folder.error().message};
    auto lock = account_lock_in(*folder);
    if (!lock) return {.trouble = lock.error().message};
    folder_->hold(*std::move(folder));
    lock_ = *std::move(lock);
    auto listener = bind_again();
    if (!listener) return {.remade = true, .trouble = listener.error().message};
    return {.listener = *std::move(listener), .remade = true};
}

Result<LocalListener> KeptDataFolder::bind_again() {
    auto listener = TRY(claim_socket(socket_path_));
    TRY(note_socket(socket_path_));
    return listener;
}

bool KeptDataFolder::is_socket_in_place() const {
    return socket_ && identity_at(folder_->folder()->get(), "pelko.sock") == socket_;
}

void KeptDataFolder::tell(Core& core, const Look& look) {
    if (!look.remade && look.trouble == trouble_told_) return;
    if (look.trouble) {
        log_line("pelko: cannot use the data folder {}: {}", data_home_, *look.trouble);
    } else if (look.remade) {
        log_line("pelko: made the data folder {} again", data_home_);
    }
    trouble_told_ = look.trouble;

    auto state = core.lock();
    if (!card_id_.empty()) store_discard_card(state->store, card_id_);
    card_id_.clear();
    if (look.trouble) {
        card_id_ = push_own_notice(
            state->store, "Pelko can't use its data folder",
            fmt::format("{} was removed or changed while Pelko ran, and Pelko cannot use it as it "
                        "is now: {} Until it can, nothing is saved and the agents' hooks cannot "
                        "reach Pelko. Your cards are kept while Pelko runs, and it tries again "
                        "every second.",
                        data_home_.string(), *look.trouble),
            wall_now());
    } else if (look.remade) {
        card_id_ = push_own_notice(
            state->store, "Pelko made its data folder again",
            fmt::format("{} was removed or changed while Pelko ran. Pelko made it again as yours "
                        "alone, saved your cards, settings and the other files that it keeps there "
                        "again, and the agents' hooks reach it again.",
                        data_home_.string()),
            wall_now());
    }
    publish_core_change(core, state);
}

}  // namespace pelko::service
