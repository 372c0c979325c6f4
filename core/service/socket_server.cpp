#include "core/service/socket_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/channel.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/text.h"
#include "core/agents/antigravity/editor/bridge_channel.h"
#include "core/chats/chats_mode.h"
#include "core/chats/refresh.h"
#include "core/follow_ups/hook_delivery.h"
#include "core/replies/hook_events.h"
#include "core/service/data_folder.h"
#include "core/service/socket_lines.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/hook_chats.h"
#include "platform/peer.h"

namespace pelko::service {
namespace {

using sessions::ConnectionId;
using sessions::HookReply;
using sessions::HookWait;

/// The hook program, which shares no code with Pelko, keeps the same number as `app_request_limit`
/// (hook/request.h) and sends no longer line.
constexpr size_t request_limit = 16 << 20;
/// A line up to this long, as nearly every request is, is checked and parsed on the connection's
/// own turn, which it holds only briefly, with no hop to a worker and back.
constexpr size_t short_line = 64 << 10;
/// Far more than the hook program tells once it has written its reply.
constexpr size_t handed_on_limit = 1024;
/// Accepting fails again at once for as long as the process has no descriptor to spare.
constexpr Duration accept_retry_pause = 50ms;
/// How long the agent above a hook that went without its answer has to end too before the hook is
/// taken to have gone on its own. One kill of the agent's process group, or a closed terminal, ends
/// both in no order, and a busy machine may take a while over the agent's many threads.
constexpr Duration agent_end_grace = 1s;
/// To another user's program, which is answered before it is heard. Their hook programs let their
/// agents go on as if Pelko were not there, and their terminal chat lists show the text.
constexpr std::string_view stranger_reply = R"({"error":"This Pelko answers only its own user."})";

/// Every held hook keeps a descriptor. Under the usual limit of 1,024, enough of them would leave
/// none for saving the state.
void make_room_for_held_hooks() {
    constexpr rlim_t wanted_descriptors = 8192;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted_descriptors) return;
    limit.rlim_cur = std::min(wanted_descriptors, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

ConnectionId next_connection_id() {
    static std::atomic<ConnectionId> last = 0;
    return ++last;
}

/// Nothing for a line that is not UTF-8; otherwise what `read_request` makes of it.
std::optional<std::optional<Request>> checked_request(std::string_view line) {
    if (!text::is_valid_utf8(line)) return std::nullopt;
    return read_request(line);
}

/// Checks and parses a request line. A long one (the whole of a file to write) takes a while, more
/// so on a slow machine, and the connections beside it must go on taking their requests meanwhile:
/// their hooks give up on a Pelko that takes nothing of them for two seconds. So it is parsed on a
/// worker; and one at a time, since parsing one costs several times its size.
std::optional<std::optional<Request>> parse_request_line(std::string_view line,
                                                         Semaphore& long_parse) {
    if (line.size() <= short_line) return checked_request(line);
    const auto turn = long_parse.acquire();
    return run_blocking([&] { return checked_request(line); });
}

/// One conversation on the socket, from its request line to its end.
class Connection {
public:
    Connection(Core& core, Stream stream, std::shared_ptr<Semaphore> long_parse)
        : core_(core), stream_(std::move(stream)), long_parse_(std::move(long_parse)) {}

    void serve() {
        std::optional<Request> request;
        {
            // A request may be long (the whole of a file to write), and its hook may wait for
            // hours: the line goes as soon as it has been read.
            const auto line = stream_.read_line(request_limit);
            if (!line && line.error().code == EMSGSIZE) return void(reply({}));
            if (!line || !*line) return;
            auto parsed = parse_request_line(**line, *long_parse_);
            if (!parsed) return;
            request = *std::move(parsed);
        }
        if (!request) return void(reply({}));
        if (request->agent == "pelko" && request->mode == "chats") return serve_chats(*request);
        if (request->agent == "antigravity" && request->mode == "bridge") {
            return antigravity::serve_bridge(core_, stream_, request->build);
        }
        serve_hook(*std::move(request));
    }

private:
    void serve_chats(const Request& request) {
        (void)stream_.write_line(
            run_blocking([&] { return chats::answer_chats_request(core_, request.event); }));
    }

    void serve_hook(Request request) {
        const auto wait = request.again ? HookWait::Again : HookWait::First;
        const auto session_id = request.event["session_id"].copy_string().value_or("");
        const auto told_ancestors = request.origin.ancestors;
        const auto event_name = request.event["hook_event_name"].copy_string().value_or("");
        // The event goes once it has been handled: it may be megabytes (the whole of a file to
        // write) while its hook waits for hours. The agent's name is all that the answer needs.
        auto outcome = replies::handle_hook_event(
            core_, {.connection = id_,
                    .agent = request.agent,
                    .wait = request.mode == "wait" ? wait : HookWait::None,
                    .since_ms = request.since_ms,
                    .event = std::move(request.event),
                    .origin = std::move(request.origin)});

        if (const auto* at_once = std::get_if<HookReply>(&outcome)) {
            // Before the answer goes: until then the agent waits for its hook.
            replies::keep_agent_of_hook(
                core_, request.agent, session_id, [&] { return agent_of_hook(request.agent); },
                told_ancestors, event_name);
            // Only an answer that the hook prints can carry what the user wrote. Should the hook
            // leave it unread, the agent above it, known while the hook waits, tells whether it
            // went with its agent.
            if (!at_once->output) return void(reply(*at_once));
            const auto agent = agent_of_hook(request.agent);
            const bool taken = reply(*at_once) && was_taken();
            settle_hand_overs(taken, taken ? sessions::HookEnd::HookWent : end_of_hook(agent));
        } else {
            // Held while it waits for its hook, the agent is known however soon it ends after.
            auto agent = agent_of_hook(request.agent);
            auto late = await_reply(std::get<sessions::HeldReply>(std::move(outcome)), agent);
            if (!late) return;
            // The answer leaves the undo window as it comes: the state file has it on its way
            // before the agent can have it, or a kill would give it back as never sent.
            save_before_handing_on(core_);
            const bool delivered = reply(late->reply) && was_taken();
            // One that could not take the answer is followed too, to its end: it may have ended
            // before, or be ending, its input closed while the system has yet to tell of its end.
            const bool followed = late->goes_on_in && agent;
            // Settled first: whoever hears of the delivery finds what it carried settled.
            // How the hook went matters only for an answer that it could not hand on.
            const auto end = delivered ? sessions::HookEnd::HookWent : end_of_hook(agent);
            const auto followed_process =
                followed ? std::optional(sessions::AgentProcess{agent->pid()}) : std::nullopt;
            sessions::settle_reply_hand_over(core_, id_, delivered, followed_process, end);
            late->delivered.fulfil(delivered);
            if (followed) {
                sessions::follow_answered_agent(core_, *std::move(late->goes_on_in),
                                                *std::move(agent));
            }
        }
    }

    /// The agent above the hook at our end, held while the hook still waits for its answer: once
    /// the hook has it, the agent may end at any moment, and its number pass to another process.
    std::optional<platform::RunningProcess> agent_of_hook(std::string_view name) const {
        const auto agent = json::from_name<AgentKind>(name);
        const auto hook = platform::PeerProcess::of(stream_);
        if (!agent || !hook) return std::nullopt;
        auto process = sessions::agent_above_hook(*agent, static_cast<std::uint32_t>(hook->pid()));
        // Looked at while the hook lived: then the processes above it were its own.
        return hook->is_alive() ? std::move(process) : std::nullopt;
    }

    /// How a hook that went without its answer, or left it unread, went: with its agent, when the
    /// agent above it has ended or ends within `agent_end_grace`, which this waits for.
    static sessions::HookEnd end_of_hook(const std::optional<platform::RunningProcess>& agent) {
        if (!agent) return sessions::HookEnd::HookWent;
        if (!agent->has_ended()) with_timeout(agent_end_grace, [&] { agent->wait_for_end(); });
        return agent->has_ended() ? sessions::HookEnd::AgentEnded : sessions::HookEnd::HookWent;
    }

    void settle_hand_overs(bool delivered, sessions::HookEnd end) {
        follow_ups::settle_follow_up_hand_over(core_, id_, delivered);
        sessions::settle_reply_hand_over(core_, id_, delivered, std::nullopt, end);
    }

    /// Nothing when the core drops the hook, and when the hook program goes away before an answer.
    /// `agent` is the process above the hook, whose end, should it have come, is why the hook went.
    std::optional<sessions::LateReply> await_reply(
        sessions::HeldReply held, const std::optional<platform::RunningProcess>& agent) {
        std::optional<sessions::LateReply> late;
        bool peer_left = false;
        {
            TaskGroup race;
            const Task answer = race.spawn("held hook", [&] { late = held.wait(); });
            race.spawn("held hook's peer", [&] {
                while (!stream_.read_some().value_or("").empty()) yield_now();
                peer_left = true;
                answer.cancel();
            });
            answer.join();
        }
        if (peer_left) {
            if (sessions::release_hook_connection(core_, id_, end_of_hook(agent)))
                chats::request_session_refresh(core_);
            // The core answers under its lock, as it lets the connection go: an answer that came
            // as the hook went is here now, and is followed up as one that the hook could not take.
            if (!late) late = held.try_wait();
        }
        return late;
    }

    /// True when the line was written.
    bool reply(const HookReply& reply) {
        return stream_.write_line(hook_reply_line(reply)).has_value();
    }

    /// A hook program reads its reply, writes it to its agent, says whether all of it went, and
    /// ends. One whose agent went while it waited leaves the reply unread, and the system tells us
    /// so as it closes; one whose agent went, or read nothing, while it wrote says so. One that
    /// does nothing for a while (stopped with its agent, say, or starved on a busy computer) has
    /// not read it for that: only what it says, or its end, tells, however late that comes. One
    /// that ends without a word has read it.
    bool was_taken() {
        stream_.finish_writing();
        const auto told = stream_.read_line(handed_on_limit);
        if (!told) return false;
        if (*told) {
            const auto handed_on = read_handed_on(**told);
            if (handed_on && !handed_on->written) return false;
        }
        auto more = stream_.read_some();
        while (more && !more->empty()) more = stream_.read_some();
        return more.has_value();
    }

    Core& core_;
    Stream stream_;
    std::shared_ptr<Semaphore> long_parse_;
    const ConnectionId id_ = next_connection_id();
};

}  // namespace

Result<LocalListener> claim_socket(const Path& socket_path) {
    make_room_for_held_hooks();
    // As the account lock does: hooks will take whatever is heard at this path for this Pelko's.
    TRY(secure_data_folder(socket_path.parent_path()));
    if (files::link_status(socket_path)) {
        if (connect_local(socket_path)) {
            return fail("another Pelko is already listening on {}", socket_path);
        }
        if (auto removed = files::remove(socket_path); !removed) {
            return fail("could not remove {}: {}", socket_path, removed.error());
        }
    }
    auto listener = LocalListener::bind(socket_path);
    if (!listener) return fail("could not listen on {}: {}", socket_path, listener.error());
    return listener;
}

void serve_socket(Core& core, LocalListener listener) {
    // Shared with the connections, which may outlive this loop by a moment at shut-down.
    const auto long_parse = std::make_shared<Semaphore>(1);
    while (true) {
        auto stream = listener.accept();
        if (!stream) {
            sleep_for(accept_retry_pause);
            continue;
        }
        // While connections keep coming, the ones accepted already still get their turns.
        yield_now();
        // The socket's file mode keeps other users out, unless someone loosened it. Whoever gets
        // in anyway is answered before anything of theirs is read, and holds nothing meanwhile.
        if (!platform::is_own_user(*stream)) {
            turn_away(core.tasks, *std::move(stream), stranger_reply);
            continue;
        }
        core.tasks.spawn("connection",
                         [connection = Connection(core, *std::move(stream), long_parse)]() mutable {
                             connection.serve();
                         });
    }
}

}  // namespace pelko::service
