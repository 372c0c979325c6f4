/*
 * Adds to finished cards the files that their messages name. `start_linking_card_files` empties
 * `unlinked` into searches that hold copies of what they need, a task looks on the disk without
 * the lock, and the results are applied under one lock and published together.
 * `queue_media_for_card` queues a media job for a card's message and notes the message's hash in
 * `text_hashes`. `apply` compares that hash, so a search counts only while its card still has the
 * message it was started for.
 */
#include "core/deck/card_files.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/deck/previews.h"
#include "core/deck/state.h"
#include "core/media/state.h"
#include "core/messages/digest.h"
#include "core/state/file_chips.h"
#include "core/store/cards.h"

namespace pelko::deck {
namespace {

constexpr auto assumed_turn_length = 1min;

struct FileSearch {
    std::string card_id;
    std::string message;
    std::optional<Path> folder;
    std::optional<std::vector<Chip>> chips;
    std::vector<Link> links;
};

std::vector<FileSearch> take_searches(CoreState& state) {
    std::vector<FileSearch> searches;
    // The exchange leaves nothing behind, so an entry is searched once, and one whose card has
    // gone is dropped for good.
    for (auto& [card_id, message] : std::exchange(state.deck->unlinked, {})) {
        const Card* card = find_card(state.store, card_id);
        if (!card) continue;
        auto& search = searches.emplace_back(
            FileSearch{.card_id = card_id, .message = std::move(message), .chips = card->chips});
        const auto* record = state.store.sessions.find(card->session_id.value_or(""));
        if (record && !record->session.cwd.empty()) search.folder = record->session.cwd;
    }
    return searches;
}

void look_on_disk(FileSearch& search) {
    search.links = preview_links(search.message, search.folder);
    if (!search.chips) return;
    // The words of a code span that names one file, as `my notes.md` may, name none of their own.
    const auto spans = file_naming_spans(search.message, search.folder);
    const auto is_a_word_of_a_file = [&](const Chip& chip) {
        return chip.kind == ChipKind::File &&
               std::ranges::any_of(spans, [&](std::string_view span) {
                   while (!span.empty()) {
                       if (messages::take_chip_word(span) == chip.title) return true;
                   }
                   return false;
               });
    };
    // An emptied list becomes no list at all, and without chips the links need no comparing.
    if (std::erase_if(*search.chips, is_a_word_of_a_file) && search.chips->empty()) {
        search.chips.reset();
        return;
    }
    if (search.folder) resolve_file_chips(*search.chips, *search.folder);
    const auto link_path = [](const Link& link) { return text::strip_prefix(link.id, "file:"); };
    // A file shows once. A chip that names a file which it may not open itself, as one out of the
    // folder, opens it where a link would: then the chip stands for the link.
    for (Chip& chip : *search.chips) {
        const auto named = chip.kind == ChipKind::File && !chip.target
                               ? file_named(chip.title, search.folder)
                               : std::nullopt;
        if (!named) continue;
        const auto opens_it = [&](const Link& link) {
            const auto path = link_path(link);
            return path && Path(*path).lexically_normal() == *named;
        };
        // A link to "/w/a/../b.md" fits a chip whose file is "/w/b.md", as paths are compared in
        // normal form. The chip takes the link's form as its target, and the link itself is erased
        // below.
        const auto link = std::ranges::find_if(search.links, opens_it);
        if (link != search.links.end()) {
            chip.target = text::lossy_utf8(file_link_form(*link_path(*link)).native());
        }
    }
    // A file that has a chip needs no link as well, however the message spelled its path.
    const auto is_a_chip = [&](const Link& link) {
        const auto path = link_path(link);
        if (!path) return false;
        const auto forms = {std::string(*path), text::lossy_utf8(file_link_form(*path).native())};
        return std::ranges::any_of(*search.chips, [&](const Chip& chip) {
            return chip.target && contains(forms, *chip.target);
        });
    };
    std::erase_if(search.links, is_a_chip);
}

/// The card may have gone, or taken on another message, while the disk was read.
bool apply(CoreState& state, FileSearch search) {
    const Card* stored = find_card(state.store, search.card_id);
    const auto* hash = lookup(state.cards.text_hashes, search.card_id);
    if (!stored || !hash || *hash != card_text_hash(search.message)) return false;

    // Changes go into a copy, so that the comparison below can tell whether anything is new.
    // `created_at` stays as it was, so `update_card` keeps a skipped card put off.
    Card card = *stored;
    card.chips = std::move(search.chips);
    for (auto& link : search.links) {
        // Made only when there is a link to add, since an empty list would differ from none in the
        // comparison below.
        if (!card.links) card.links.emplace();
        if (!contains(*card.links, link)) card.links->push_back(std::move(link));
    }
    if (card == *stored) return false;
    update_card(state.store, std::move(card));
    return true;
}

void link_card_files(Core& core, std::vector<FileSearch> searches) {
    run_blocking([&] { std::ranges::for_each(searches, look_on_disk); });
    auto state = core.lock();
    bool changed = false;
    // `|=` calls `apply` for each search, where `||` would stop after the first change.
    for (auto& search : searches) changed |= apply(state, std::move(search));
    if (changed) publish_core_change(core, state);
}

}  // namespace

void start_linking_card_files(Core& core, CoreState& state) {
    if (state.deck->unlinked.empty()) return;
    // The searches are taken now, while the caller holds the state, and not when the task gets to
    // run. The task refers to `core`, which must outlive it.
    state.deck->linking =
        core.tasks.spawn("card files", [&core, searches = take_searches(state)]() mutable {
            link_card_files(core, std::move(searches));
        });
}

void await_card_files(Core& core) {
    // The handle is copied and the lock let go before the join, because the task needs the lock to
    // apply its results.
    const Task linking = core.lock()->deck->linking;
    linking.join();
}

void queue_media_for_card(CoreState& state, const std::string& card_id, std::string_view chat_id,
                          std::string_view message, std::string_view folder, Timestamp now) {
    // Noted even for a blank message, so that a search for the card's former words no longer
    // applies.
    state.cards.text_hashes[card_id] = card_text_hash(message);
    if (text::is_blank(message)) return;

    media::CardJob job{.card_id = card_id,
                       .chat_id = std::string(chat_id),
                       .message = std::string(message),
                       .working_folder = std::string(folder),
                       .since = now - assumed_turn_length};
    if (const auto* record = state.store.sessions.find(chat_id)) {
        if (!record->session.cwd.empty()) job.working_folder = record->session.cwd;
        // With `now` at 10:05 and no readable time in the record, the job keeps the assumed 10:04.
        job.since = parse_rfc3339(record->session.since).value_or(job.since);
    }

    auto& jobs = state.media->jobs;
    // A card has one waiting job at most, and a newer message takes over the old job's place in
    // the queue.
    auto* waiting = find_by(jobs, card_id, &media::CardJob::card_id);
    (waiting ? *waiting : jobs.emplace_back()) = std::move(job);
    state.media->queued.raise();
}

}  // namespace pelko::deck
