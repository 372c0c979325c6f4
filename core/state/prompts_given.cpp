#include "core/state/prompts_given.h"

#include "core/store/cards.h"

namespace pelko::inline state {

std::optional<Timestamp> oldest_card_time(const CoreState& state, std::string_view chat_id) {
    std::optional<Timestamp> oldest;
    const auto take = [&](const Card& card) {
        const auto at = parse_rfc3339(card.created_at);
        if (at && (!oldest || *at < *oldest)) oldest = at;
    };
    for (const auto* card : cards_for_session(state.store, chat_id)) take(*card);
    if (state.store.held && state.store.held->card.session_id == chat_id)
        take(state.store.held->card);
    return oldest;
}

std::vector<PersistedGivenPrompt> prompts_to_restore(std::vector<PersistedGivenPrompt> saved,
                                                     Timestamp now) {
    std::erase_if(saved,
                  [&](const auto& prompt) { return prompt.at < now - bookkeeping_lifetime; });
    const auto older = saved.size() - std::min(saved.size(), most_prompts_kept);
    saved.erase(saved.begin(), saved.begin() + std::ptrdiff_t(older));
    return saved;
}

}  // namespace pelko::inline state
