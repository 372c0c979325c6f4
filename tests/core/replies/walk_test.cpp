#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <set>

#include "app/commands/dispatcher.h"
#include "app/commands/families.h"
#include "base/json/codec.h"
#include "core/agents/claude/state.h"
#include "core/agents/codex/state.h"
#include "core/chats/archive.h"
#include "core/chats/refresh.h"
#include "core/chats/runtime.h"
#include "core/deck/finished_cards.h"
#include "core/replies/answers.h"
#include "core/replies/remote_cards.h"
#include "core/replies/send.h"
#include "core/replies/state.h"
#include "core/replies/stop.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/state.h"
#include "core/sessions/words.h"
#include "core/store/cards.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/claude_run.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/rollout_lines.h"
#include "tests/support/test_clock.h"

// A user who does what users do, in a random order, over two Claude Code chats and a Codex chat:
// from the window's commands and from the phone, with the agents' hooks, their terminals (a second
// one too, that resumes a Claude Code chat beside the first), and Pelko's quits and kills in
// between. After every step, each text that the user marked is where it should be: delivered once,
// or on a card or a draft that the user can see, with a reason that is true of what happened;
// never both, and never neither.
//
// Each walk is named by its seed, which a failure prints. PELKO_WALK_SEED replays one walk,
// PELKO_WALK_COUNT sets how many walks a run takes, PELKO_WALK_STEPS how long each is, and
// PELKO_WALK_SHOW prints the steps of the walks that pass.
namespace pelko::replies {
namespace {

enum class Surface { Window, Phone };

std::string_view name_of(Surface surface) {
    return surface == Surface::Window ? "the window" : "the phone";
}

/// What happened to a chat, or to Pelko, that a notice may give as its reason.
enum class Happened {
    Typed,           ///< The user typed a prompt in the agent's own terminal.
    HookWentUnread,  ///< A hook of the chat went, or could not hand on its answer.
    TurnEnded,
    AnsweredInItsWindow,
    SessionEnded,
    Resumed,
    UserStopped,
    StoppedByAnswer,  ///< An answer that stops the agent.
    PelkoClosed,
    Archived,
    Expired,  ///< So much time passed that a held request ran out.
    /// Pelko had no record of the chat, as after a restart until its agent's history is read.
    Unknown,
    ProgramEnded,  ///< Pelko ran the agent's program for the chat, which took nothing and ended.
    /// No hook of the chat waited to take a reply when it was given, or a stop ended the turn
    /// that would have carried it.
    NotListening,
    /// The user's message from the window went to the chat.
    MessageSent,
    /// The user declined a question of the request that the words answered an earlier one of.
    Declined,
};

std::string_view name_of(Happened happened) {
    switch (happened) {
        case Happened::Typed:
            return "typed in its terminal";
        case Happened::HookWentUnread:
            return "a hook went unread";
        case Happened::TurnEnded:
            return "the turn ended";
        case Happened::AnsweredInItsWindow:
            return "answered in its own window";
        case Happened::SessionEnded:
            return "the session ended";
        case Happened::Resumed:
            return "resumed";
        case Happened::UserStopped:
            return "the user stopped it";
        case Happened::StoppedByAnswer:
            return "an answer stopped it";
        case Happened::PelkoClosed:
            return "Pelko closed";
        case Happened::Archived:
            return "archived";
        case Happened::Expired:
            return "an hour passed";
        case Happened::Unknown:
            return "Pelko had no record of the chat";
        case Happened::ProgramEnded:
            return "its agent's program ran and ended";
        case Happened::NotListening:
            return "no hook waited for a reply";
        case Happened::MessageSent:
            return "a message went to it";
        case Happened::Declined:
            return "the user declined a question";
    }
    return "?";
}

/// A reason that a notice may give, and what must have happened, after the words were given, for
/// it to be true.
struct Reason {
    std::string_view text;
    std::set<Happened> true_after;
};

/// The one reason whose words may also have reached the agent: Pelko could not learn whether they
/// did.
constexpr std::string_view unconfirmed_reason = "Pelko closed before it could confirm delivery.";

const std::vector<Reason>& reasons() {
    using enum Happened;
    static const std::vector<Reason> all = {
        {deck::stopped_waiting_reason, {HookWentUnread}},
        {deck::withdrawn_reason, {TurnEnded}},
        {deck::session_ended_reason, {SessionEnded}},
        {deck::answered_elsewhere_reason, {AnsweredInItsWindow}},
        {deck::expired_reason, {Expired}},
        {deck::declined_reason, {Declined}},
        {deck::declined_question_reason, {Declined}},
        {deck::closed_reason, {PelkoClosed}},
        {unconfirmed_reason, {PelkoClosed}},
        {deck::stopped_before_note_reason, {UserStopped, StoppedByAnswer}},
        {deck::message_instead_reason, {MessageSent}},
        {deck::message_before_answer_reason, {MessageSent}},
        {deck::session_gone_reason, {SessionEnded}},
        {deck::typed_instead_reason, {Typed}},
        {deck::typed_first_reason, {Typed}},
        {deck::ended_turn_reason, {TurnEnded, ProgramEnded}},
        {"Claude Code stopped before it could start.", {ProgramEnded}},
        {"Claude Code stopped during the turn.", {ProgramEnded}},
        {"Codex stopped before it could start.", {ProgramEnded}},
        {"That session is gone.", {SessionEnded, Unknown}},
        {"The turn ended before Codex picked up your message.", {TurnEnded, SessionEnded}},
        {sessions::moved_on_reason, {Typed, HookWentUnread, TurnEnded, Resumed}},
        {deck::unreachable_notice,
         {NotListening, HookWentUnread, SessionEnded, PelkoClosed, UserStopped}},
    };
    return all;
}

/// A text that the user wrote, with a word of its own, and what became of it.
struct Marked {
    std::string text;
    std::string chat_id;
    Surface surface = Surface::Window;
    std::string action;
    /// What happened to its chat, or to Pelko, since the answer that carried it was given.
    std::set<Happened> since;
    /// How often the answers that hooks read carried it; `delivered` adds what the agents'
    /// programs took.
    int by_hooks = 0;
    int delivered = 0;
    /// Refused as it was given: it stayed where it was typed, and the core must know nothing of it.
    bool refused = false;
    /// The user answered a notice that gave it back, and so let it go.
    bool let_go = false;
};

/// An agent that reports through its hooks, as the walk's model of it.
struct Agent {
    std::string id;
    std::string name;
    enum class Phase { Idle, Working, Finished, Ended } phase = Phase::Idle;
    /// Hooks whose answers have not been settled, in the order in which they were sent.
    std::vector<test::HookRun> open;
    /// The held permission request's hook, among `open`, and the call that it asks, or last
    /// asked, to make.
    std::optional<sessions::ConnectionId> request;
    std::string request_tool;
    json::Value request_input;
    /// A call that the user allowed, whose result is still to come.
    bool call_allowed = false;
    /// The waiting Stop hook of a finished Claude Code turn, among `open`.
    std::optional<sessions::ConnectionId> waiting_stop;
    /// A reply has been given for that hook to carry: a later one finds it spoken for.
    bool waiting_stop_spoken_for = false;
    /// By the answer that the undo window holds, whose undo leaves the hook free again.
    bool spoken_for_by_held = false;
    /// A reply that found that hook free is on its way to the agent: by the hook, then by the
    /// agent's question for it, and then by the next hook of the turn that it began. A later reply
    /// goes with it.
    bool reply_on_its_way = false;
    /// Woken by its Stop hook for the user's reply, Claude Code is yet to ask for it.
    bool woken = false;
    /// The hooks whose answers stopped the turn.
    std::set<sessions::ConnectionId> stops_met;
    int prompts = 0;
    /// Its process was killed during a turn, which no turn has followed: Pelko may still take it
    /// for the one that runs.
    bool turn_ended_unseen = false;
    /// What Pelko put in Codex's queue, which Codex takes as its next turn's prompt.
    std::vector<std::string> queued;
    /// The process of Codex's that runs the session, which its hooks tell, new for each run.
    std::uint32_t run = 1000;
    /// Claude Code's processes in the user's terminals: the one that runs the session, and a second
    /// that `claude --resume` started beside it. Pelko knows each once one of its hooks has spoken
    /// since Pelko started.
    std::shared_ptr<test::ClaudeRun> terminal;
    std::shared_ptr<test::ClaudeRun> second;
    bool terminal_known = false;
    bool second_known = false;
    /// Pelko has heard the first terminal's process begin the turn that it is at.
    bool heard_at_work = false;

    bool is_codex() const { return name == "codex"; }
    /// How the walk's steps name it.
    std::string label() const { return is_codex() ? name : fmt::format("{} {}", name, id); }
};

/// The parts of `text` that end with `end`.
std::vector<std::string> split_lines(std::string_view text, std::string_view end) {
    std::vector<std::string> parts;
    for (auto at = text.find(end); at != std::string_view::npos; at = text.find(end)) {
        parts.emplace_back("\n" + std::string(text.substr(0, at)));
        text.remove_prefix(at + end.size());
    }
    return parts;
}

class Walk {
public:
    explicit Walk(std::uint64_t seed) : seed_(seed), random_(seed) {
        test.config.codex_frontmost = false;
        agents_.push_back({.id = "chat", .name = "claude"});
        agents_.push_back({.id = "chat2", .name = "claude"});
        agents_.push_back({.id = std::string(codex_thread), .name = "codex"});
        // Each chat has the history that its agent keeps on disk, so that a restart finds it.
        test.home.write(rollout_, test::rollout::meta(codex_thread, "codex-tui", "cli") +
                                      test::rollout::user("Run the tests") +
                                      test::rollout::agent("Shall I go on?"));
        for (Agent& agent : agents_) {
            if (agent.is_codex()) continue;
            agent.terminal = new_terminal();
            test.home.write(transcript_of(agent), test::ClaudeTranscript(test.home.path().string())
                                                      .prompt("Run the tests")
                                                      .reply("Shall I go on?")
                                                      .take());
        }
        // The agents' programs take what Pelko hands them in their arguments, for their own
        // queues, as delivered, and end at once: what Pelko writes to their input they never read.
        // Claude Code's name the chat that they resume.
        test.home.write_script("bin/claude", R"(printf '%s\n' "$@" -- >> taken)");
        test.home.write_script("bin/codex",
                               fmt::format(R"(printf '%s\n' {} "$@" -- >> taken)", codex_thread));
        open_pelko();
    }
    ~Walk() {
        for (Agent& agent : agents_) drop_hooks(agent);
        window_.reset();
    }

    /// Takes `steps` steps; the first broken invariant ends the walk and is given.
    std::optional<std::string> run(int steps) {
        for (int step = 0; step < steps && !broken_; ++step) {
            take_a_step();
            note_stops();
            check();
        }
        if (!broken_) settle_at_the_end();
        if (!broken_) {
            if (std::getenv("PELKO_WALK_SHOW"))
                std::cout << "walk " << seed_ << ":\n" << steps_told();
            return std::nullopt;
        }
        return fmt::format("walk {} (replay with PELKO_WALK_SEED={}): {}\nits steps:\n{}", seed_,
                           seed_, *broken_, steps_told());
    }

private:
    std::string steps_told() const {
        std::string told;
        for (std::size_t i = 0; i < log_.size(); ++i)
            told += fmt::format("  {}. {}\n", i + 1, log_[i]);
        return told;
    }

    // The fixtures.

    test::HookedChat hooks(Agent& agent) {
        test::HookedChat chat{test.core(), test.home.path(), agent.id, agent.name};
        if (agent.is_codex()) chat.origin.ancestors = {{.pid = agent.run, .comm = "codex"}};
        if (!agent.terminal) return chat;
        agent.terminal_known = true;
        return agent.terminal->hooks_of(chat);
    }
    /// Those that the second terminal's process runs.
    test::HookedChat second_hooks(Agent& agent) {
        agent.second_known = true;
        return agent.second->hooks_of({test.core(), test.home.path(), agent.id, agent.name});
    }
    std::shared_ptr<test::ClaudeRun> new_terminal() {
        const auto program = test.home / "claude";
        if (!files::exists(program)) std::filesystem::copy_file("/bin/sh", program);
        return std::make_shared<test::ClaudeRun>(program);
    }
    /// Claude Code's sessions folder, where each of its processes tells which chat it runs, as it
    /// does while `run` runs the agent's; nothing once `run` has gone. The refresh of the chats
    /// takes the folder for what is at work, which the walk does not follow: only what its steps
    /// read goes there, and goes again once read. No refresh looks at the folder meanwhile, not
    /// even one that a hook's end asks for: it would see the file go, as a process's file goes when
    /// that process ends, and take the chat's session for ended.
    struct SessionFile {
        SessionFile(Core& core, const Agent& agent, const test::ClaudeRun* run)
            : no_refresh(core.chats->refresh_gate.acquire()),
              path(core.config.claude_home / "sessions" /
                   fmt::format("{}.json", run ? run->pid() : 0)) {
            if (!run) return;
            std::filesystem::create_directories(path.parent_path());
            const json::Object told{
                {"pid", run->pid()}, {"sessionId", agent.id}, {"status", "busy"}};
            test::must(files::write(path, json::to_text(told)));
        }
        ~SessionFile() { std::filesystem::remove(path); }
        Semaphore::Permit no_refresh;
        Path path;
    };

    json::Object turn_members(const Agent& agent, json::Object members = {}) const {
        members.set("transcript_path",
                    agent.is_codex() ? rollout_.native() : transcript_of(agent).native());
        if (agent.is_codex()) members.set("turn_id", fmt::format("t{}", agent.prompts));
        return members;
    }

    void open_pelko() {
        test.start();
        window_ = std::make_unique<commands::Dispatcher>(test.core());
        commands::add_deck_commands(*window_, test.core());
        commands::add_chat_commands(*window_, test.core());
        commands::add_chat_action_commands(*window_, test.core());
    }

    /// A command of the window, as its page calls it: the error's message, or nothing.
    std::optional<std::string> window_call(std::string name, const std::string& arguments) {
        Promise<commands::Reply> promise;
        auto reply = promise.future();
        window_->dispatch({std::move(name), test::must(json::parse(arguments))},
                          [promise = std::move(promise)](commands::Reply given) mutable {
                              promise.fulfil(std::move(given));
                          });
        const auto given = *reply.wait();
        if (given) return std::nullopt;
        return given.error().message;
    }

    template <class Choices>
    auto& pick(Choices& choices) {
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random_)];
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    std::vector<Card> cards_of(const Agent& agent) {
        const auto state = test.lock();
        std::vector<Card> cards;
        for (const Card* card : cards_for_session(state->store, agent.id)) cards.push_back(*card);
        return cards;
    }

    void log(std::string line) { log_.push_back(std::move(line)); }

    Agent& agent_of(std::string_view id) { return *std::ranges::find(agents_, id, &Agent::id); }

    /// The undo window lets go of the answer that it held: an answer on it sets off. A reply
    /// to a Claude Code chat is, to the requests that its hooks hold then, a message in their
    /// place.
    void held_answer_goes() {
        for (Agent& agent : agents_) agent.spoken_for_by_held = false;
        if (held_reply_of_) happened(&agent_of(*held_reply_of_), Happened::MessageSent);
        held_reply_of_.reset();
    }
    void happened(const Agent* agent, Happened what) {
        for (Marked& marked : marked_) {
            if (!agent || marked.chat_id == agent->id) marked.since.insert(what);
        }
    }

    // The steps.

    /// Takes one of the steps that the chats and Pelko allow now, each as likely as its weight.
    void take_a_step() {
        using Step = bool (Walk::*)(Agent&);
        static constexpr std::pair<Step, int> steps[] = {
            {&Walk::prompt, 3},
            {&Walk::ask, 4},
            {&Walk::answer, 8},
            {&Walk::undo, 3},
            {&Walk::time_passes, 5},
            {&Walk::hook_reads, 5},
            {&Walk::hook_goes, 2},
            {&Walk::call_result, 2},
            {&Walk::turn_ends, 3},
            {&Walk::session_ends, 1},
            {&Walk::resume, 1},
            {&Walk::agent_is_killed, 1},
            {&Walk::user_stops, 1},
            {&Walk::archive, 1},
            {&Walk::unarchive, 1},
            {&Walk::pelko_quits, 1},
            {&Walk::pelko_is_killed, 1},
            {&Walk::much_time_passes, 1},
            {&Walk::asks_for_reply, 4},
            {&Walk::message, 2},
            {&Walk::answer_as_seen, 2},
            {&Walk::second_terminal, 1},
            {&Walk::second_terminal_ends, 1},
            {&Walk::second_terminal_prompt, 1},
        };
        int total = 0;
        for (const auto& [_, weight] : steps) total += weight;
        for (;;) {
            Agent& agent = pick(agents_);
            int chosen = std::uniform_int_distribution<int>(0, total - 1)(random_);
            for (const auto& [step, weight] : steps) {
                if ((chosen -= weight) < 0) {
                    if ((this->*step)(agent)) return;
                    break;
                }
            }
        }
    }

    /// The user types a prompt in the agent's terminal, and a turn begins.
    bool prompt(Agent& agent) {
        if (agent.phase == Agent::Phase::Working || agent.phase == Agent::Phase::Ended)
            return false;
        log(fmt::format("{}: the user types a prompt in its terminal", agent.label()));
        happened(&agent, Happened::Typed);
        // A finished turn's waiting Stop hook goes as the agent takes the prompt.
        if (agent.waiting_stop) go_unread(agent, *agent.waiting_stop);
        ++agent.prompts;
        hooks(agent).send("UserPromptSubmit",
                          turn_members(agent, {{"prompt_id", fmt::format("p{}", agent.prompts)},
                                               {"prompt", "Go on"}}));
        agent.phase = Agent::Phase::Working;
        agent.heard_at_work = agent.terminal != nullptr;
        agent.turn_ended_unseen = false;
        return true;
    }

    /// A stop that has met the agent's turn, as the answer to one of its hooks, ends that turn
    /// there, whether or not the hook has read it yet: a turn that a reply began takes no later
    /// reply, and a reply that sets off from now on, even one given while the stop still waited
    /// and held by the undo window since, finds no hook to carry it.
    void note_stops() {
        for (Agent& agent : agents_) {
            for (test::HookRun& run : agent.open) {
                const auto reply = run.reply();
                if (!reply || !reply->output.value_or("").contains("\"interrupt\":true")) continue;
                if (!agent.stops_met.insert(run.connection).second) continue;
                agent.reply_on_its_way = agent.woken = false;
                happened(&agent, Happened::NotListening);
            }
        }
    }

    /// The working agent asks to run the tests; Claude Code may instead put one or two questions to
    /// the user, or ask to carry out its plan.
    bool ask(Agent& agent) {
        if (agent.phase != Agent::Phase::Working || agent.request || agent.call_allowed)
            return false;
        const auto& [tool, input, what] =
            agent.is_codex() ? calls_asked().front() : pick(calls_asked());
        log(fmt::format("{}: asks {}", agent.label(), what));
        agent.request_tool = tool;
        agent.request_input = input;
        auto asked = hooks(agent).tool_event("PermissionRequest", tool, input, turn_members(agent));
        // A stop that waited for the agent's next tool call is its answer: from now on no hook of
        // the chat listens.
        if (!asked.is_held() && asked.reply()->output.value_or("").contains("\"interrupt\":true")) {
            log(fmt::format("{}: the stop that waited meets it", agent.label()));
            happened(&agent, Happened::UserStopped);
        }
        agent.request = asked.connection;
        agent.open.push_back(std::move(asked));
        return true;
    }

    struct CallAsked {
        std::string tool;
        json::Value input;
        std::string_view what;
    };
    /// The calls that an agent asks the user to allow or answer, the tests' run first.
    const std::vector<CallAsked>& calls_asked() const {
        static const std::vector<CallAsked> calls = [] {
            const auto question = [](std::string_view text, bool with_options, bool multi = false) {
                json::Object asked{{"question", std::string(text)}};
                if (with_options) {
                    asked.set("options", json::Array{json::Object{{"label", "Unit"}},
                                                     json::Object{{"label", "System"}}});
                }
                if (multi) asked.set("multiSelect", true);
                return json::Value(asked);
            };
            const auto questions = [](json::Array asked) {
                return json::Value(json::Object{{"questions", std::move(asked)}});
            };
            return std::vector<CallAsked>{
                {"Bash", json::Object{{"command", "make test"}}, "to run the tests"},
                {"AskUserQuestion", questions({question("Which tests?", true)}), "a question"},
                {"AskUserQuestion",
                 questions({question("Which tests?", true, true), question("Why?", false)}),
                 "two questions"},
                {"ExitPlanMode", json::Object{{"plan", "Run the tests, then fix them."}},
                 "to carry out its plan"},
            };
        }();
        return calls;
    }

    /// The user answers one of the chat's cards from one surface, with a marked note or without.
    /// Each surface goes on showing the cards as they are now until the user looks again.
    bool answer(Agent& agent) {
        const auto cards = cards_of(agent);
        if (cards.empty()) return false;
        seen_.clear();
        for (const Agent& each : agents_)
            std::ranges::copy(cards_of(each), std::back_inserter(seen_));
        return answer_card(agent, pick(cards), std::nullopt);
    }

    /// The user answers a card as a surface showed it at an earlier step, which another surface
    /// may have answered since: a second reply on one notice. The phone names the version that it
    /// saw; the window shows a card's changes as they come, and so differs only by a card that is
    /// gone.
    bool answer_as_seen(Agent& agent) {
        std::vector<Card> seen;
        for (const Card& card : seen_) {
            if (card.session_id == agent.id) seen.push_back(card);
        }
        if (seen.empty()) return false;
        const Card as_seen = pick(seen);
        for (const Card& now : cards_of(agent)) {
            if (now.id == as_seen.id) return answer_card(agent, now, as_seen);
        }
        return answer_gone_card(agent, as_seen);
    }

    /// The action of an answer that the user picks on the card, with the choices that it takes.
    Answer pick_answer(const Card& card) {
        std::vector<std::string> actions{"primary", "skip"};
        for (const auto& secondary : card.secondary.value_or(std::vector<Secondary>{})) {
            actions.push_back(secondary.id);
        }
        Answer given{.card_id = card.id, .action = pick(actions)};
        if (given.action == "skip") given.return_at = wall_now() + 1h;
        auto options = card.options.value_or(std::vector<CardOption>{});
        if (given.action == "primary" && !options.empty() && chance(0.8)) {
            std::ranges::shuffle(options, random_);
            const std::size_t most = card.multi == true ? options.size() : 1;
            given.option_ids.emplace();
            for (std::size_t i = 0;
                 i < std::uniform_int_distribution<std::size_t>(1, most)(random_); ++i) {
                given.option_ids->push_back(options[i].id);
            }
        }
        return given;
    }

    Marked& new_marked(const Agent& agent) {
        return marked_.emplace_back(
            Marked{.text = fmt::format("w{}n{}z", seed_, marked_.size()), .chat_id = agent.id});
    }

    /// The answer on a card that is gone, which the core must refuse, keeping nothing of its note.
    bool answer_gone_card(Agent& agent, const Card& as_seen) {
        Answer given = pick_answer(as_seen);
        Marked* marked = chance(0.6) ? &new_marked(agent) : nullptr;
        if (marked) given.note = marked->text;
        const Surface surface = chance(0.5) ? Surface::Window : Surface::Phone;
        const auto refusal =
            surface == Surface::Window ? window_answer(given) : phone_answer(as_seen, given);
        log(fmt::format("{}: {} answers \"{}\"{} on \"{}\" as it showed it before, which is gone{}",
                        agent.label(), name_of(surface), given.action,
                        marked ? " with the note " + marked->text : "", as_seen.title,
                        refusal ? ", refused: " + *refusal : ""));
        if (!refusal) {
            broken_ = fmt::format("{} took an answer on the card \"{}\", which was gone",
                                  name_of(surface), as_seen.title);
        }
        if (marked) marked->refused = true;
        return true;
    }

    /// The user answers `card` as it is now; the phone names the version `as_seen` that it showed.
    bool answer_card(Agent& agent, const Card& card, const std::optional<Card>& as_seen) {
        Answer given = pick_answer(card);
        const Surface surface = chance(0.5) ? Surface::Window : Surface::Phone;

        // The card's draft is in the note on every surface, and goes with the answer; otherwise
        // the user may write a new note.
        Marked* marked = nullptr;
        for (Marked& earlier : marked_) {
            if (card.draft && card.draft->contains(earlier.text)) marked = &earlier;
        }
        if (!marked && chance(card.allow_note ? 0.7 : 0.2)) marked = &new_marked(agent);
        if (marked) given.note = marked->text;

        const auto refusal = surface == Surface::Window
                                 ? window_answer(given)
                                 : phone_answer(as_seen.value_or(card), given);
        log(fmt::format("{}: {} answers \"{}\"{} ({}){} on \"{}\"{}{}", agent.label(),
                        name_of(surface), given.action, chosen_text(given), card.primary.label,
                        marked ? " with the note " + marked->text : "", card.title,
                        as_seen ? " as it showed it before" : "",
                        refusal ? ", refused: " + *refusal : ""));
        if (!refusal && given.action == "deny" && card.kind == CardKind::Question) {
            happened(&agent, Happened::Declined);
        }
        const bool reaches_its_hook =
            card.kind == CardKind::Finished && !agent.is_codex() &&
            ((agent.waiting_stop && !agent.waiting_stop_spoken_for) || agent.reply_on_its_way);
        // The answer that the undo window held sets off as this one takes its place.
        const auto reply_set_off = refusal ? std::nullopt : held_reply_of_;
        if (!refusal) {
            // This answer is the one that the undo window holds now.
            held_answer_goes();
            if (card.kind == CardKind::Finished && given.action == "primary" && !agent.is_codex())
                held_reply_of_ = agent.id;
            if (card.kind == CardKind::Finished && given.action == "primary") {
                agent.spoken_for_by_held = !agent.waiting_stop_spoken_for;
                agent.waiting_stop_spoken_for = true;
                agent.reply_on_its_way |= reaches_its_hook;
            }
            // Words on it that the answer does not carry, the user let go; a card put off keeps
            // them, to be dealt with when it comes back.
            const auto shown_on_card = said_on(card) + '\n' + card.draft.value_or("");
            for (Marked& shown : marked_) {
                if (&shown != marked && given.action != "skip" &&
                    shown_on_card.contains(shown.text)) {
                    shown.let_go = true;
                }
            }
        }
        if (!marked) return true;
        if (refusal) {
            // Words that the card's draft holds stay there; new ones stay where they were typed.
            if (!card.draft || !card.draft->contains(marked->text)) marked->refused = true;
            return true;
        }
        if (card.primary.label == "Done" && given.action == "primary") {
            broken_ = fmt::format("{} took the note \"{}\" on a card whose only button is Done",
                                  name_of(surface), marked->text);
            return true;
        }
        marked->surface = surface;
        marked->action = given.action;
        marked->refused = false;
        marked->since.clear();
        if (reply_set_off == agent.id) marked->since.insert(Happened::MessageSent);
        if (given.action == "stop") marked->since.insert(Happened::StoppedByAnswer);
        if (card.kind == CardKind::Finished && !agent.is_codex() && !reaches_its_hook)
            marked->since.insert(Happened::NotListening);
        if (!test.lock()->store.sessions.find(agent.id)) marked->since.insert(Happened::Unknown);
        // Words given to an agent that has ended meet that end first, as a message does.
        if (agent.phase == Agent::Phase::Ended || agent.turn_ended_unseen)
            marked->since.insert(Happened::SessionEnded);
        if (given.action == "primary" && card.kind == CardKind::Permission)
            agent.call_allowed = true;
        return true;
    }

    static std::string chosen_text(const Answer& given) {
        if (!given.option_ids) return {};
        std::string chosen;
        for (const auto& id : *given.option_ids) chosen += (chosen.empty() ? "" : ",") + id;
        return " choosing " + chosen;
    }

    template <class T>
    static std::optional<std::string> refusal_of(const Result<T>& result) {
        if (result) return std::nullopt;
        return result.error().message;
    }

    std::optional<std::string> window_answer(const Answer& given) {
        return window_call("answer", fmt::format(R"({{"answer":{}}})", json::to_text(given)));
    }

    std::optional<std::string> phone_answer(const Card& card, const Answer& given) {
        const auto status = core_remote_answer(test.core(), given, card_fingerprint(card));
        if (status == RemoteAnswerStatus::Applied) return std::nullopt;
        constexpr std::string_view names[] = {"applied",       "not found",          "card changed",
                                              "invalid",       "not offered",        "stray note",
                                              "note not sent", "allow takes no note"};
        return std::string(names[int(status)]);
    }

    /// The user takes the last answer back, from one surface. The card comes back with the words
    /// as its draft, on every surface.
    bool undo(Agent&) {
        std::optional<std::string> card_id;
        {
            const auto state = test.lock();
            if (!state->store.held) return false;
            card_id = state->store.held->card.id;
        }
        const Surface surface = chance(0.5) ? Surface::Window : Surface::Phone;
        if (surface == Surface::Phone && !seen_.empty() && chance(0.2)) {
            return undo_as_seen(pick(seen_), *card_id);
        }
        bool undone = true;
        if (surface == Surface::Window) {
            undone = !window_call("undo", "{}");
        } else {
            undone = core_remote_undo(test.core(), *card_id);
        }
        log(fmt::format("{} undoes the answer on {}{}", name_of(surface), *card_id,
                        undone ? "" : ", too late"));
        if (undone) held_reply_of_.reset();
        for (Agent& agent : agents_) {
            if (undone && agent.spoken_for_by_held) {
                agent.waiting_stop_spoken_for = false;
                agent.reply_on_its_way = false;
            }
            agent.spoken_for_by_held = false;
        }
        return true;
    }

    /// The phone undoes the answer on a card that it showed before, which the undo window does not
    /// hold now: that changes nothing.
    bool undo_as_seen(const Card& as_seen, std::string_view held_id) {
        if (as_seen.id == held_id) return false;
        const bool undone = core_remote_undo(test.core(), as_seen.id);
        log(fmt::format("the phone undoes the answer on \"{}\" ({}), which it showed before{}",
                        as_seen.title, as_seen.id, undone ? "" : ", refused"));
        if (undone) {
            broken_ = fmt::format(
                "the phone undid the answer on {}, which the undo window held "
                "for {} instead",
                as_seen.id, held_id);
        }
        return true;
    }

    /// The user waits that long. In that time the application's loop sweeps the sessions again and
    /// again, so the walk sweeps them too: left to the loop, its next pass may change a card
    /// between the moment that a step reads it and the moment that it answers it.
    void wait(Duration time) {
        clock.advance(time);
        core_tick(test.core());
        chats::refresh_sessions(test.core());
    }

    /// The undo window ends, and cards that were put off come back.
    bool time_passes(Agent&) {
        log("the undo window ends");
        held_answer_goes();
        wait(test.config.undo_window);
        return true;
    }

    /// Long enough for put-off cards to come back, and for held requests to expire.
    bool much_time_passes(Agent&) {
        log("an hour passes");
        held_answer_goes();
        wait(std::max<Duration>(test.config.card_ttl, 1h) + 1s);
        happened(nullptr, Happened::Expired);
        return true;
    }

    /// A hook whose answer came reads it, and its agent takes what it says.
    bool hook_reads(Agent& agent) {
        for (auto& run : agent.open) {
            if (run.is_held()) continue;
            const auto connection = run.connection;
            const auto reply = *run.reply();
            const auto printed = reply.output.value_or("") + reply.error_output.value_or("");
            log(fmt::format("{}: the hook {} reads its answer", agent.label(), connection));
            sessions::settle_reply_hand_over(test.core(), connection, true);
            for (Marked& marked : marked_) {
                if (printed.contains(marked.text)) ++marked.by_hooks;
            }
            if (connection == agent.request) {
                agent.request.reset();
                if (printed.contains("\"interrupt\":true") ||
                    printed.contains("\"continue\":false")) {
                    agent.phase = Agent::Phase::Idle;
                    agent.call_allowed = false;
                }
                if (!printed.contains("allow")) agent.call_allowed = false;
            }
            if (connection == agent.waiting_stop) {
                agent.waiting_stop.reset();
                if (reply.exit_code == 2) wakes_for_reply(agent, reply.error_output.value_or(""));
            }
            forget(agent, connection);
            return true;
        }
        return false;
    }

    /// Claude Code wakes for the message of the Stop hook that waited in the background as for a
    /// prompt, in a wrapping of its own: a new turn begins that nobody typed.
    void wakes_for_reply(Agent& agent, std::string_view message) {
        ++agent.prompts;
        const auto prompt = test::claude_wake_up_prompt(message);
        hooks(agent).send("UserPromptSubmit",
                          turn_members(agent, {{"prompt_id", fmt::format("p{}", agent.prompts)},
                                               {"prompt", prompt}}));
        agent.phase = Agent::Phase::Working;
        agent.heard_at_work = agent.terminal != nullptr;
        agent.turn_ended_unseen = false;
        agent.woken = true;
    }

    /// The woken agent asks for the reply, as the instruction tells it; the hook of its question
    /// carries the reply.
    bool asks_for_reply(Agent& agent) {
        if (!std::exchange(agent.woken, false) || agent.phase != Agent::Phase::Working)
            return false;
        log(fmt::format("{}: asks for the reply", agent.label()));
        const json::Object question{{"question", "What is your reply?"}};
        agent.open.push_back(hooks(agent).tool_event(
            "PreToolUse", "AskUserQuestion", json::Object{{"questions", json::Array{question}}},
            turn_members(agent)));
        return true;
    }

    /// A held hook goes without its answer: the user pressed Esc in the agent's terminal, or the
    /// hook could not hand its answer on.
    bool hook_goes(Agent& agent) {
        if (agent.open.empty()) return false;
        const auto connection = pick(agent.open).connection;
        log(fmt::format("{}: the hook {} goes unread", agent.label(), connection));
        go_unread(agent, connection);
        if (agent.phase == Agent::Phase::Working && !agent.is_codex()) {
            agent.phase = Agent::Phase::Idle;
            agent.woken = agent.reply_on_its_way = false;
        }
        return true;
    }

    /// With `end`, the hook went with its agent, as the connection tells once the agent above the
    /// hook has ended.
    void go_unread(Agent& agent, sessions::ConnectionId connection,
                   sessions::HookEnd end = sessions::HookEnd::HookWent) {
        // A hook that goes with its agent tells of that end alone.
        if (end == sessions::HookEnd::HookWent) happened(&agent, Happened::HookWentUnread);
        auto& run = *std::ranges::find(agent.open, connection, &test::HookRun::connection);
        if (run.is_held()) {
            sessions::release_hook_connection(test.core(), connection, end);
        } else {
            sessions::settle_reply_hand_over(test.core(), connection, false, std::nullopt, end);
        }
        if (connection == agent.request) agent.request.reset();
        if (connection == agent.waiting_stop) {
            agent.waiting_stop.reset();
            agent.reply_on_its_way = false;
        }
        forget(agent, connection);
    }

    /// The call ran: allowed, or answered in the agent's own window while the card was shown.
    bool call_result(Agent& agent) {
        if (!agent.call_allowed && !agent.request) return false;
        const bool in_its_window = agent.request.has_value();
        log(fmt::format("{}: the call's result comes{}", agent.label(),
                        in_its_window ? ", answered in its own window" : ""));
        if (in_its_window) {
            happened(&agent, Happened::AnsweredInItsWindow);
            go_unread(agent, *agent.request);
        }
        agent.call_allowed = false;
        agent.open.push_back(hooks(agent).tool_event("PostToolUse", agent.request_tool,
                                                     agent.request_input, turn_members(agent)));
        return true;
    }

    /// The turn ends, taking back a request that is still held.
    bool turn_ends(Agent& agent) {
        if (agent.phase != Agent::Phase::Working) return false;
        log(fmt::format("{}: the turn ends", agent.label()));
        happened(&agent, Happened::TurnEnded);
        agent.call_allowed = false;
        const auto members =
            turn_members(agent, {{"prompt_id", fmt::format("p{}", agent.prompts)}});
        if (agent.is_codex()) {
            json::Object ended = members;
            ended.set("last_assistant_message", "Shall I go on?");
            // The user may interrupt it in its terminal instead.
            hooks(agent).send(chance(0.3) ? "Interrupt" : "Stop", ended);
        } else {
            auto waiting = hooks(agent).end_turn("Shall I go on?");
            agent.waiting_stop = waiting.connection;
            agent.waiting_stop_spoken_for = false;
            agent.reply_on_its_way = agent.woken = false;
            agent.open.push_back(std::move(waiting));
        }
        if (agent.request) go_unread(agent, *agent.request);
        agent.phase = Agent::Phase::Finished;
        return true;
    }

    bool session_ends(Agent& agent) {
        if (!ends(agent, "the session ends")) return false;
        hooks(agent).send("SessionEnd", turn_members(agent));
        end_terminal(agent);
        return true;
    }

    /// The agent's process is killed: it says nothing more, not even that its session ended,
    /// until it is resumed.
    bool agent_is_killed(Agent& agent) {
        const bool was_working = agent.phase == Agent::Phase::Working;
        if (!ends(agent, "its process is killed")) return false;
        end_terminal(agent);
        agent.turn_ended_unseen = was_working;
        return true;
    }

    void end_terminal(Agent& agent) {
        if (agent.terminal) agent.terminal->kill();
        agent.terminal.reset();
        agent.terminal_known = false;
    }

    /// The agent ends, and its hooks go with it. False when it had ended before, or while a second
    /// terminal runs the chat beside it.
    bool ends(Agent& agent, std::string_view how) {
        if (agent.phase == Agent::Phase::Ended || agent.second) return false;
        log(fmt::format("{}: {}", agent.label(), how));
        happened(&agent, Happened::SessionEnded);
        while (!agent.open.empty()) {
            go_unread(agent, agent.open.front().connection, sessions::HookEnd::AgentEnded);
        }
        agent.call_allowed = agent.woken = agent.reply_on_its_way = false;
        agent.phase = Agent::Phase::Ended;
        return true;
    }

    bool resume(Agent& agent) {
        if (agent.phase != Agent::Phase::Ended) return false;
        log(fmt::format("{}: the session is resumed", agent.label()));
        happened(&agent, Happened::Resumed);
        ++agent.run;
        if (!agent.is_codex()) agent.terminal = new_terminal();
        hooks(agent).send("SessionStart", turn_members(agent, {{"source", "resume"}}));
        // As Pelko's socket does with the first hook of a new run, answered at once while its chat
        // rests: the end of the run before tells no more.
        sessions::let_go_of_agent_of_chat(*test.lock(), agent.id);
        agent.phase = Agent::Phase::Idle;
        return true;
    }

    /// `claude --resume` in a second terminal runs the chat in a second process beside the first,
    /// which goes on working or waiting, whether Pelko has heard from it since it started or not.
    bool second_terminal(Agent& agent) {
        if (agent.is_codex() || agent.phase == Agent::Phase::Ended || agent.second) return false;
        log(fmt::format("{}: a second terminal resumes it", agent.label()));
        happened(&agent, Happened::Resumed);
        agent.second = new_terminal();
        second_hooks(agent).send("SessionStart", turn_members(agent, {{"source", "resume"}}));
        return true;
    }

    /// The user closes the second terminal, or its process is killed, with its SessionEnd hook
    /// started as it went or none at all, whether Pelko has heard from either since it started or
    /// not. The first's chat, its cards and the hooks that it holds stay as they were.
    bool second_terminal_ends(Agent& agent) {
        if (!agent.second) return false;
        const int how = std::uniform_int_distribution<int>(0, 2)(random_);
        log(fmt::format("{}: {}", agent.label(),
                        std::array{"the second terminal closes",
                                   "the second terminal's process is killed as it ends",
                                   "the second terminal's process is killed"}[how]));
        std::set<sessions::ConnectionId> held;
        for (test::HookRun& run : agent.open) {
            if (run.is_held()) held.insert(run.connection);
        }
        const auto is_closed = [&] {
            const auto state = test.lock();
            const auto* record = state->store.sessions.find(agent.id);
            return record && record->closed;
        };
        const bool closed_before = is_closed();
        const auto cards_before = cards_of(agent).size();
        const SessionFile told(test.core(), agent, agent.terminal.get());
        if (how == 0) second_hooks(agent).send("SessionEnd", turn_members(agent));
        agent.second->kill();
        if (how == 1) {
            test::HookedChat orphan{test.core(), test.home.path(), agent.id, agent.name};
            orphan.send("SessionEnd", turn_members(agent));
        }
        agent.second.reset();
        for (test::HookRun& run : agent.open) {
            if (held.contains(run.connection) && !run.is_held()) {
                broken_ =
                    fmt::format("the end of a second terminal answered the hook {} of the first",
                                run.connection);
            }
        }
        if (!closed_before && is_closed()) broken_ = "the end of a second terminal closed the chat";
        if (cards_of(agent).size() < cards_before)
            broken_ = "the end of a second terminal took a card of the first's away";
        return true;
    }

    /// The user types a prompt in the second terminal, and its turn runs and ends there, while
    /// Pelko knows both processes. The first's held hooks, the cards that they hold and what the
    /// user wrote on them are the first's to settle: they stay as they were. (Its waiting Stop hook
    /// the walk leaves out: a reply is for the first's to carry.)
    bool second_terminal_prompt(Agent& agent) {
        if (!agent.second || !agent.terminal_known || !agent.second_known) return false;
        log(fmt::format("{}: the user types a prompt in the second terminal, and its turn ends",
                        agent.label()));
        std::set<sessions::ConnectionId> held;
        for (test::HookRun& run : agent.open) {
            if (run.is_held()) held.insert(run.connection);
        }
        std::set<std::string> asked;
        for (const Card& card : cards_of(agent)) {
            if (card.kind != CardKind::Finished) asked.insert(card.id);
        }
        const bool first_works = agent.phase == Agent::Phase::Working && agent.heard_at_work;
        // Words on their way to the chat meet the prompt and the turn's end as they would in the
        // first terminal.
        happened(&agent, Happened::Typed);
        happened(&agent, Happened::TurnEnded);
        ++second_prompts_;
        const auto members =
            turn_members(agent, {{"prompt_id", fmt::format("s{}", second_prompts_)}});
        json::Object typed = members;
        typed.set("prompt", "Look elsewhere");
        second_hooks(agent).send("UserPromptSubmit", typed);
        // While the first works on, the end of the second's turn finishes nothing: the chat reads
        // as it did, and gains no card that would offer a reply into it.
        const auto finished_ids = [&] {
            std::set<std::string> ids;
            for (const Card& card : cards_of(agent)) {
                if (card.kind == CardKind::Finished) ids.insert(card.id);
            }
            return ids;
        };
        const auto reads_finished = [&] {
            const auto state = test.lock();
            const auto* record = state->store.sessions.find(agent.id);
            return record && record->session.state == SessionState::Finished;
        };
        const auto finished_before = finished_ids();
        const bool read_finished = reads_finished();
        // Its last message is the one that the chat's transcript ends with, as for the first's
        // turns.
        json::Object ended = members;
        ended.set("last_assistant_message", "Shall I go on?");
        second_hooks(agent).send("Stop", ended);
        for (test::HookRun& run : agent.open) {
            if (held.contains(run.connection) && !run.is_held()) {
                broken_ =
                    fmt::format("a prompt in the second terminal answered the hook {} of the first",
                                run.connection);
            }
        }
        if (first_works && (finished_ids() != finished_before || reads_finished() != read_finished))
            broken_ =
                "a turn's end in the second terminal finished the chat that the first works on";
        for (const Card& card : cards_of(agent)) asked.erase(card.id);
        if (!asked.empty()) {
            broken_ = fmt::format("a prompt in the second terminal took the first's card {} away",
                                  *asked.begin());
        }
        return true;
    }

    /// The user writes to the chat from the window's message box, to take at its next step or to
    /// stop it with. A reply that the undo window holds for the chat goes first.
    bool message(Agent& agent) {
        const bool stops = chance(0.3);
        Marked written{.text = fmt::format("w{}n{}z", seed_, marked_.size()),
                       .chat_id = agent.id,
                       .action = stops ? "message that stops it" : "message"};
        std::optional<std::string> held_before;
        if (const auto state = test.lock(); state->store.held) {
            held_before = state->store.held->card.id;
        }
        const bool known = test.lock()->store.sessions.find(agent.id) != nullptr;
        const Surface surface = chance(0.5) ? Surface::Window : Surface::Phone;
        const auto mode = stops ? SendMode::Interrupt : SendMode::NextStep;
        const auto refusal =
            surface == Surface::Window
                ? window_call(
                      "send_message",
                      fmt::format(R"({{"sessionId":"{}","text":"{}","mode":"{}"}})", agent.id,
                                  written.text, stops ? "interrupt" : "next_step"))
                : refusal_of(core_send_message(test.core(), agent.id, written.text, mode));
        written.surface = surface;
        log(fmt::format("{}: {} sends the {} {}{}", agent.label(), name_of(surface), written.action,
                        written.text, refusal ? ", refused: " + *refusal : ""));
        {
            const auto state = test.lock();
            const auto& held = state->store.held;
            if (held_before && (!held || held->card.id != *held_before)) held_answer_goes();
        }
        written.refused = refusal.has_value();
        if (!refusal) {
            happened(&agent, Happened::MessageSent);
            if (stops) written.since.insert(Happened::StoppedByAnswer);
            // A killed agent's turn had ended, unseen, before the message that was left for it,
            // and a session resumed since runs no turn until one begins.
            if (agent.phase == Agent::Phase::Ended || agent.turn_ended_unseen)
                written.since.insert(Happened::SessionEnded);
            if (!known) written.since.insert(Happened::Unknown);
            // Like a reply, it wakes a finished turn's waiting Stop hook, which a later reply finds
            // spoken for, and goes with.
            if (agent.waiting_stop && !agent.waiting_stop_spoken_for) {
                agent.waiting_stop_spoken_for = agent.reply_on_its_way = true;
            }
        }
        marked_.push_back(std::move(written));
        return true;
    }

    bool user_stops(Agent& agent) {
        const Surface surface = chance(0.5) ? Surface::Window : Surface::Phone;
        const auto refusal =
            surface == Surface::Window
                ? window_call("stop_session", fmt::format(R"({{"sessionId":"{}"}})", agent.id))
                : refusal_of(core_stop_session(test.core(), agent.id));
        log(fmt::format("{}: {} stops it{}", agent.label(), name_of(surface),
                        refusal ? ", refused: " + *refusal : ""));
        if (!refusal) happened(&agent, Happened::UserStopped);
        return true;
    }

    /// The chat's card as the surface shows it, which the archive expects to find.
    bool archive(Agent& agent) {
        const auto cards = cards_of(agent);
        std::optional<ArchiveCard> expected;
        if (!cards.empty()) expected = ArchiveCard{cards.front().id, cards.front().created_at};
        const auto refusal = set_archived(agent, true, expected, std::nullopt);
        if (!refusal) happened(&agent, Happened::Archived);
        return true;
    }

    /// Brings the chat back; in the archive's undo window, with its card.
    bool unarchive(Agent& agent) {
        std::optional<std::string> undo_id;
        if (const auto* undo = lookup(test.lock()->store.archive_undo, agent.id)) {
            undo_id = undo->undo_id;
        }
        set_archived(agent, false, std::nullopt, undo_id);
        return true;
    }

    std::optional<std::string> set_archived(const Agent& agent, bool archived,
                                            const std::optional<ArchiveCard>& expected,
                                            const std::optional<std::string>& undo_id) {
        const Surface surface = chance(0.5) ? Surface::Window : Surface::Phone;
        std::optional<std::string> refusal;
        if (surface == Surface::Window) {
            auto arguments = fmt::format(R"({{"sessionId":"{}","archived":{})", agent.id, archived);
            if (expected)
                arguments += fmt::format(R"(,"expectedCard":{})", json::to_text(*expected));
            if (undo_id) arguments += fmt::format(R"(,"undoId":"{}")", *undo_id);
            refusal = window_call("set_archived", arguments + "}");
        } else {
            refusal = refusal_of(
                chats::core_set_archived(test.core(), agent.id, archived, expected, undo_id));
        }
        log(fmt::format("{}: {} {}{}{}", agent.label(), name_of(surface),
                        archived ? "archives it" : "unarchives it",
                        undo_id ? " in the archive's undo window" : "",
                        refusal ? ", refused: " + *refusal : ""));
        return refusal;
    }

    bool pelko_quits(Agent&) {
        log("Pelko quits and starts again");
        restart([this] { test.stop(); });
        return true;
    }

    bool pelko_is_killed(Agent&) {
        log("Pelko is killed and starts again");
        kill_pelko();
        return true;
    }

    /// A kill ends Pelko where it stands: what its shut-down would still hand the agents' programs
    /// never reaches them.
    void kill_pelko() {
        const auto taken = test.home / "taken";
        const auto before = files::exists(taken) ? test.home.read("taken") : std::string();
        restart([&] {
            test.kill();
            test.home.write("taken", before);
        });
    }

    /// Hooks lose their connection with the Pelko that ends, and their agents ask in their own
    /// terminals.
    void restart(const std::function<void()>& ends) {
        happened(nullptr, Happened::PelkoClosed);
        // The held answer goes on, as Pelko closes or once it starts again.
        if (held_reply_of_) happened(&agent_of(*held_reply_of_), Happened::MessageSent);
        held_reply_of_.reset();
        window_.reset();
        for (Agent& agent : agents_) drop_hooks(agent);
        ends();
        open_pelko();
    }

    void drop_hooks(Agent& agent) {
        agent.terminal_known = agent.second_known = agent.heard_at_work = false;
        agent.open.clear();
        agent.stops_met.clear();
        agent.request.reset();
        agent.waiting_stop.reset();
        agent.call_allowed = agent.woken = agent.reply_on_its_way = false;
        if (agent.phase == Agent::Phase::Finished) agent.phase = Agent::Phase::Idle;
    }

    void forget(Agent& agent, sessions::ConnectionId connection) {
        std::erase_if(agent.open, [&](test::HookRun& run) { return run.connection == connection; });
    }

    // The invariant.

    /// What a card says, the user's draft on it aside.
    static std::string said_on(const Card& card) {
        return card.title + '\n' + card.body.value_or("") + '\n' + card.pelko_note.value_or("");
    }
    static constexpr std::string_view draft_lead = "draft: ";

    /// Where the core has the text: on cards that the user sees, and on its way.
    struct Found {
        std::vector<std::string> shown;
        bool on_its_way = false;
    };

    Found find(const std::string& text) {
        const auto state = test.lock();
        Found found;
        const auto look = [&](const Card& card) {
            if (card.draft && card.draft->contains(text)) {
                found.shown.push_back(std::string(draft_lead) + *card.draft);
            } else if (said_on(card).contains(text)) {
                // Its note tells whether a reply can reach the chat now, not why the words
                // came back.
                found.shown.push_back(card.title + '\n' + card.body.value_or(""));
            }
        };
        for (const Card& card : state->store.deck) look(card);
        for (const Card& card : state->store.skipped) look(card);
        for (const auto& [_, undo] : state->store.archive_undo) {
            if (undo.card) look(undo.card->card);
        }
        for (const auto& [_, entry] : state->sessions->words.entries()) {
            if (entry.text.contains(text)) found.on_its_way = true;
        }
        if (state->store.held && state->store.held->answer.note &&
            state->store.held->answer.note->contains(text)) {
            found.on_its_way = true;
        }
        return found;
    }

    /// What the agents' programs took, once the replies that Pelko hands them have gone and the
    /// programs that it started for them have ended. A program that is still starting writes what
    /// it took later, and may end, with Pelko's notice of what it did not take, before the cards
    /// are read: what it took must be read after that notice, or its reason would look untrue.
    std::string taken_by_programs() {
        const bool gone = test::eventually([&] {
            const auto state = test.lock();
            return state->store.replies_in_flight.empty() && state->replies->card_replies.empty();
        });
        if (!gone) broken_ = "a reply stays on its way to an agent's program";
        const bool ended = test::eventually([&] {
            const auto state = test.lock();
            return state->claude->processes.empty() && state->codex->live.empty();
        });
        if (!ended) broken_ = "an agent's program that Pelko started does not end";
        return files::exists(test.home / "taken") ? test.home.read("taken") : std::string();
    }

    void check() {
        const auto taken = taken_by_programs();
        // Each run's arguments name its chat.
        for (const auto& run : split_lines(std::string_view(taken).substr(taken_.size()), "--\n")) {
            for (Agent& agent : agents_) {
                if (!run.contains("\n" + agent.id + "\n")) continue;
                happened(&agent, Happened::ProgramEnded);
                if (const auto message = queued_message(run)) agent.queued.push_back(*message);
            }
        }
        taken_ = taken;
        for (Agent& agent : agents_) begin_queued_turn(agent);
        for (Marked& marked : marked_) {
            marked.delivered = marked.by_hooks + int(taken_.contains(marked.text));
            if (broken_) return;
            check(marked);
        }
    }

    /// The message of a run of Codex's `queue`, which the walk's program took as its arguments.
    static std::optional<std::string> queued_message(std::string_view run) {
        constexpr std::string_view option = "\n--message\n";
        const auto at = run.find(option);
        if (!run.contains("\nqueue\n") || at == std::string_view::npos) return std::nullopt;
        const auto message = run.substr(at + option.size());
        return std::string(message.substr(0, message.find('\n')));
    }

    /// Codex takes a message from its queue once it has no turn running, as the prompt of a turn.
    void begin_queued_turn(Agent& agent) {
        if (agent.queued.empty() || agent.phase == Agent::Phase::Working ||
            agent.phase == Agent::Phase::Ended) {
            return;
        }
        log(fmt::format("{}: takes the message from its queue as its next turn", agent.label()));
        ++agent.prompts;
        hooks(agent).send("UserPromptSubmit",
                          turn_members(agent, {{"prompt_id", fmt::format("p{}", agent.prompts)},
                                               {"prompt", agent.queued.front()}}));
        agent.queued.erase(agent.queued.begin());
        agent.phase = Agent::Phase::Working;
        agent.heard_at_work = agent.terminal != nullptr;
        agent.turn_ended_unseen = false;
    }

    void check(Marked& marked) {
        const Found found = find(marked.text);
        const auto fail = [&](std::string_view what) {
            auto told = fmt::format("\"{}\" from {}, answered \"{}\": {}; since it was given: {}",
                                    marked.text, name_of(marked.surface), marked.action, what,
                                    since_text(marked));
            if (!found.shown.empty()) told += "\n  on the card: " + found.shown.front();
            if (!taken_.empty()) told += "\n  the agents' programs took:\n" + taken_;
            {
                const auto state = test.lock();
                told += "\n  chats:";
                for (const Agent& agent : agents_) {
                    const auto* record = state->store.sessions.find(agent.id);
                    told += fmt::format(
                        " {} {}", agent.id,
                        record ? fmt::format("{}", int(record->session.state)) : "has no record");
                }
            }
            broken_ = std::move(told);
        };
        if (marked.refused) {
            if (marked.delivered || !found.shown.empty() || found.on_its_way) {
                fail("refused, yet the core took it");
            }
            return;
        }
        if (marked.delivered > 1) return fail(fmt::format("delivered {} times", marked.delivered));
        const bool unconfirmed =
            found.shown.size() == 1 && found.shown.front().contains(unconfirmed_reason);
        if (marked.delivered && !found.shown.empty() && !unconfirmed) {
            return fail("delivered and also given back on a notice");
        }
        if (found.shown.size() > 1) return fail("given back on several cards");
        if (found.on_its_way && nothing_on_its_way_) return fail("still on its way after a kill");
        if (!marked.delivered && !marked.let_go && found.shown.empty() && !found.on_its_way) {
            return fail("lost: delivered to no agent, on no card and in no draft");
        }
        // A draft is the user's own, and gives no reason.
        const auto& said = found.shown.empty() ? std::string() : found.shown.front();
        if (!said.empty() && !said.starts_with(draft_lead)) check_reason(marked, said, fail);
    }

    void check_reason(const Marked& marked, const std::string& said,
                      const std::function<void(std::string_view)>& fail) {
        bool gives_one = false;
        for (const Reason& reason : reasons()) {
            if (!said.contains(reason.text)) continue;
            gives_one = true;
            const bool is_true = std::ranges::any_of(
                reason.true_after, [&](Happened what) { return marked.since.contains(what); });
            if (is_true) continue;
            return fail(fmt::format("its notice says \"{}\", which did not happen", reason.text));
        }
        if (!gives_one) fail("its notice gives no reason that the walk knows");
    }

    std::string since_text(const Marked& marked) const {
        std::string text;
        for (const Happened what : marked.since) {
            if (!text.empty()) text += ", ";
            text += name_of(what);
        }
        return text.empty() ? "nothing" : text;
    }

    /// Everything that is still on its way settles: hooks read their answers, time passes, and a
    /// kill leaves only what the state file holds.
    void settle_at_the_end() {
        log("at the end: the hooks read their answers, and Pelko is killed");
        for (Agent& agent : agents_) {
            while (std::ranges::any_of(agent.open, [](auto& run) { return !run.is_held(); })) {
                hook_reads(agent);
            }
        }
        time_passes(agents_.front());
        check();
        // A kill leaves nothing on its way: whatever was comes back, to be sent again.
        kill_pelko();
        nothing_on_its_way_ = true;
        check();
    }

    const std::uint64_t seed_;
    std::mt19937_64 random_;
    /// The prompts typed in second terminals, which name their turns.
    int second_prompts_ = 0;
    test::TestClock clock;
    test::TestCore test;
    std::unique_ptr<commands::Dispatcher> window_;
    std::vector<Agent> agents_;
    std::vector<Marked> marked_;
    /// The Claude Code chat whose reply the undo window holds.
    std::optional<std::string> held_reply_of_;
    /// The cards as the surfaces showed them at the last answer.
    std::vector<Card> seen_;
    std::vector<std::string> log_;
    std::optional<std::string> broken_;
    /// After the last kill, when words on their way have come back.
    bool nothing_on_its_way_ = false;
    /// The arguments of the agents' programs' runs, one a line.
    std::string taken_;
    static constexpr std::string_view codex_thread = "0199a213-81c0-7800-8aa1-bbab2a035a53";
    const Path rollout_ =
        test.config.codex_home /
        fmt::format("sessions/2025/01/02/rollout-2025-01-02T03-04-05-{}.jsonl", codex_thread);
    Path transcript_of(const Agent& agent) const {
        return test.config.claude_home / fmt::format("projects/app/{}.jsonl", agent.id);
    }
};

std::optional<std::uint64_t> number_from_environment(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    return std::stoull(text);
}

TEST(UserWalk, EveryMarkedTextIsDeliveredOnceOrShownWithATrueReason) {
    constexpr std::uint64_t walks = 200;
    const int steps = int(number_from_environment("PELKO_WALK_STEPS").value_or(60));
    const auto replay = number_from_environment("PELKO_WALK_SEED");
    const auto first = replay.value_or(std::random_device{}());
    const auto count = replay ? 1 : number_from_environment("PELKO_WALK_COUNT").value_or(walks);
    // Walks that once found a road that broke the invariant: 1332807257 a message after a reply to
    // Codex, given back as though a turn had ended before Codex picked it up; 1279406669 the same
    // for messages to a Codex session resumed after it ended mid-turn; 1851858284 a second
    // terminal unheard since a restart, killed, whose SessionEnd hook found no process above it
    // and closed the chat that the first still ran; 2255890062 the same with neither terminal
    // heard since; 1706916405 a prompt and a turn's end in a second terminal, taken for the agent
    // that a reply had woken in the first, so that a reply on the chat's notice was refused;
    // 699271288 a notice that gave words back, put off, then taken away with its words by a prompt
    // typed in the undo window of that put-off.
    if (!replay) {
        for (const std::uint64_t seed : {1332807257ULL, 1279406669ULL, 1851858284ULL, 2255890062ULL,
                                         1706916405ULL, 699271288ULL}) {
            if (const auto broken = Walk(seed).run(steps)) ADD_FAILURE() << *broken;
        }
    }
    std::uint64_t walked = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed, ++walked) {
        const auto broken = Walk(seed).run(steps);
        if (broken) {
            ADD_FAILURE() << *broken;
            break;
        }
    }
    std::cout << fmt::format("{} walks kept every marked text, from seed {}\n", walked, first);
}

// One road that a walk with the real Claude Code found: a reply taken back leaves its words as the
// draft of the turn's card, the card is put off until later, and the chat's next turn, begun by a
// message, ends. The new turn's card takes the place of the one put off, and keeps the draft.
TEST(UserWalkRoads, ADraftOnACardPutOffStaysWhenTheNextTurnTakesItsPlace) {
    test::TestCore test;
    const test::HookedChat chat{test.core(), test.home.path()};
    auto waiting = chat.end_turn("Shall I go on?");
    const auto card_id = chat.card().id;
    replies::core_answer(test, {.card_id = card_id, .action = "reply", .note = "Use the branch"});
    replies::core_undo(test);
    ASSERT_EQ(chat.card().draft, "Use the branch");
    replies::core_answer(
        test,
        {.card_id = card_id, .action = "skip", .return_at = wall_now() + std::chrono::hours(1)});

    test::must(core_send_message(test, chat.id, "Run the tests", SendMode::Interrupt));
    chat.send("UserPromptSubmit",
              {{"prompt", test::claude_wake_up_prompt(*waiting.reply()->error_output)}});
    const json::Object question{{"question", "What is your reply?"}};
    auto asked = chat.tool_event("PreToolUse", "AskUserQuestion",
                                 json::Object{{"questions", json::Array{question}}});
    EXPECT_TRUE(json::to_text(asked.output()).contains("Run the tests"));
    chat.end_turn("Shall I go on?");

    const auto cards = chat.cards();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].title, "Shall I go on?");
    EXPECT_EQ(cards[0].draft, "Use the branch");
}

}  // namespace
}  // namespace pelko::replies
