/*
 * Serves what other devices do with this computer's cards: answering one, opening a link on one,
 * and refreshing the file references they carry. Answers and links find their card through
 * shown_card, so a card hidden here counts as absent. An answer passes its checks and is applied
 * under a single lock, so the card that was checked is the card that is answered. File updates
 * reach the deck and the put-off cards alike, and are published only if a reference really
 * changed.
 */
#include "core/replies/remote_cards.h"

#include "base/utility.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/messages/web_links.h"
#include "core/replies/answers.h"
#include "core/state/chat_filter.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"

namespace pelko::replies {
namespace {

const Card* shown_card(const Core& core, const CoreState& state, const std::vector<Card>& cards,
                       std::string_view id) {
    // A true card_filtered means that the card passes the filter and may be shown.
    const Card* card = find_by(cards, id, &Card::id);
    if (!card || state.store.reading_card_ids.contains(id)) return nullptr;
    return card_filtered(core, state, *card) ? card : nullptr;
}

bool is_plain_notice(const Card& card) {
    // A list that is absent and one that is empty count the same.
    const auto is_empty = [](const auto& list) { return !list || list->empty(); };
    return card.kind == CardKind::Finished && !card.routine && card.summarising != true &&
           card.level != CardLevel::NeedsYou && is_empty(card.actions) && is_empty(card.options) &&
           !card.sends && card.primary.needs_note != true && !card.primary.send;
}

bool refers_to(const FileRef& file, const FileUpdate& update) {
    // Both sides are guarded: without that, an empty id would match references with an empty id,
    // and a missing tag those with no tag.
    return (!update.file_id.empty() && file.id == update.file_id) ||
           (update.path_tag && file.path_tag == update.path_tag);
}

FileRef updated(FileRef file, const FileUpdate& update) {
    if (update.media) {
        // What was measured of another version says nothing about this one.
        const bool is_new_version = file.version != update.version;
        const auto take = [&](auto& kept, const auto& measured) {
            // With a kept width of 800 and none measured, the same version keeps 800, while a new
            // version clears it.
            if (measured || is_new_version) kept = measured;
        };
        take(file.width, update.media->width);
        take(file.height, update.media->height);
        take(file.duration_sec, update.media->duration_sec);
        take(file.pages, update.media->pages);
    }
    // A reference found by its path tag takes on the id here, so later updates can find it by id
    // alone.
    if (!update.file_id.empty()) file.id = update.file_id;
    file.version = update.version;
    file.size = update.size;
    file.gone.reset();
    return file;
}

bool update_files(CardList& cards, const FileUpdate& update) {
    bool changed = false;
    for (size_t i = 0; i < cards.size(); ++i) {
        const auto& files = std::as_const(cards)[i].files;
        const auto refers = [&](const FileRef& file) { return refers_to(file, update); };
        if (!files || std::ranges::none_of(*files, refers)) continue;
        for (FileRef& file : *cards[i].files) {
            if (!refers_to(file, update)) continue;
            // The new value is built from a copy before the exchange, so a repeated update
            // compares equal and reports no change.
            const FileRef before = std::exchange(file, updated(file, update));
            changed |= file != before;
        }
    }
    return changed;
}

}  // namespace

RemoteAnswerStatus core_remote_answer(Core& core, Answer answer,
                                      const std::optional<std::string>& revision) {
    using enum RemoteAnswerStatus;
    auto state = core.lock();
    Store& store = state->store;
    const Card* card = shown_card(core, state, store.deck, answer.card_id);
    // A skip is looked for in the deck only, so skipping a card that is already put off gives
    // NotFound.
    const bool is_put_off = !card && answer.action != "skip";
    if (is_put_off) card = shown_card(core, state, store.skipped, answer.card_id);

    if (!card) return NotFound;
    // Checked before the answer itself, so that a sender with an old view hears CardChanged and
    // not that its answer is unfit.
    if (revision && *revision != card_fingerprint(*card)) return CardChanged;
    if (answer.return_at && *answer.return_at <= wall_now()) return Invalid;
    if (carries_stray_note(*card, answer)) return StrayNote;
    if (const auto refusal = lost_note_refusal(state, *card, answer)) {
        // Any refusal other than unsent_note_refusal is reported as AllowTakesNoNote.
        return *refusal == unsent_note_refusal ? NoteNotSent : AllowTakesNoNote;
    }
    if (!offers_answer(*card, answer)) return NotOffered;
    if (!answer_is_valid(*card, answer)) return Invalid;
    if (!antigravity::answer_applicable(state, answer)) return Invalid;

    // The card pointer led into the skipped list, so it is not used once the card moves.
    if (is_put_off) store_bring_to_top(store, answer.card_id);
    apply_card_answer(core, state, std::move(answer));
    publish_core_change(core, state);
    state.unlock();
    flush_persist_now(core);
    return Applied;
}

std::optional<std::string> core_remote_card_link(Core& core, std::string_view card_id,
                                                 std::string_view url) {
    if (messages::parse_web_link(url)) return std::nullopt;
    auto state = core.lock();
    const Card* card = shown_card(core, state, state->store.deck, card_id);
    if (!card || !is_plain_notice(*card) || !card->web_links) return std::nullopt;
    if (!contains(*card->web_links, url, &WebLink::url)) return std::nullopt;
    return std::string(url);
}

void core_remote_card_update(Core& core, const FileUpdate& update) {
    auto state = core.lock();
    if (core.closing) return;
    bool changed = update_files(state->store.deck, update);
    // The call stands on the right of |=, so the put-off cards are updated even when the deck has
    // already changed.
    changed |= update_files(state->store.skipped, update);
    if (changed) publish_core_change(core, state);
}

std::uint32_t core_archive_revision(Core& core) {
    auto state = core.lock();
    // A step in either counter moves the sum: 7 + 3 gives 10, and 7 + 4 gives 11. It can wrap at
    // 32 bits, so compare for difference, not order.
    return state->store.archived.revision() + state->store.history_revision;
}

}  // namespace pelko::replies
