#include "core/deck/finished_cards.h"

#include "base/clock.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/deck/card_files.h"
#include "core/deck/cards.h"
#include "core/deck/state.h"
#include "core/deck/turn_card.h"
#include "core/messages/prose.h"
#include "core/readings/card_fields.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::deck {
namespace {

constexpr std::string_view agent_link_id = "agent";

/// How a reply would get to a chat just now.
struct Reach {
    std::optional<std::string> notice;  ///< Set when it would not.
    std::optional<Link> agent_link;
    bool is_antigravity = false;
};

/// The command-line tool can always be started again; the editor is reached through its bridge.
Reach antigravity_reach(const SessionRecord& record) {
    Reach reach{.is_antigravity = true};
    if (is_agy_cli_id(record.id())) return reach;
    reach.agent_link = antigravity_link();
    if (!record.replyable) reach.notice = antigravity_unreachable_notice;
    return reach;
}

Reach reach_of(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (record && record->session.agent == AgentKind::Antigravity)
        return antigravity_reach(*record);
    if (record && record->app_driven) return {};

    Reach reach;
    // A chat whose agent a reply woke takes no Stop hook's wake-up, but its turn's next hook
    // carries a reply all the same.
    const bool hooks_take_it =
        record && (record->replyable || sessions::takes_card_reply(state, chat_id));
    if (!record || !(record->closed || hooks_take_it)) {
        const bool is_held_open = state.sessions->spare.contains(chat_id);
        reach.notice = is_held_open ? open_in_claude_notice : unreachable_notice;
    }
    if (const auto* entry = lookup(state.sessions->agent_apps, chat_id)) {
        reach.agent_link = {std::string(agent_link_id),
                            entry->label.value_or("Open in " + entry->app)};
    }
    return reach;
}

void set_agent_link(Card& card, const std::optional<Link>& agent_link) {
    auto links = card.links.value_or(std::vector<Link>());
    std::erase_if(links, [](const Link& link) { return link.id == agent_link_id; });
    if (agent_link) links.insert(links.begin(), *agent_link);
    card.links = links.empty() ? std::nullopt : std::optional(std::move(links));
}

Card card_for_message(std::string card_id, Timestamp now, std::string_view chat_id,
                      std::string_view message, const Reach& reach) {
    const auto replies = reach.notice ? Replies::Impossible : Replies::Possible;
    auto card = finished_turn_card(std::move(card_id), now, chat_id, message, replies);
    if (reach.is_antigravity && message.empty())
        card.title = "Antigravity finished without a message.";
    card.pelko_note = reach.notice;
    set_agent_link(card, reach.agent_link);
    return card;
}

std::vector<std::string> finished_card_ids(const CoreState& state, std::string_view chat_id,
                                           auto chosen) {
    std::vector<std::string> ids;
    for (const Card* card : cards_for_session(state.store, chat_id)) {
        if (card->kind == CardKind::Finished && chosen(*card)) ids.push_back(card->id);
    }
    return ids;
}

/// A reason such as "The session ended" reads as if no reply could go, beside the reply button
/// that a chat that took no reply shows once it takes one again.
bool reason_denies_a_reply(std::string_view body) {
    for (const auto reason : {ended_turn_reason, closed_reason, typed_instead_reason,
                              typed_first_reason, stopped_waiting_reason}) {
        if (body.starts_with(reason)) return false;
    }
    return !body.starts_with(written_text_lead);
}

/// The notice keeps why the words came back. Where its reply button would seem to contradict
/// that, a note says that the chat takes a reply again.
Card refreshed_notice(Card notice, const Reach& reach) {
    const bool had_a_reply = notice.allow_note && notice.pelko_note != replies_again_notice;
    std::optional<std::string> note = reach.notice;
    if (reach.notice) {
        mark_card_done(notice);
    } else {
        make_reply_card(notice);
        if (!had_a_reply && notice.body && reason_denies_a_reply(*notice.body)) {
            note = std::string(replies_again_notice);
        }
    }
    const bool body_says_so =
        reach.notice && notice.body && notice.body->starts_with(*reach.notice);
    notice.pelko_note = body_says_so ? std::nullopt : std::move(note);
    set_agent_link(notice, reach.agent_link);
    return notice;
}

/// A failed turn's card says why in Pelko's words, with no message of the agent's to build it
/// from again: it keeps them, and takes a reply as the chat takes one now.
Card refreshed_failure(Card failure, const Reach& reach) {
    const auto fresh = card_for_message(failure.id, wall_now(), *failure.session_id, "", reach);
    failure.allow_note = fresh.allow_note;
    failure.primary = fresh.primary;
    failure.secondary = fresh.secondary;
    failure.pelko_note = fresh.pelko_note;
    set_agent_link(failure, reach.agent_link);
    return failure;
}

/// Gives a new card for the same message all that was found out about the stored one on the way.
void carry_over(Card& card, const Card& stored, const CardRecord& record,
                std::string_view message) {
    card.created_at = stored.created_at;
    card.return_at = stored.return_at;
    card.expires_at = stored.expires_at;
    card.routine = stored.routine;
    card.machine = stored.machine;
    card.summarising = stored.summarising;
    card.files = stored.files;
    card.chips = stored.chips;
    card.links = stored.links;
    card.draft = stored.draft;
    card_live_fields(card, stored);
    readings::apply_reading_to_card(card, record, message, stored.no_summary);
}

/// The same message under another reach.
Card rebuilt_card(const Card& stored, const CardRecord& record, std::string_view message,
                  const Reach& reach) {
    auto card = card_for_message(stored.id, wall_now(), *stored.session_id, message, reach);
    if (card.pelko_note == unreachable_notice && stored.pelko_note == restarted_notice) {
        card.pelko_note = stored.pelko_note;
    }
    carry_over(card, stored, record, message);
    set_agent_link(card, reach.agent_link);
    return card;
}

bool replace_if_changed(Store& store, const Card& stored, Card card) {
    if (card == stored) return false;
    update_card(store, std::move(card));
    return true;
}

bool refresh_finished_card(CoreState& state, const Card& stored, const Reach& reach) {
    if (state.cards.notices.contains(stored.id)) {
        if (gives_words_back(stored.title)) {
            return replace_if_changed(state.store, stored, refreshed_notice(stored, reach));
        }
        if (stored.title == claude_turn_failed_title) {
            return replace_if_changed(state.store, stored, refreshed_failure(stored, reach));
        }
    }
    const auto* record = lookup(state.cards.records, stored.id);
    const auto* message = lookup(state.chats.last_messages, *stored.session_id);
    if (!record || !message || message->empty()) return false;
    if (record->digest == messages::short_text_hash(*message)) {
        return replace_if_changed(state.store, stored,
                                  rebuilt_card(stored, *record, *message, reach));
    }

    auto card = card_for_message(stored.id, wall_now(), *stored.session_id, *message, reach);
    card.created_at = stored.created_at;
    record_card_message(state, card.id, *message);
    queue_media_for_card(state, card.id, *stored.session_id, *message, {}, wall_now());
    update_card(state.store, std::move(card));
    return true;
}

}  // namespace

Link antigravity_link() {
    return {std::string(agent_link_id), "Open Antigravity"};
}

Card reply_route_notice(const CoreState& state, std::string card_id, Timestamp now,
                        std::string_view chat_id, std::string_view message) {
    return card_for_message(std::move(card_id), now, chat_id, message, reach_of(state, chat_id));
}

std::string post_turn_card(CoreState& state, std::string_view chat_id, std::string_view message,
                           const std::optional<std::string>& lead, Timestamp now) {
    auto replaced = chat_notice_cards(state, chat_id);
    auto card_id = replaced ? *std::move(replaced) : new_record_id("c");
    // What the user wrote on the card that this one replaces stays on it (`update_card`).
    auto card = reply_route_notice(state, card_id, now, chat_id, message);
    put_ahead_of_body(card, lead);
    record_card_message(state, card_id, message, lead);
    queue_media_for_card(state, card_id, chat_id, message, {}, now);
    update_card(state.store, std::move(card));
    return card_id;
}

std::string post_session_card(CoreState& state, std::string_view chat_id, std::string_view message,
                              const std::optional<std::string>& lead, Timestamp now) {
    auto card_id = post_turn_card(state, chat_id, message, lead, now);
    set_session_state(state.store, chat_id, SessionState::Finished, now);
    return card_id;
}

Card card_with_record(const Card& stored, const CardRecord& record, std::string_view message) {
    auto card = finished_turn_card(stored.id, wall_now(), stored.session_id.value_or(""), message,
                                   stored.allow_note ? Replies::Possible : Replies::Impossible);
    card.pelko_note = stored.pelko_note;
    carry_over(card, stored, record, message);
    return card;
}

void record_card_message(CoreState& state, const std::string& card_id, std::string_view message,
                         const std::optional<std::string>& lead) {
    remove_card_record(state, card_id);
    state.cards.records[card_id] = {.digest = messages::short_text_hash(message),
                                    .body_prefix = lead};
    state.cards.text_hashes[card_id] = card_text_hash(message);
    state.deck->unlinked[card_id] = message;
}

std::optional<std::string> chat_notice_cards(CoreState& state, std::string_view chat_id) {
    const auto ids = finished_card_ids(state, chat_id, [&](const Card& card) {
        const auto* notice = lookup(state.cards.notices, card.id);
        const bool is_passing_notice = notice && !notice->keep_on_next_turn;
        return !card.routine && (is_passing_notice || state.cards.records.contains(card.id));
    });
    if (ids.empty()) return std::nullopt;
    // What the user had written on them stays, on the card that is kept.
    std::string drafts;
    bool moved = false;
    for (const auto& id : ids) {
        const auto* card = find_card(state.store, id);
        if (const auto draft = card ? text::non_blank(card->draft) : std::nullopt) {
            drafts += (drafts.empty() ? "" : "\n\n") + std::string(*draft);
            moved |= id != ids.front();
        }
    }
    for (const auto& id : std::span(ids).subspan(1)) remove_card(state, id);
    if (moved) {
        find_card(state.store, ids.front())->draft = std::move(drafts);
        ++state.sessions->drafts_moved;
    }
    return ids.front();
}

bool redeliver_for_chat(CoreState& state, std::string_view chat_id) {
    const auto reach = reach_of(state, chat_id);
    const auto is_not_a_report = [](const Card& card) { return !card.routine; };
    bool changed = false;
    for (const auto& id : finished_card_ids(state, chat_id, is_not_a_report)) {
        changed |= refresh_finished_card(state, *find_card(state.store, id), reach);
    }
    return changed;
}

void post_undelivered_reply(CoreState& state, std::string_view chat_id, std::string_view reason,
                            std::string_view written, Timestamp now, const Card* answered) {
    // A notice of no words would give back nothing, and stay until the user dismissed it.
    if (written.empty()) return;
    auto notice = reply_failed_card(chat_id, reason, written, now);
    if (answered) card_live_fields(notice, *answered);
    // Whatever road saw its agent end first, the notice offers the reply that starts the chat again
    // from the moment that it appears, not only once the scan of running sessions finds it gone.
    if (sessions::agent_of_chat_ended(state, chat_id))
        sessions::close_ended_claude_chat(state, chat_id);
    // A chat that takes a reply now offers one at once, and its reason is no less news for that.
    if (!reach_of(state, chat_id).notice) make_reply_card(notice);
    push_card(state, std::move(notice), OnNextTurn::Keep);
}

void session_ended_card(CoreState& state, std::string_view chat_id, std::string_view reason,
                        std::string_view written, Timestamp now, const Card* answered) {
    std::optional<Card> first;
    const auto replaced = [&](const Card& card) { return !holds_unsent_words(state.cards, card); };
    // With no words to give back, the chat's cards stay as they are.
    for (auto& id : written.empty() ? std::vector<std::string>{}
                                    : finished_card_ids(state, chat_id, replaced)) {
        auto removed = remove_card(state, std::move(id));
        if (!first) first = std::move(removed);
    }
    if (!answered && first) answered = &*first;
    post_undelivered_reply(state, chat_id, reason, written, now, answered);
    set_session_state(state.store, chat_id, SessionState::Finished, now);
    redeliver_for_chat(state, chat_id);
}

void remove_finished_cards(CoreState& state, std::string_view chat_id, Spare spare) {
    const auto goes = [&](const Card& card) {
        switch (spare) {
            case Spare::Nothing:
                return true;
            // What the user wrote on a card and has yet to send stays with it.
            case Spare::KeptNotices:
                return !holds_unsent_words(state.cards, card);
            case Spare::ReportsAndKeptNotices:
                return !card_flag_lookup(state.cards, card) &&
                       !holds_unsent_words(state.cards, card);
        }
        return true;
    };
    for (auto& id : finished_card_ids(state, chat_id, goes)) remove_card(state, std::move(id));
}

HeldWords held_words(const CardState& cards, const Card& card) {
    if (!holds_unsent_words(cards, card)) return HeldWords::None;
    if (text::non_blank(card.draft) || !may_have_reached(card.title)) return HeldWords::NotSent;
    return HeldWords::MayHaveReached;
}

void clear_turn_cards(CoreState& state, std::string_view chat_id) {
    const bool is_helper = sessions::is_helper_run(state.store, chat_id);
    remove_finished_cards(state, chat_id,
                          is_helper ? Spare::ReportsAndKeptNotices : Spare::KeptNotices);
}

}  // namespace pelko::deck
