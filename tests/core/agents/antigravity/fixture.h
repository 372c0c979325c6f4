/*
 * Gives the tests a core on a test clock, with helpers that read its state under its lock and act
 * on it as a user would. A test usually waits for a card, answers it and then checks the deck or
 * the session's state.
 */
#pragma once

#include <gmock/gmock.h>

#include "base/json/value.h"
#include "base/text.h"
#include "core/replies/answers.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::antigravity {

/// JSON that is written with single quotes.
inline json::Value parsed(std::string_view text) {
    // Every single quote is swapped, so an apostrophe inside a string would break the JSON.
    return test::must(json::parse(text::replace_all(text, "'", "\"")));
}

/// A running core that sweeps only when it is told to.
class AntigravityCore : public ::testing::Test {
protected:
    AntigravityCore() { test.config.refresh_interval = 1000h; }

    std::vector<Card> deck() { return test.lock()->store.deck; }

    /// Waits for the card.
    Card card(std::string_view title) {
        std::vector<Card> cards;
        const auto shown = [&] { return std::ranges::find(cards, title, &Card::title); };
        // Each poll refills `cards` before it searches, so the iterator belongs to the latest
        // copy.
        if (!test::eventually([&] { return cards = deck(), shown() != cards.end(); })) {
            throw std::runtime_error(fmt::format("no card \"{}\"", title));
        }
        return *shown();
    }

    /// Answers, and lets the undo window pass.
    void answer(const Card& card, Answer answer) {
        answer.card_id = card.id;
        replies::core_answer(test, std::move(answer));
        // The answer is held until the undo window ends, so the clock moves first and the tick
        // then sends it.
        clock.advance(test.config.undo_window);
        replies::core_tick(test);
    }

    std::optional<SessionState> state_of(std::string_view chat_id) {
        // Keeps the lock while `record` points into the store.
        const auto state = test.lock();
        const auto* record = state->store.sessions.find(chat_id);
        return record ? std::optional(record->session.state) : std::nullopt;
    }

    void queue_follow_up(const std::string& chat_id, std::string text, FollowUpTiming timing) {
        test.lock()->chats.follow_ups[chat_id].items.push_back(
            {.id = text, .text = text, .timing = timing});
    }

    test::TestClock clock;
    test::TestCore test;
};

}  // namespace pelko::antigravity
