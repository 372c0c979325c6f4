/*
 * Decides when a card's message is read: when a turn ends, when its chat's reach changes, or when
 * an undo brings the card back. Each path queues a job on the card's entry and spawns a task for
 * it. The functions work on state that the caller has locked, so none of them waits for the helper
 * itself.
 */
#include "core/readings/turn_readings.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/messages/markdown.h"
#include "core/readings/worker.h"
#include "core/store/cards.h"

namespace pelko::readings {
namespace {

using deck::ReadingPass;

// A plain message with an uncut title, on a card that takes no note, is shown in full already.
bool gains_from_reading(const Card& card, std::string_view message) {
    return card.allow_note || deck::has_cut_title(card) || !messages::is_plain_message(message);
}

// False means that no entry was made and no task spawned, which callers rely on before they hide
// the card.
bool start_reading(Core& core, CoreState& state, const Card& card, std::string_view message,
                   ReadingPass pass) {
    const auto author = author_of(state.store, card);
    if (!core.config.helper || text::is_blank(message) || !author) return false;
    auto& entry = request_reading(state, card.id, message, *author, pass);
    spawn_first_helping_task(core, queue_job(state, card.id, entry));
    return true;
}

}  // namespace

void start_turn_reading(Core& core, CoreState& state, const std::string& card_id,
                        std::string_view message) {
    const Card* card = find_card(state.store, card_id);
    if (!card || !gains_from_reading(*card, message)) return;
    // Held only once a job exists. Otherwise the card would be hidden for a reading that nobody
    // has asked for.
    if (start_reading(core, state, *card, message, ReadingPass::First))
        hold_card(core, state, card_id);
}

void hook_turn_reading(Core& core, CoreState& state, std::string_view chat_id) {
    const auto* message = lookup(state.chats.last_messages, chat_id);
    if (!message) return;
    for (const Card* card : cards_for_session(state.store, chat_id)) {
        if (!card->allow_note) continue;
        // A card that has an entry already yields nothing here, so repeated calls do not queue the
        // same reading twice.
        if (const auto pass = missing_reading(state, *card, *message))
            start_reading(core, state, *card, *message, *pass);
    }
}

bool redeliver_and_read(Core& core, CoreState& state, std::string_view chat_id) {
    if (!deck::redeliver_for_chat(state, chat_id)) return false;
    // What the start-up finds is read in one go, once the launch is through.
    if (state.readings->launched_at) hook_turn_reading(core, state, chat_id);
    return true;
}

void rearm_card_reading(Core& core, CoreState& state, const std::string& card_id) {
    auto* entry = lookup(state.readings->entries, card_id);
    // A job that is still running settles the entry when it ends, and finds the card listed again
    // by then.
    if (!entry || state.readings->reading_now.contains(card_id)) return;
    if (contains(state.store.deck, card_id, &Card::id))
        spawn_helping_task(core, queue_job(state, card_id, *entry));
}

std::optional<ReadingPass> missing_reading(const CoreState& state, const Card& card,
                                           std::string_view message) {
    const auto* record = lookup(state.cards.records, card.id);
    if (card.kind != CardKind::Finished || card.routine || !record || record->quiet)
        return std::nullopt;
    // An entry stands for a reading that was asked for, whether it is queued, waiting or parked.
    if (state.readings->entries.contains(card.id)) return std::nullopt;
    // A card without a level has had no reading yet. One with a level gets another only if a
    // reread is due.
    if (!card.level) return ReadingPass::First;
    return deck::reread_due(state.cards, card, message) ? std::optional(ReadingPass::Again)
                                                        : std::nullopt;
}

}  // namespace pelko::readings
