/*
 * Decides what a failed reading leaves behind: a pause before another try, a card that goes on
 * waiting, or a note that says why there is no summary. `no_summary_reason` first releases the
 * card, then updates the entry, and only then looks for the card, so the entry is right even when
 * the card is gone. Nothing is started here; the returned pause is the caller's cue.
 */
#include "core/readings/no_summary.h"

#include "base/log.h"
#include "base/utility.h"
#include "core/readings/answer_cache.h"
#include "core/readings/upcalls.h"
#include "core/store/cards.h"

namespace pelko::readings {
namespace {

struct Explanation {
    NoSummary note;
    std::string_view word;  ///< For the log.
};

std::string reason(AgentKind agent, std::string_view trouble) {
    return fmt::format("No summary or choices: {}{}.", helper_name(agent), trouble);
}

NoSummary could_not_write(AgentKind agent) {
    return {reason(agent, " couldn't write one this time")};
}

NoSummary out_of_usage(Core& core, AgentKind agent) {
    // The subject brings its own verb, because the sentence below goes on directly with "out of
    // usage".
    const auto subject = agent == AgentKind::Claude
                             ? core.up.readings->claude_out_of_usage_subject(core)
                             : fmt::format("{} is", helper_name(agent));
    return {fmt::format("No summary: {} out of usage for now.", subject)};
}

NoSummary unavailable(AgentKind agent, Readiness readiness) {
    if (readiness == Readiness::SignedOut) {
        return {reason(agent, " isn't signed in for summaries"), "sign_in", "Sign in"};
    }
    // From here on the tool is known to be missing. Only Claude's note comes with an install
    // button.
    if (readiness != Readiness::Missing) return could_not_write(agent);
    if (agent == AgentKind::Antigravity) return {reason(agent, " isn't connected for summaries")};

    auto not_installed = reason(agent, "'s command-line tool isn't installed");
    if (agent == AgentKind::Claude) return {std::move(not_installed), "install", "Install"};
    return {std::move(not_installed)};
}

Explanation explain(Core& core, AgentKind author, const ReadFailure& failure,
                    const HelperSurvey& survey) {
    // Must come first, since `waits_for_helper_route` is true for this case as well. It also
    // guarantees that `attempts` has a front; the note names that agent, not the author.
    if (failure.is_all_out_of_usage())
        return {out_of_usage(core, failure.attempts.front().agent), "out of usage"};
    if (!failure.waits_for_helper_route()) return {could_not_write(author), "attempts used up"};
    return {unavailable(author, survey.of(author)),
            failure.kind == ReadFailure::Kind::NoRoute ? "no route" : "signed out"};
}

/// The editor takes a while after our launch to start its bridge again.
bool awaits_antigravity(const Core& core, const CoreState& state, const HelperSurvey& survey) {
    const auto& launched_at = state.readings->launched_at;
    return launched_at && steady_now() - *launched_at < core.config.launch_window &&
           contains(survey.connected, AgentKind::Antigravity);
}

}  // namespace

std::optional<Duration> helper_retry_delay(const CoreConfig& config, std::uint32_t attempts,
                                           std::string_view card_id) {
    // No attempts count as one, so the index cannot wrap below zero.
    const size_t index = std::max(attempts, 1u) - 1;
    if (index >= config.reread_delays.size()) return std::nullopt;
    const auto base = config.reread_delays[index];
    const auto clock = std::to_string(steady_now().time_since_epoch().count());
    const int64_t jitter_basis_points = stable_text_hash({"jitter", card_id, clock}) % 1000;
    // Adds less than a tenth. A base of 60 s with a jitter of 500 gives 60 + 60 * 500 / 10'000 =
    // 63 s. Dividing 500 by 10'000 first would give 0 in whole numbers.
    return base + base * jitter_basis_points / 10'000;
}

std::optional<Duration> no_summary_reason(Core& core, CoreState& state, const std::string& card_id,
                                          HelpingEntry& entry, const ReadFailure& failure,
                                          const HelperSurvey& survey) {
    release_card(state, card_id);
    const bool is_retryable = !failure.waits_for_helper_route();
    const auto delay =
        is_retryable ? helper_retry_delay(core.config, entry.attempts, card_id) : std::nullopt;
    if (delay) {
        log_line("pelko: helper: card {} retry {} in {} ms", card_id, entry.attempts, *delay / 1ms);
    } else {
        // `Parked` means that the tries are used up, `Waiting` that a route has to open first. An
        // entry that is to be retried keeps its status.
        entry.status = is_retryable ? HelpingEntry::Status::Parked : HelpingEntry::Status::Waiting;
    }

    Card* card = listed_card(state.store, card_id);
    if (!card) return delay;
    // A card may be pending without a pause: soon after launch it waits for Antigravity, and the
    // caller gets nothing to schedule.
    const bool is_pending = delay || (failure.kind == ReadFailure::Kind::NoRoute &&
                                      awaits_antigravity(core, state, survey));
    set_summarising(state.store, card_id, is_pending && entry.reject_empty);
    if (is_pending) {
        // A note from an earlier failure would contradict the new wait.
        card->no_summary.reset();
    } else if (entry.reject_empty && !card->summary && !card->actions) {
        // A card that already shows a summary or actions gets no note, as it would deny what is on
        // view.
        auto [note, word] = explain(core, entry.agent, failure, survey);
        log_line("pelko: helper: card {} shows no summary ({})", card_id, word);
        card->no_summary = std::move(note);
    }
    return delay;
}

}  // namespace pelko::readings
