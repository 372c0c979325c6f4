/*
 * Runs one app-server process from its first line to its exit. Three tasks carry its input, output
 * and errors, while the caller waits in await_ending on the control channel, which brings pickup
 * deadlines, close and end requests, and the reader's word that the process has ended.
 * last_output, written by the output task, moves the closing deadline as long as lines still come.
 */
#include "core/agents/codex/connection.h"

#include "base/text.h"
#include "core/agents/programs.h"

namespace pelko::codex {

namespace {

/// An app-server that was asked to close may take this long after its last line, and so in all.
constexpr auto closing_silence = 5s;
constexpr auto longest_closing = 8s;
constexpr auto termination_grace = 3s;
/// Something that the app-server started may keep its standard error open.
constexpr auto last_errors_wait = 500ms;
constexpr size_t error_tail_chars = 2000;

enum class Ending { ByItself, MissedPickup, LingeredTooLong, EndedByPelko };

void collect_errors(Stream& stream, std::string& tail) {
    for (std::string more; !(more = stream.read_some().value_or("")).empty();) {
        tail += more;
        // Trimming waits until twice the limit is reached, so that not each read pays for a cut:
        // 3999 bytes stay whole, 4100 are cut to the last 2000 characters.
        if (tail.size() >= 2 * error_tail_chars)
            tail = std::string(text::last_chars(tail, error_tail_chars));
    }
}

Ending await_ending(const Channel<CodexControl>& control, const Instant& last_output) {
    constexpr auto never = Instant::max();
    Instant pickup_deadline = never;
    std::optional<Instant> closing_since;
    for (;;) {
        // Asked to close at 10 s with the last line at 12 s, the deadline is 17 s; with a last
        // line at 14 s it is 18 s, as the cap of 10 + 8 comes before 14 + 5.
        const auto closing_deadline =
            closing_since ? std::min(std::max(*closing_since, last_output) + closing_silence,
                                     *closing_since + longest_closing)
                          : never;
        // What was sent before a deadline passed still counts.
        auto event = control.try_receive();
        if (!event) {
            const auto now = steady_now();
            if (now >= pickup_deadline) return Ending::MissedPickup;
            if (now >= closing_deadline) return Ending::LingeredTooLong;
            const auto deadline = std::min(pickup_deadline, closing_deadline);
            const auto receive = [&] { event = control.receive(); };
            deadline == never ? receive() : void(with_timeout(deadline - now, receive));
            // The wait timed out; the next round works out the deadline anew, as output may have
            // moved it.
            if (!event) continue;
        }
        if (const auto* pickup = std::get_if<PickupDeadline>(&*event)) {
            pickup_deadline = pickup->at.value_or(never);
        } else if (std::holds_alternative<CloseRequested>(*event)) {
            // A repeated request keeps the first time, so it cannot stretch the cap.
            closing_since = closing_since.value_or(steady_now());
        } else if (std::holds_alternative<EndRequested>(*event)) {
            return Ending::EndedByPelko;
        } else {
            return Ending::ByItself;
        }
    }
}

}  // namespace

ConnectionEnd run_connection(Core& core, Child server, const Channel<std::string>& outgoing,
                             const Channel<CodexControl>& control,
                             const std::function<void(const json::Value&)>& on_message) {
    std::string errors;
    Instant last_output;
    TaskGroup streams;
    streams.spawn("codex input", [&] {
        // A line may carry what the user wrote: the state file has it on its way first.
        agents::agent_stdin_writer(server.input, outgoing, [&] { save_before_handing_on(core); });
    });
    const auto error_reader =
        streams.spawn("codex errors", [&] { collect_errors(server.errors, errors); });
    const auto reader = streams.spawn("codex output", [&] {
        while (const auto line = server.output.read_line().value_or(std::nullopt)) {
            last_output = steady_now();
            // A line that is not JSON is skipped, but has already counted as output.
            if (const auto message = json::parse(*line)) on_message(*message);
        }
        server.wait();
        control.send(ProcessEnded{});
    });

    const auto ending = await_ending(control, last_output);
    // Joined before the process is waited for or terminated below, so no on_message call runs
    // during or after that, and the two tasks do not wait on the process at once.
    reader.cancel();
    reader.join();
    const auto status =
        ending == Ending::ByItself ? server.wait() : server.terminate(termination_grace);
    with_timeout(last_errors_wait, [&] { error_reader.join(); });
    return {status, ending == Ending::MissedPickup, text::lossy_utf8(errors)};
}

}  // namespace pelko::codex
