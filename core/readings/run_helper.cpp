/*
 * Gets a prompt answered by the first agent on the route that can, and otherwise returns a failure
 * with one attempt for each agent asked. Asking an agent means trying the cache, waiting at the
 * gate, running it and updating the usage marks that later surveys read.
 */
#include "core/readings/run_helper.h"

#include "base/log.h"
#include "core/readings/routes.h"
#include "core/readings/runtime.h"
#include "core/readings/state.h"
#include "core/readings/upcalls.h"

namespace pelko::readings {
namespace {

std::string_view describe(HelperFailure failure) {
    // Indexed by `HelperFailure`, so the words must keep its order: value 2 gives "out of usage".
    constexpr std::string_view words[] = {"signed out", "stale auth", "out of usage", "timed out",
                                          "error"};
    return words[size_t(failure)];
}

void note_usage(Core& core, AgentKind agent, const HelperAnswer& answer) {
    auto state = core.lock();
    auto& exhausted = state->readings->agents_out_of_usage;
    // An answer clears the mark and an out-of-usage failure sets it. Other failures leave it
    // alone, as a timeout says nothing about usage.
    if (answer) {
        if (exhausted.erase(agent))
            log_line("pelko: helper: {} answers again (was out of usage)", helper_name(agent));
    } else if (answer.error() == HelperFailure::OutOfUsage && agent != AgentKind::Claude) {
        exhausted.insert(agent);
    }
}

Result<HelperReply, HelperFailure> ask(Core& core, AgentKind agent, const HelperRequest& request) {
    const auto& cache = core.readings->answers;
    if (auto known = cache.find(agent, request.prompt))
        return HelperReply{*std::move(known), agent, true};
    // Held until this function returns. The lookup above comes first so that a known answer does
    // not wait behind a running helper.
    const auto permit = core.readings->helper_gate.acquire();
    // The answer may have been stored while this call waited at the gate.
    if (auto known = cache.find(agent, request.prompt))
        return HelperReply{*std::move(known), agent, true};

    // Taken after the gate, so that waiting for a turn does not count as the agent's time.
    const auto start = steady_now();
    auto answer = core.up.readings->runner(agent).ask(core, request.prompt);
    note_usage(core, agent, answer);
    if (answer) return HelperReply{*std::move(answer), agent};

    // For the log alone; the error returned stays as reported. A run of 29.6 seconds rounds to 30
    // and so counts as timed out, whatever the runner called it.
    const bool timed_out =
        answer.error() == HelperFailure::TimedOut ||
        std::chrono::round<std::chrono::seconds>(steady_now() - start) >= helper_time_limit;
    log_line("pelko: helper: {} did not answer (timed out: {}, {}), card {}", helper_name(agent),
             timed_out, describe(answer.error()), request.subject);
    return std::unexpected(answer.error());
}

}  // namespace

Result<HelperReply, ReadFailure> run_helper(Core& core, const HelperRequest& request) {
    if (!core.config.helper) return std::unexpected(ReadFailure());
    // Comes before the survey, so that the routes rest on freshly checked sign-ins.
    if (core.config.serves(AgentKind::Claude)) core.up.readings->refresh_claude_sign_ins(core);

    const auto routes = core_helper_routes(core, request.author);
    if (routes.empty()) {
        log_line("pelko: helper: no route for {}, card {} not read", helper_name(request.author),
                 request.subject);
        return std::unexpected(ReadFailure());
    }

    ReadFailure failure{.kind = ReadFailure::Kind::NoAnswer};
    for (const auto agent : routes) {
        auto reply = ask(core, agent, request);
        if (reply) return *std::move(reply);
        failure.attempts.push_back({agent, reply.error()});
    }
    return std::unexpected(std::move(failure));
}

}  // namespace pelko::readings
