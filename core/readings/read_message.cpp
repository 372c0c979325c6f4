/*
 * Turns a message into a reading with one helper call, or two when the first reading needs an
 * answer but offers none. A reply is parsed, fitted to the message and then refused if too little
 * is left. Replies that stand are stored under the first prompt, even when a corrective prompt
 * produced them. The cached flag on a reply is what keeps a later read from correcting it again.
 */
#include "core/readings/read_message.h"

#include "base/log.h"
#include "base/text.h"
#include "core/messages/grounding.h"
#include "core/readings/fit.h"
#include "core/readings/parse.h"
#include "core/readings/prompts.h"
#include "core/readings/routes.h"
#include "core/readings/run_helper.h"
#include "core/readings/runtime.h"

namespace pelko::readings {
namespace {

struct Conclusion {
    ReadOutcome outcome;
    std::string_view word;  ///< For the log.
};

// A headline that fails the grounding check counts as none, so it cannot carry a reading by
// itself.
bool has_headline(const Reading& reading, std::string_view message) {
    return !text::is_blank(reading.headline) && messages::is_grounded(reading.headline, message);
}

// `yes`, `choices` and `actions` count as asking. `next` and `replies` are left out because they
// are mere suggestions.
bool says_or_asks(const Reading& reading, std::string_view message) {
    return has_headline(reading, message) || !reading.points.empty() || !reading.yes.empty() ||
           !reading.choices.empty() || !reading.actions.empty();
}

// The weaker test: suggestions or a reply fallback are enough to pass. A reading with just two
// replies is not empty here, yet it is refused when the request sets `reject_empty`.
bool is_empty(const Reading& reading, std::string_view message) {
    return !says_or_asks(reading, message) && reading.next.empty() && reading.replies.empty() &&
           !reading.reply_fallback;
}

/// Fitting drops suggestions all the time; that alone is not worth a line.
void log_dropped(const MessageToRead& request, AgentKind agent, const Reading& parsed,
                 const Reading& fitted) {
    const bool keeps_headline = has_headline(fitted, request.message);
    const bool is_nothing_left = is_empty(fitted, request.message);
    // Compares the lengths of one list before and after fitting: three points that become two are
    // a loss, while an entry that was merely shortened goes unnoticed.
    const auto lost = [&](auto list) { return (fitted.*list).size() < (parsed.*list).size(); };
    const bool lost_substance = !keeps_headline || lost(&Reading::points) ||
                                lost(&Reading::choices) || lost(&Reading::actions);
    if (!lost_substance) return;

    std::vector<std::string_view> dropped;
    if (!keeps_headline) dropped.push_back("headline");
    if (lost(&Reading::points)) dropped.push_back("points");
    if (lost(&Reading::next)) dropped.push_back("next");
    if (lost(&Reading::replies)) dropped.push_back("replies");
    if (lost(&Reading::choices)) dropped.push_back("choices");
    if (lost(&Reading::actions)) dropped.push_back("actions");
    log_line(
        "pelko: helper: card {} via {}: dropped {}; kept headline {}, points {}, next {}, "
        "replies {}, choices {}, actions {}{}",
        request.subject, helper_name(agent), text::join(dropped, ", "), keeps_headline,
        fitted.points.size(), fitted.next.size(), fitted.replies.size(), fitted.choices.size(),
        fitted.actions.size(), is_nothing_left ? " (nothing left)" : "");
}

Result<Reading, ReadFailure::Kind> understand(const MessageToRead& request,
                                              const HelperReply& reply) {
    const auto parsed = parse_reading(reply.text);
    if (!parsed) {
        log_line("pelko: helper: the answer could not be read as a reading ({} bytes), card {}",
                 reply.text.size(), request.subject);
        return std::unexpected(ReadFailure::Kind::Unreadable);
    }
    auto fitted = fit_reading(*parsed, request.message);
    // Logged before the check below, so that a rejected reading also leaves a trace of what
    // fitting took from it.
    log_dropped(request, reply.agent, *parsed, fitted);
    const bool is_rejected = request.reject_empty ? !says_or_asks(fitted, request.message)
                                                  : is_empty(fitted, request.message);
    if (is_rejected) return std::unexpected(ReadFailure::Kind::Rejected);
    return fitted;
}

/// Whichever answer stands in the end is remembered for the first prompt, so that no message is
/// corrected twice.
Conclusion correct(Core& core, const MessageToRead& request, const std::string& prompt,
                   const HelperReply& first_reply, Reading first) {
    log_line("pelko: helper: card {} needs an answer without one surviving; retrying once",
             request.subject);
    // The corrective prompt differs from the first one, so the cache lookup inside `run_helper`
    // cannot hand back the answer that is being corrected.
    const auto reply = run_helper(core, {request.subject, request.author,
                                         build_corrective_prompt(request.message, first.needs)});
    if (!reply) {
        // Nothing is stored here. A later read of the same message therefore asks again, and the
        // setback tells the caller that the correction is still owed.
        return {ReadMessage{std::move(first), reply.error().setback()},
                "read (corrective call failed transiently)"};
    }

    auto& cache = core.readings->answers;
    auto corrected = understand(request, *reply);
    if (!corrected || needs_without_answer(*corrected, request.message)) {
        // The first answer stands. Once stored, it comes back as cached, and `read` then accepts
        // it without another corrective call.
        cache.store(first_reply.agent, prompt, first_reply.text);
        return {ReadMessage{std::move(first)}, "read (needs without answer after retry)"};
    }
    // Stored for both agents because the lookup goes by agent, in route order. If Claude gave the
    // first answer and Codex the corrected one, storing it for Codex alone would let the next read
    // ask Claude afresh.
    for (const auto agent : {first_reply.agent, reply->agent})
        cache.store(agent, prompt, reply->text);
    return {ReadMessage{*std::move(corrected)}, "read (retried)"};
}

Conclusion read(Core& core, const MessageToRead& request) {
    // Kept for the whole read, since it is also the key under which the answer is cached.
    const auto prompt = build_user_prompt(request.message);
    const auto reply = run_helper(core, {request.subject, request.author, prompt});
    if (!reply) return {std::unexpected(reply.error()), "no answer"};

    auto reading = understand(request, *reply);
    if (!reading) {
        return {std::unexpected(ReadFailure{reading.error()}),
                reading.error() == ReadFailure::Kind::Unreadable ? "unreadable" : "rejected"};
    }
    // A cached answer was accepted before, with or without a correction, so it is taken as it is.
    if (!reply->is_cached && needs_without_answer(*reading, request.message)) {
        return correct(core, request, prompt, *reply, *std::move(reading));
    }
    core.readings->answers.store(reply->agent, prompt, reply->text);
    return {ReadMessage{*std::move(reading)}, "read"};
}

}  // namespace

ReadOutcome read_last_message(Core& core, const MessageToRead& request) {
    const auto start = steady_now();
    // These routes are for the log. `run_helper` makes its own survey, so the agents it asks can
    // differ if something changed in between.
    std::vector<std::string_view> routes;
    for (const auto agent : core_helper_routes(core, request.author))
        routes.push_back(helper_name(agent));
    log_line("pelko: helper: card {} read start (agent {}, routes [{}], message {} bytes)",
             request.subject, helper_name(request.author), text::join(routes, ", "),
             request.message.size());

    auto [outcome, word] = read(core, request);
    // The time covers the survey above, any wait for the helper's turn and a corrective call, not
    // just the model's run.
    log_line("pelko: helper: card {} read end ({} ms, {})", request.subject,
             (steady_now() - start) / 1ms, word);
    return outcome;
}

}  // namespace pelko::readings
