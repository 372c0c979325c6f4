/*
 * Carries out a set-up that another computer leads: questions go out as marked lines on the
 * console, and the replies are read back from its input. The environment supplies a GuidedSetup,
 * and one Guide built on it serves the steps in turn. The agents, the folder and the watch choice
 * are asked first; then the set-up is finished, a host is brought up if none answers, and the
 * joining goes through that host's control socket. A step that fails ends the run with its error,
 * so the later ones can rely on it.
 */
#include "remote/host/guided_setup.h"

#include <istream>
#include <ostream>

#include "base/environment.h"
#include "base/files.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "platform/running_program.h"
#include "remote/host/host_client.h"
#include "remote/host/setup.h"
#include "remote/wire/setup_lines.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

// With a look every 250 ms, this leaves room for at most about 80 looks before the start counts as
// failed.
constexpr auto host_start_patience = 20s;
constexpr auto host_start_poll = 250ms;

// Holds references only, so the invocation and the GuidedSetup must outlive it.
class Guide {
public:
    Guide(Invocation& invocation, const GuidedSetup& guided)
        : invocation_(invocation), guided_(guided) {}

    void say(const json::Object& message) {
        // Without the flush a question could stay in the buffer while answer already blocks on its
        // reply.
        invocation_.console.output << wire::setup_message_line(guided_.token, message)
                                   << std::flush;
    }

    void progress(std::string_view label) { say({{"kind", "progress"}, {"label", label}}); }

    /// The next answer; lines that are not replies of this set-up are passed over.
    Result<std::string> answer() {
        std::string line;
        while (std::getline(invocation_.console.input, line)) {
            if (auto value = wire::read_setup_reply(guided_.token, line)) return *value;
        }
        // Reached once the input ends or fails, since getline then stops the loop.
        return fail("The other computer stopped answering. Start setup again from Devices.");
    }

    Result<std::string> ask(const json::Object& message) {
        say(message);
        return answer();
    }

private:
    Invocation& invocation_;
    const GuidedSetup& guided_;
};

Result<std::vector<AgentKind>> choose_agents(Guide& guide, const std::vector<FoundProgram>& found) {
    json::Array rows;
    // The rows keep the order of all_agents, because the reply names agents by their place in it.
    for (const AgentKind agent : all_agents) {
        const auto program = std::ranges::find(found, agent, &FoundProgram::agent);
        const bool has = program != found.end();
        rows.push_back(json::Object{{"id", json::name_of(agent)},
                                    {"name", agent_name(agent)},
                                    {"status", has ? program->program.string() : "Not found"},
                                    {"selected", has}});
    }
    const std::string reply = TRY(guide.ask({{"kind", "agents"}, {"agents", std::move(rows)}}));
    std::vector<AgentKind> chosen;
    if (reply == "none") return chosen;
    for (const auto item : text::split(reply, ",")) {
        // An item is exactly one digit, so "1,3" passes while "12" and "1, 3" fail. The range
        // check also keeps the index below within 0 to 2.
        if (item.size() != 1 || item[0] < '1' || item[0] > '3') {
            return fail("Choose the agents by their numbers 1 to 3, or none.");
        }
        const AgentKind agent = all_agents[item[0] - '1'];
        // A number given twice counts once: "3,1,3" gives the third agent and then the first.
        if (!contains(chosen, agent)) chosen.push_back(agent);
    }
    return chosen;
}

Result<Path> choose_project(Guide& guide, const Path& home) {
    std::string reply = TRY(guide.ask({{"kind", "text"},
                                       {"label", "Folder in which new chats begin"},
                                       {"value", home.string()}}));
    if (text::is_blank(reply)) reply = home.string();
    Path folder(text::trim(reply));
    // A relative reply is taken from the user's home, not from the working directory: with the
    // home /home/me, "work/../src" becomes /home/me/src.
    if (folder.is_relative()) folder = home / folder;
    folder = folder.lexically_normal();
    if (!files::is_folder(folder)) return fail("{} is not a folder.", folder);
    return folder;
}

Result<bool> choose_watch(Guide& guide) {
    const std::string reply =
        TRY(guide.ask({{"kind", "confirm"},
                       {"label", "Also follow the chats that you start yourself on this computer?"},
                       {"defaultYes", true}}));
    // Only an exact "n" declines; an empty line counts as yes, in keeping with defaultYes.
    return reply != "n";
}

// An error reply counts as no answer, just as a failed connection does.
bool host_answers(const Invocation& invocation) {
    return bool(ask_host(invocation, control::Status{}));
}

/// Where no service manager runs the host, it runs on by itself, beyond this SSH session.
Result<void> ensure_host_runs(const Invocation& invocation) {
    if (host_answers(invocation)) return {};
    const Path program = TRY(platform::running_program());
    constexpr std::string_view did_not_start =
        "The host did not start. See 'pelko --host-cli status' on this computer.";
    // One that ends at once may have found another host starting beside it.
    if (!launch_program({.program = program, .arguments = {"--host-cli", "serve"}})) {
        if (host_answers(invocation)) return {};
        return fail(std::string(did_not_start));
    }
    const Instant deadline = steady_now() + host_start_patience;
    while (steady_now() < deadline) {
        if (host_answers(invocation)) return {};
        sleep_for(host_start_poll);
    }
    return fail(std::string(did_not_start));
}

// Sets no time limit of its own: it asks every two seconds until the host reports something other
// than waiting, or a request fails. The caller therefore never sees CodeWaiting.
Result<wire::JoinPoll> await_decision(const Invocation& invocation, const std::string& code) {
    while (true) {
        auto poll = TRY(ask_host_for<wire::JoinPoll>(invocation, control::PollJoin{code}));
        if (!std::holds_alternative<wire::CodeWaiting>(poll)) return poll;
        sleep_for(poll_interval);
    }
}

// Always fails, with the message given. The result of the cancelling is dropped so that it can't
// hide the reason for giving up.
Result<void> give_up(const Invocation& invocation, std::string message) {
    (void)ask_host(invocation, control::CancelJoin{});
    return fail(std::move(message));
}

Result<void> join_account(Invocation& invocation, Guide& guide, const GuidedSetup& guided) {
    const auto start = TRY(ask_host_for<wire::JoinStart>(invocation, control::StartJoin{}));
    guide.say({{"kind", "join"},
               {"fingerprint", start.fingerprint},
               {"code", start.raw_code},
               {"expiresAt", start.expires_at}});
    const auto decision = TRY(await_decision(invocation, start.raw_code));
    if (std::holds_alternative<wire::CodeExpired>(decision)) {
        return give_up(invocation,
                       "The join code expired before it was approved. Start setup "
                       "again from Devices.");
    }
    const auto* approved = std::get_if<wire::JoinApproved>(&decision);
    // CodeWaiting and CodeExpired are ruled out by now, so what isn't approved must be Joined;
    // std::get would throw on another alternative.
    const std::string words = approved ? approved->account_fingerprint
                                       : std::get<wire::Joined>(decision).account_fingerprint;
    // Only the account that the other computer named may have this one.
    if (words != guided.account_words) {
        return give_up(invocation, std::string(wire::account_words_differ));
    }
    // A host that reports Joined already skips this question, but still goes through the
    // confirmation below.
    if (approved) {
        const std::string reply = TRY(guide.ask({{"kind", "account"}, {"fingerprint", words}}));
        if (reply != "y") return give_up(invocation, "This computer did not join the account.");
    }
    const auto joined =
        TRY(ask_host_for<wire::JoinPoll>(invocation, control::ConfirmJoin{start.raw_code}));
    const auto* entered = std::get_if<wire::Joined>(&joined);
    // The confirmation brings a new reply, so its account is compared again before "verified" is
    // sent.
    if (!entered || entered->account_fingerprint != guided.account_words) {
        return fail("This computer did not join the account.");
    }
    // The phone test needs the user at a phone, which this set-up does not ask for.
    guide.say({{"kind", "verified"}, {"fingerprint", words}, {"phoneTestUnconfirmed", true}});
    return {};
}

}  // namespace

Result<std::optional<GuidedSetup>> guided_setup_from_environment() {
    if (environment_variable("PELKO_GUIDED_SETUP") != "1") return std::nullopt;
    // An unset variable becomes an empty text and meets the same check as one that is set.
    GuidedSetup guided{.token = environment_variable("PELKO_UI_TOKEN").value_or(""),
                       .account_words = environment_variable("PELKO_EXPECT_ACCOUNT").value_or("")};
    if (!wire::is_setup_token(guided.token)) return fail("Invalid setup token.");
    if (!wire::is_account_words(guided.account_words)) return fail("Invalid account words.");
    return guided;
}

Result<void> run_guided_setup(Invocation& invocation, const GuidedSetup& guided) {
    Guide guide(invocation, guided);
    const auto found =
        find_agent_programs(invocation.config, invocation.config.process_path.value_or(""));
    SetupChoices choices;
    // The three questions come before finish_setup, so an invalid or missing answer ends the run
    // before the choices are applied.
    choices.agents = TRY(choose_agents(guide, found));
    choices.project = TRY(choose_project(guide, invocation.config.user_home));
    choices.watch = TRY(choose_watch(guide));
    guide.progress("Starting the Pelko host…");
    TRY(finish_setup(invocation, choices, found));
    // The host must answer before the joining starts, because each request of join_account goes to
    // it.
    TRY(ensure_host_runs(invocation));
    guide.progress("Asking to join your account…");
    return join_account(invocation, guide, guided);
}

}  // namespace pelko::host
