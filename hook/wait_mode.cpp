#include "hook/wait_mode.h"

#include <thread>

#include "hook/json.h"
#include "hook/origin.h"
#include "hook/waiter_file.h"

namespace pelko::hook {

namespace {

constexpr auto longest_wait = 24h;
constexpr UnixNanos nanos_per_millisecond = 1'000'000;

}  // namespace

int wait_for_answer(Agent agent, const std::string& data_dir, std::string_view event,
                    Parent parent) {
    // A run of `claude --print` exits when its input ends, whether a script gave it one prompt or
    // a program such as an editor drives it with stream-json, but would first wait for this hook
    // as long as its settings let it. Unattended, it is not held at all; a reply to its card
    // resumes the chat once it has ended. Attended, it is held as a session in a terminal is, but
    // only while its program can still send it more: not once that program has closed its input,
    // nor when it reads a file.
    if (const auto print_run = agent == Agent::Claude ? claude_print_run_above() : std::nullopt) {
        if (is_unattended()) return 0;
        parent.end_with_input_of(*print_run);
    }
    const auto deadline = Clock::now() + longest_wait;
    const Waiter waiter{unix_nanos_now(), static_cast<Pid>(::getpid())};

    std::optional<WaiterFile> file;
    const auto session_id = find_json_string_field(event, "session_id").value_or("");
    if (!is_unattended() && !session_id.empty()) file.emplace(data_dir, agent, session_id, waiter);
    const auto is_over = [&] {
        return Clock::now() >= deadline || parent.is_gone() || (file && file->is_superseded());
    };

    WaitPart wait{static_cast<std::uint64_t>(waiter.started / nanos_per_millisecond)};
    std::string origin;
    for (BackOff back_off; !is_over(); wait.again = true) {
        if (auto connection = connect_app_socket(data_dir)) {
            const auto connected = Clock::now();
            connection->end_with(parent);
            if (origin.empty()) origin = build_origin(agent, event);
            const auto reply = send_event_and_read_reply(
                *connection, request_line(agent, wait, origin, event), deadline - connected);
            if (reply) {
                // The session has its answer: a hook that starts now waits for the next one.
                file.reset();
                return hand_on(*reply, *connection);
            }
            back_off.connection_ended(Clock::now() - connected);
        }
        if (is_unattended() || is_over()) break;
        std::this_thread::sleep_for(std::min(back_off.next_pause(), deadline - Clock::now()));
    }
    return 0;
}

}  // namespace pelko::hook
