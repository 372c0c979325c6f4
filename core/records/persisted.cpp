/*
 * Gives the saved state its JSON form, from the small records up to the one that holds them all.
 * Most of that state is in maps keyed by chat or by card. Several of the maps depend on one
 * another: the lists of unsent words, of words given to Codex and of Claude denials refer by index
 * to a chat's pending replies. Whoever changes those replies must therefore keep the indexes in
 * step, as the function at the end does when it adds one.
 */
#include "core/records/persisted.h"

#include "base/json/form.h"
#include "base/json/time.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<PersistedHeld>) {
    return json::record("PersistedHeld",
                        json::required("card", &PersistedHeld::card),
                        json::required("answer", &PersistedHeld::answer));
}

json::Form json_form(json::Tag<PersistedFollowUps>) {
    return json::record("PersistedFollowUps",
                        json::required("agent", &PersistedFollowUps::agent),
                        json::required("cwd", &PersistedFollowUps::cwd),
                        json::defaulted("title", &PersistedFollowUps::title),
                        json::required("queue", &PersistedFollowUps::queue));
}

json::Form json_form(json::Tag<PersistedOwnedOpts>) {
    // `effort` is a string here and not an Effort, so a word outside that enum's names can still
    // be held and saved.
    return json::record("PersistedOwnedOpts",
                        json::required("agent", &PersistedOwnedOpts::agent),
                        json::required("cwd", &PersistedOwnedOpts::cwd),
                        json::if_set("permissionMode", &PersistedOwnedOpts::permission_mode),
                        json::if_set("model", &PersistedOwnedOpts::model),
                        json::if_set("effort", &PersistedOwnedOpts::effort),
                        json::if_set("claudeUse", &PersistedOwnedOpts::claude_use),
                        json::if_set("claudeConfigDir", &PersistedOwnedOpts::claude_config_dir),
                        json::if_set("codexThreadId", &PersistedOwnedOpts::codex_thread_id),
                        json::if_set("lastUsed", &PersistedOwnedOpts::last_used),
                        json::if_set("title", &PersistedOwnedOpts::title));
}

json::Form json_form(json::Tag<PersistedHelper>) {
    // A missing `startedBy` has a meaning of its own: the chat was started by an agent but is an
    // ordinary one by now. `at` is kept as text, not as a Timestamp.
    return json::record("PersistedHelper",
                        json::if_set("startedBy", &PersistedHelper::started_by),
                        json::required("at", &PersistedHelper::at));
}

json::Form json_form(json::Tag<PersistedReread>) {
    // The digest must be there and must not be empty. The rest may be left out: a record with a
    // digest alone stands for no reread owed, 0 attempts and none spent.
    return json::record("PersistedReread",
                        json::required("digest", &PersistedReread::digest).non_empty(),
                        json::defaulted("owed", &PersistedReread::owed),
                        json::defaulted("attempts", &PersistedReread::attempts),
                        json::defaulted("spent", &PersistedReread::spent));
}

json::Form json_form(json::Tag<NoticeRecord>) {
    // With its one field defaulted, an empty object is still a full record: being in the map is
    // what marks the card.
    return json::record("NoticeRecord",
                        json::defaulted("keepOnNextTurn", &NoticeRecord::keep_on_next_turn));
}

json::Form json_form(json::Tag<QuestionKey>) {
    // The members have no key names here, so their order is the format: swapping them would change
    // how saved keys are read.
    return json::tuple<QuestionKey, &QuestionKey::item, &QuestionKey::index>();
}

json::Form json_form(json::Tag<QuestionReminder>) {
    // Also by position, with the key's own pair nested first and the time second.
    return json::tuple<QuestionReminder, &QuestionReminder::key, &QuestionReminder::at>();
}

json::Form json_form(json::Tag<PersistedCodexQuestions>) {
    // The three sets order their keys by item and then by index, and hold each question once. The
    // reminders are a vector, which keeps its order and could hold the same question twice.
    return json::record("PersistedCodexQuestions",
                        json::required("turn", &PersistedCodexQuestions::turn),
                        json::required("keys", &PersistedCodexQuestions::keys),
                        json::if_set("paused", &PersistedCodexQuestions::paused),
                        json::if_set("parked", &PersistedCodexQuestions::parked),
                        json::if_set("reminders", &PersistedCodexQuestions::reminders),
                        json::required("updated", &PersistedCodexQuestions::updated));
}

json::Form json_form(json::Tag<PersistedGivenPrompt>) {
    return json::record("PersistedGivenPrompt",
                        json::required("digest", &PersistedGivenPrompt::digest).non_empty(),
                        json::required("at", &PersistedGivenPrompt::at));
}

json::Form json_form(json::Tag<PersistedCodexGiven>) {
    // `place` is an index into the same chat's pending replies. `callId` goes with answers given
    // as a call's output and `since` with a steer, so neither can be required.
    return json::record("PersistedCodexGiven",
                        json::required("place", &PersistedCodexGiven::place),
                        json::required("rollout", &PersistedCodexGiven::rollout).non_empty(),
                        json::if_set("callId", &PersistedCodexGiven::call_id),
                        json::if_set("since", &PersistedCodexGiven::since));
}

json::Form json_form(json::Tag<PersistedClaudeDenial>) {
    // A denial is found again only by its call, so `callId` is required and can't be empty, unlike
    // the optional one of a Codex entry.
    return json::record("PersistedClaudeDenial",
                        json::required("place", &PersistedClaudeDenial::place),
                        json::required("callId", &PersistedClaudeDenial::call_id).non_empty());
}

json::Form json_form(json::Tag<Persisted>) {
    // Tolerance is asked for map by map, and `Repeats::Fail` is added where a repeated key must
    // not pass. The deck, the skipped cards and the held answer have no such tolerance.
    // `answeredToday` counts for `day` alone, so the two belong together.
    return json::record(
        "Persisted",
        json::if_set("followUps", &Persisted::follow_ups).tolerant_entries(),
        json::required("answeredToday", &Persisted::answered_today),
        json::defaulted("day", &Persisted::day).positional(),
        json::required("deck", &Persisted::deck),
        json::required("skipped", &Persisted::skipped),
        json::if_set("messages", &Persisted::messages),
        json::if_set("pins", &Persisted::pins),
        json::if_set("archived", &Persisted::archived),
        json::if_set("listHintsShown", &Persisted::list_hints_shown),
        json::if_set("held", &Persisted::held),
        json::if_set("ownedOpts", &Persisted::owned_opts).tolerant_entries(json::Repeats::Fail),
        json::if_set("helpers", &Persisted::helpers).tolerant_entries(json::Repeats::Fail),
        json::if_set("rereads", &Persisted::rereads).tolerant_entries(json::Repeats::Fail),
        json::if_set("cardRecords", &Persisted::card_records).tolerant_entries(json::Repeats::Fail),
        json::if_set("noticeCards", &Persisted::notice_cards).tolerant_entries(json::Repeats::Fail),
        json::if_set("codexQuestions", &Persisted::codex_questions)
            .tolerant_entries(json::Repeats::Fail),
        json::if_set("pendingDesktopReplies", &Persisted::pending_desktop_replies)
            .tolerant_entries(),
        json::if_set("unsentDesktopReplies", &Persisted::unsent_desktop_replies).tolerant_entries(),
        json::if_set("codexWordsGiven", &Persisted::codex_words_given).tolerant_entries(),
        json::if_set("codexPromptsGiven", &Persisted::codex_prompts_given)
            .tolerant_entries(json::Repeats::Fail),
        json::if_set("claudePromptsGiven", &Persisted::claude_prompts_given)
            .tolerant_entries(json::Repeats::Fail),
        json::if_set("claudeDenials", &Persisted::claude_denials).tolerant_entries());
}

// Changes `saved` in memory only. If the chat has two pending texts, the new one goes to place 2
// and a 2 is added to its unsent list.
void save_unsent_reply(Persisted& saved, const std::string& chat_id, std::string text) {
    // For a chat without pending replies this creates an empty list, so its first text gets place
    // 0.
    auto& texts = saved.pending_desktop_replies[chat_id];
    // The size is the new text's place only until the text is added, so this must come before the
    // append.
    saved.unsent_desktop_replies[chat_id].push_back(std::uint32_t(texts.size()));
    // Appending leaves the places already recorded valid; inserting earlier in the list would
    // shift them.
    texts.push_back(std::move(text));
}

}  // namespace pelko::inline records
