/*
 * Remembers, for each chat, the digests and times of the prompts handed to its agent, in a queue
 * with the newest last. Noting a prompt and restoring the saved ones both end in
 * `forget_prompts_of_old`, which keeps the queue short by the age of the chat's cards. Saving and
 * restoring also leave out what is older than `bookkeeping_lifetime`.
 */
#include "core/state/prompts_given.h"

#include <algorithm>
#include <iterator>
#include <ranges>

#include "base/text.h"
#include "base/utility.h"
#include "core/messages/prose.h"
#include "core/store/cards.h"
#include "core/store/saving.h"

namespace pelko::inline state {
namespace {

void forget_carrying(std::deque<GivenPrompt>& given, std::span<const std::uint64_t> words) {
    // One shared entry is enough: with `words` of 7 and 9, a prompt that carried 9 and 12 goes.
    // Empty `words` forget nothing.
    std::erase_if(given, [&](const GivenPrompt& prompt) {
        return std::ranges::any_of(prompt.words, [&](auto id) { return contains(words, id); });
    });
}

}  // namespace

void note_given_prompt(const CoreState& state, GivenPrompts& given, std::string_view chat_id,
                       std::string_view text, std::vector<std::uint64_t> words) {
    if (text::is_blank(text)) return;
    auto& of_chat = given[std::string(chat_id)];
    // Has to come before the new prompt is added, which carries these very words and would be
    // forgotten with the others.
    forget_carrying(of_chat, words);
    of_chat.push_back({messages::short_text_hash(text), wall_now(), std::move(words)});
    forget_prompts_of_old(state, chat_id, of_chat);
}

void forget_prompts_carrying(GivenPrompts& given, std::string_view chat_id,
                             std::span<const std::uint64_t> words) {
    const auto found = given.find(chat_id);
    if (found == given.end()) return;
    forget_carrying(found->second, words);
    // A chat whose last prompt went loses its queue too.
    if (found->second.empty()) given.erase(found);
}

std::vector<agent_files::PromptGiven> prompts_of_chat(const GivenPrompts& given,
                                                      std::string_view chat_id) {
    std::vector<agent_files::PromptGiven> prompts;
    if (const auto* of_chat = lookup(given, chat_id)) {
        for (const GivenPrompt& prompt : *of_chat) prompts.push_back({prompt.digest, prompt.at});
    }
    return prompts;
}

std::optional<Timestamp> oldest_card_time(const CoreState& state, std::string_view chat_id) {
    std::optional<Timestamp> oldest;
    const auto take = [&](const Card& card) {
        // A card whose time cannot be parsed is passed over; if that leaves none, the result is
        // empty, as for a chat without cards.
        const auto at = parse_rfc3339(card.created_at);
        if (at && (!oldest || *at < *oldest)) oldest = at;
    };
    for (const auto* card : cards_for_session(state.store, chat_id)) take(*card);
    if (state.store.held && state.store.held->card.session_id == chat_id)
        take(state.store.held->card);
    return oldest;
}

void forget_prompts_of_old(const CoreState& state, std::string_view chat_id,
                           std::deque<GivenPrompt>& given) {
    const auto oldest_card = oldest_card_time(state, chat_id);
    const auto is_of_old = [&](const GivenPrompt& prompt) {
        // Without a card to compare with, every prompt counts as old.
        return !oldest_card || prompt.at < *oldest_card;
    };
    // Works from the front and stops at the first prompt to be kept, so it relies on the order by
    // age. Of 10 prompts with 3 older than the oldest card, 7 stay; without a card, 4 stay; of 70
    // that are all newer than the card, 64 stay.
    while (given.size() > most_prompts_kept ||
           (given.size() > prompts_kept && is_of_old(given.front()))) {
        given.pop_front();
    }
}

void save_given_prompts(const GivenPrompts& given,
                        Persisted::ByChat<std::vector<PersistedGivenPrompt>>& saved) {
    const auto since = wall_now() - bookkeeping_lifetime;
    for (const auto& [chat_id, of_chat] : given) {
        std::vector<PersistedGivenPrompt> kept;
        for (const auto& prompt : of_chat) {
            if (prompt.at >= since) kept.push_back({prompt.digest, prompt.at});
        }
        // A chat with nothing recent enough gets no entry.
        if (!kept.empty()) saved.emplace(chat_id, std::move(kept));
    }
}

void restore_given_prompts(const CoreState& state, GivenPrompts& given,
                           Persisted::ByChat<std::vector<PersistedGivenPrompt>> saved,
                           Timestamp now) {
    for (auto& [chat_id, prompts] : saved) {
        std::erase_if(prompts,
                      [&](const auto& prompt) { return prompt.at < now - bookkeeping_lifetime; });
        // How many to skip at the front: 6 of 70, and 0 of 10, where the `min` keeps the unsigned
        // subtraction from wrapping.
        const auto older = prompts.size() - std::min(prompts.size(), most_prompts_kept);
        std::deque<GivenPrompt> of_chat;
        for (auto& prompt : prompts | std::views::drop(older)) {
            // The entries of the user's words were not saved, so `forget_prompts_carrying` never
            // matches a restored prompt.
            of_chat.push_back({std::move(prompt.digest), prompt.at, {}});
        }
        // Compares with the cards in `state`, so these have to be loaded before; without them only
        // the last few prompts would stay.
        forget_prompts_of_old(state, chat_id, of_chat);
        if (!of_chat.empty()) given.insert_or_assign(chat_id, std::move(of_chat));
    }
}

}  // namespace pelko::inline state
