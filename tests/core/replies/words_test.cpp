#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/json/codec.h"
#include "base/process.h"
#include "core/chats/archive.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/replies/answers.h"
#include "core/replies/hook_events.h"
#include "core/replies/remote_cards.h"
#include "core/replies/send.h"
#include "core/replies/state.h"
#include "core/replies/stop.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/state.h"
#include "core/state/persisted.h"
#include "core/store/archive.h"
#include "core/store/cards.h"
#include "platform/processes.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/rollout_lines.h"
#include "tests/support/test_clock.h"

// What the user writes on a request's card reaches the agent, or comes back to the user on a
// notice, whatever road the answer takes: never neither, and never both.
namespace pelko::replies {
namespace {

using testing::_;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;
using testing::Optional;
using testing::Pair;
using Entry = sessions::Words::Entry;
using Stage = sessions::Words::Stage;

constexpr std::string_view note = "Not on main";
const json::Value run_tests = json::Object{{"command", "make test"}};

/// How many notices of the chat give back these words.
int given_back(const test::HookedChat& chat, std::string_view text) {
    const auto gives_back = [&](const Card& card) {
        return card.body && card.body->contains("What you wrote: “" + std::string(text) + "”");
    };
    return int(std::ranges::count_if(chat.cards(), gives_back));
}

/// One agent's hook protocol: how its chat asks for permission and tells of a call that ran.
struct Protocol {
    std::string_view agent;
    std::string_view chat_id;
};

constexpr Protocol protocols[] = {{"claude", "chat"}, {"codex", "T"}};

class Words : public testing::TestWithParam<Protocol> {
public:
    Words() { test.config.codex_frontmost = false; }

    test::HookedChat chat() {
        return {test.core(), test.home.path(), std::string(GetParam().chat_id),
                std::string(GetParam().agent)};
    }
    bool is_codex() const { return GetParam().agent == "codex"; }

    json::Object turn_members(json::Object members = {}) const {
        if (!is_codex()) return members;
        members.set("turn_id", "t1");
        members.set("transcript_path", rollout.native());
        return members;
    }
    test::HookRun tool_event(std::string_view event) {
        return chat().tool_event(event, "Bash", run_tests, turn_members());
    }

    /// Starts a turn whose agent asks to run the tests, and denies it with the note, or answers
    /// it with `action`. The answer is held for its undo window.
    test::HookRun ask_and_answer(std::string_view action = "deny", std::string_view words = note) {
        if (is_codex()) {
            test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
        }
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
        auto asked = tool_event("PermissionRequest");
        EXPECT_TRUE(asked.is_held());
        test::must(core_answer(test, {.card_id = chat().card().id,
                                      .action = std::string(action),
                                      .note = std::string(words)}));
        return asked;
    }

    /// A process that stands in for the chat's agent, and the descriptor that follows it.
    static std::pair<Child, platform::RunningProcess> stand_in_agent() {
        auto agent = test::must(Child::spawn({.program = "/bin/sh",
                                              .arguments = {"-c", "while read -r _; do :; done"},
                                              .input = Stdio::Pipe}));
        const auto pid = static_cast<std::uint32_t>(agent.pid());
        const auto program = std::filesystem::canonical("/bin/sh").string();
        std::optional<platform::RunningProcess> process;
        EXPECT_TRUE(test::eventually([&] {
            const auto row = platform::process_row(pid);
            if (row && row->executable == program)
                process = platform::RunningProcess::of(pid, program);
            return process.has_value();
        }));
        return {std::move(agent), *std::move(process)};
    }

    /// A process stands in for the chat's agent, found above a hook that was answered at once, and
    /// is then killed.
    void agent_ends() {
        auto [agent, process] = stand_in_agent();
        keep_agent_of_hook(test, GetParam().agent, GetParam().chat_id,
                           [&] { return std::move(process); });
        agent.send_signal(SIGKILL);
        agent.wait();
    }

    /// The undo window ends, and the hook writes the answer to its agent, which Pelko follows from
    /// then on; `meanwhile` is what the agent does before it is killed.
    void hook_writes_to_followed_agent(test::HookRun& asked,
                                       const std::function<void()>& meanwhile) {
        auto [agent, process] = stand_in_agent();
        end_undo_window();
        followed = sessions::AgentProcess{process.pid()};
        sessions::settle_reply_hand_over(test, asked.connection, true, followed);
        sessions::follow_answered_agent(test, std::string(GetParam().chat_id), std::move(process));
        meanwhile();
        agent.send_signal(SIGKILL);
        agent.wait();
    }

    /// Whether words that a hook wrote to the chat's agent still wait, in the record or on disk.
    bool holds_words() {
        return test.lock()->sessions->words.holds_for(GetParam().chat_id, Stage::Written) ||
               test.home.read(test.config.state_file()).contains(note);
    }

    /// The agent's history file shows the result of the call that the note refused.
    void history_shows_note() {
        if (is_codex()) {
            // As Codex gives the message of a request that its hook refused.
            const auto refused = fmt::format(
                R"x(exec_command failed: CreateProcess {{ message: "Rejected(\"{}\")" }})x", note);
            test.home.append(rollout, test::rollout::call_output("call-1", refused));
            return;
        }
        // As Claude Code gives the result of a call that its hook refused: the message alone.
        transcript.message(
            "user",
            fmt::format(R"([{{"type":"tool_result","tool_use_id":"call-1","content":{},)"
                        R"("is_error":true}}])",
                        json::quoted(note)),
            R"(,"toolDenialKind":"permission-rule","permissionDecision":{"decision":"reject"})");
        add_to_transcript();
    }

    /// The agent's history file shows that the user began another turn.
    void history_starts_turn() {
        if (is_codex()) {
            test.home.append(rollout, test::rollout::turn_event("task_started", "t2"));
            return;
        }
        transcript.prompt("Go on");
        add_to_transcript();
    }

    /// Writes the lines of the Claude Code transcript so far to the chat's transcript.
    void add_to_transcript() {
        const auto file = test.home.append("transcript.jsonl", transcript.take());
        test.lock()->store.sessions.find(GetParam().chat_id)->transcript = file.native();
    }

    void end_undo_window() {
        clock.advance(test.config.undo_window);
        core_tick(test);
    }

    /// The note comes back on a notice, which stays through the chat's next turn that the user
    /// typed in its terminal: the chat's cards are that notice and the turn's finished card. Gives
    /// the turn's waiting Stop hook.
    test::HookRun keep_notice_through_typed_turn() {
        test.start();
        auto asked = ask_and_answer();
        sessions::release_hook_connection(test, asked.connection);
        end_undo_window();
        const auto first_turn = chat().end_turn("Shall I go on?");
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p2"}, {"prompt", "Go on"}}));
        return chat().end_turn("Went on.");
    }

    /// The note was delivered, or else came back once, with `reason`. Nothing of it stays on its
    /// way, to come back once more after a kill. The chat is cleared for the next road.
    void expect_settled_once(bool delivered, std::optional<std::string_view> reason,
                             std::string_view words = note) {
        EXPECT_EQ(delivered + given_back(chat(), words), 1);
        EXPECT_EQ(delivered, !reason);
        for (const Card& card : chat().cards()) {
            const auto said = card.title + ' ' + card.body.value_or("");
            if (reason && said.contains(words)) {
                EXPECT_THAT(said, HasSubstr(*reason));
            }
        }
        test.kill();
        EXPECT_EQ(delivered + given_back(chat(), words), 1);
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }

    test::TestClock clock;
    test::TestCore test;
    test::ClaudeTranscript transcript;
    /// The process that the hooks' answers went to, once one is followed.
    std::optional<sessions::AgentProcess> followed;
    const Path rollout =
        test.config.codex_home / "sessions/2025/01/02/rollout-2025-01-02T03-04-05-T.jsonl";
};

/// Whether the hook carried the note to its agent, as its reply shows and its connection told.
bool carried(test::HookRun& asked, bool told_read) {
    if (asked.is_held() || !told_read) return false;
    return json::to_text(asked.output()).contains(note);
}

/// Roads on which Pelko closes, or is killed, before the answer has gone: no hook reads it.
template <typename Fixture>
bool pelko_shuts_down(Fixture& words, test::HookRun&) {
    words.test.stop();
    return false;
}
template <typename Fixture>
bool pelko_is_killed(Fixture& words, test::HookRun&) {
    words.test.kill();
    return false;
}

/// The hook writes its answer to a followed agent, which is killed before it goes on.
bool followed_agent_is_killed(Words& words, test::HookRun& asked) {
    words.hook_writes_to_followed_agent(asked, [] {});
    EXPECT_TRUE(test::eventually([&] { return given_back(words.chat(), note) > 0; }));
    EXPECT_NE(words.chat().state(), SessionState::Working);
    return false;
}

struct Road {
    std::string_view name;
    /// Takes the answer its way; true when the hook's connection told that it read its reply.
    std::function<bool(Words&, test::HookRun&)> go;
    /// The reason on the notice, for words that come back.
    std::optional<std::string_view> reason;
};

TEST_P(Words, EndDeliveredOrGivenBackByEveryRoad) {
    const auto hook_reads = [](Words& words, test::HookRun& asked) {
        words.end_undo_window();
        sessions::settle_reply_hand_over(words.test, asked.connection, true);
        return true;
    };
    // What the agent does in the undo window, after which its hook goes.
    const auto hook_goes_after = [](std::function<void(Words&)> meanwhile,
                                    sessions::HookEnd end = sessions::HookEnd::HookWent) {
        return [meanwhile, end](Words& words, test::HookRun& asked) {
            meanwhile(words);
            sessions::release_hook_connection(words.test, asked.connection, end);
            words.end_undo_window();
            return false;
        };
    };
    const Road roads[] = {
        {"the hook reads it", hook_reads, std::nullopt},
        {"the hook cannot hand it on",
         [](Words& words, test::HookRun& asked) {
             words.end_undo_window();
             sessions::settle_reply_hand_over(words.test, asked.connection, false);
             return false;
         },
         "It stopped waiting before your answer reached it."},
        {"the agent is killed as the undo window ends, and its hook cannot hand it on",
         [](Words& words, test::HookRun& asked) {
             words.end_undo_window();
             sessions::settle_reply_hand_over(words.test, asked.connection, false, std::nullopt,
                                              sessions::HookEnd::AgentEnded);
             return false;
         },
         "The session ended before your answer reached it."},
        {"the hook goes in the undo window", hook_goes_after([](Words&) {}),
         "It stopped waiting before your answer reached it."},
        {"the agent is killed in the undo window, and its hook goes with it",
         hook_goes_after([](Words&) {}, sessions::HookEnd::AgentEnded),
         "The session ended before your answer reached it."},
        {"the call is answered in the agent's own window",
         hook_goes_after([](Words& words) { words.tool_event("PostToolUse"); }),
         "It was answered in its own window before your answer reached it."},
        {"the turn ends in the undo window", hook_goes_after([](Words& words) {
             words.chat().send("Stop", words.turn_members({{"prompt_id", "p1"}}));
         }),
         "It took the question back before your answer reached it."},
        {"the hook writes it to a followed agent, which goes on",
         [](Words& words, test::HookRun& asked) {
             words.hook_writes_to_followed_agent(asked, [&] {
                 words.tool_event("PreToolUse");
                 EXPECT_FALSE(words.holds_words());
             });
             return true;
         },
         std::nullopt},
        {"the hook writes it to a followed agent, which ends once its history shows it",
         [](Words& words, test::HookRun& asked) {
             words.hook_writes_to_followed_agent(asked, [&] { words.history_shows_note(); });
             EXPECT_TRUE(test::eventually([&] { return !words.holds_words(); }));
             return true;
         },
         std::nullopt},
        {"the hook writes it to a followed agent, whose history shows it while it runs",
         [](Words& words, test::HookRun& asked) {
             words.hook_writes_to_followed_agent(asked, [&] {
                 words.history_shows_note();
                 EXPECT_TRUE(test::eventually([&] {
                     words.clock.advance(1s);
                     return !words.holds_words();
                 }));
             });
             return true;
         },
         std::nullopt},
        {"the hook writes it to a followed agent, stopped, which is then killed",
         followed_agent_is_killed, deck::session_gone_reason},
        // Nothing was taken back: the session's end is what it says.
        // The stop refuses the request, and the answer that waited for its undo window with it.
        {"the user stops the chat in the undo window",
         [](Words& words, test::HookRun& asked) {
             test::must(core_stop_session(words.test, GetParam().chat_id));
             if (asked.is_held()) return false;
             sessions::settle_reply_hand_over(words.test, asked.connection, true);
             return true;
         },
         deck::stopped_before_note_reason},
        {"the session ends in the undo window",
         hook_goes_after([](Words& words) { words.chat().send("SessionEnd"); }),
         "The session ended before your answer reached it."},
        {"Pelko shuts down in the undo window", pelko_shuts_down<Words>,
         "Pelko closed before it could confirm delivery."},
        {"Pelko is killed in the undo window", pelko_is_killed<Words>,
         "Pelko closed before your reply was sent."},
        {"a second answer comes from another window",
         [hook_reads](Words& words, test::HookRun& asked) {
             const auto card_id = words.test.lock()->store.held->card.id;
             EXPECT_EQ(test::error_of(core_answer(
                           words.test,
                           {.card_id = card_id, .action = "deny", .note = "Use the other branch"})),
                       card_changed_refusal);
             return hook_reads(words, asked);
         },
         std::nullopt},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        test.start();
        auto asked = ask_and_answer();
        const bool told_read = road.go(*this, asked);
        expect_settled_once(carried(asked, told_read), road.reason);
    }
}

// The agent's history holds the same words, refused in an earlier turn: those are not the words of
// this answer, which come back as the agent is killed before it took them.
TEST_P(Words, TheSameWordsRefusedInAnEarlierTurnAreNotTheseOnes) {
    test.start();
    auto asked = ask_and_answer();
    hook_writes_to_followed_agent(asked, [&] {
        history_shows_note();
        history_starts_turn();
    });
    EXPECT_TRUE(test::eventually([&] { return given_back(chat(), note) > 0; }));
    expect_settled_once(false, deck::session_gone_reason);
}

// A refused patch is given the note alone as its whole result; a result that only begins with the
// note's words, such as what a tool gave back, is not it.
TEST_P(Words, AToolsResultThatBeginsWithTheWordsIsNotTheRefusal) {
    if (!is_codex()) GTEST_SKIP() << "a Claude Code transcript is read by another road";
    test.start();
    auto asked = ask_and_answer();
    hook_writes_to_followed_agent(asked, [&] {
        test.home.append(rollout,
                         test::rollout::call_output(
                             "call-1", fmt::format("{}, but on a branch of its own", note)));
    });
    EXPECT_TRUE(test::eventually([&] { return given_back(chat(), note) > 0; }));
    expect_settled_once(false, deck::session_gone_reason);
}

/// A text as Codex quotes it in an error, as its errors print texts.
std::string codex_quoted(std::string_view text) {
    std::string quoted;
    for (const char character : text) {
        switch (character) {
            case '"':
                quoted += R"(\")";
                break;
            case '\\':
                quoted += R"(\\)";
                break;
            case '\n':
                quoted += R"(\n)";
                break;
            case '\t':
                quoted += R"(\t)";
                break;
            default:
                quoted += character;
        }
    }
    return quoted;
}

// A note is looked for in Codex's history by its first 200 characters, cut between characters: one
// of 200 only as the whole message of its refusal, a longer one as the start of one. Quotes,
// backslashes, line breaks and letters beyond ASCII stand in it as Codex quoted them.
TEST_P(Words, ANoteOfAnyLengthIsTakenOnlyWhereItsRefusalGivesItAsAWhole) {
    if (!is_codex()) GTEST_SKIP() << "a Claude Code transcript is read by another road";
    const std::string start = "Say \"no\" to C:\\temp\nthen stop, ";
    const auto padded = [&](size_t chars, std::string_view end) {
        return start + std::string(chars - start.size() - 1, 'x') + std::string(end);
    };
    // Its 200th character takes two bytes, and the cut keeps it whole.
    const auto exactly_200 = padded(200, "!");
    const auto beyond_200 = padded(200, "\u00e9") + " and more";
    const struct {
        std::string note;
        std::string refused;
        bool taken;
    } cases[] = {
        {exactly_200, exactly_200, true},
        {exactly_200, exactly_200 + " and more", false},
        {beyond_200, beyond_200, true},
        {beyond_200, padded(200, "e") + " and more", false},
    };
    for (const auto& [words, refused, taken] : cases) {
        SCOPED_TRACE(refused);
        test.start();
        auto asked = ask_and_answer("deny", words);
        hook_writes_to_followed_agent(asked, [&] {
            const auto output =
                fmt::format(R"(exec_command failed: CreateProcess {{ message: "{}" }})",
                            codex_quoted(fmt::format(R"(Rejected("{}"))", codex_quoted(refused))));
            test.home.append(rollout, test::rollout::call_output("call-1", output));
        });
        // Settled, and so on disk.
        EXPECT_TRUE(test::eventually([&] {
            return taken ? !test.home.read(test.config.state_file()).contains("then stop, xxx")
                         : given_back(chat(), words) > 0;
        }));
        expect_settled_once(taken, taken ? std::nullopt : std::optional(deck::session_gone_reason),
                            words);
    }
}

// Every kind of answer with a note carries the note to the agent, or is refused with the reason and
// changes nothing, so that the words stay where they were typed: none is taken and then dropped.
TEST_P(Words, AnAnswerOfEachKindWithANoteCarriesItOrIsRefused) {
    struct Row {
        std::string_view action;
        std::optional<std::string_view> refusal;
    };
    // Claude Code's hook has no room for a note with an allow that reaches the model before it
    // goes on; Codex's hook of the call's result carries it. Codex's hook allows a call once only,
    // and its card offers no wider allow.
    const auto allow = is_codex() ? std::nullopt : std::optional(allow_note_refusal);
    const auto wider = is_codex() ? std::optional(unfit_answer_refusal) : allow;
    const Row on_request[] = {{"primary", allow},     {"session", wider},
                              {"always", wider},      {"skip", unsent_note_refusal},
                              {"deny", std::nullopt}, {"stop", std::nullopt}};
    const Row on_finished[] = {
        {"done", unsent_note_refusal}, {"skip", unsent_note_refusal}, {"reply", std::nullopt}};
    const auto answer = [&](std::string_view action) {
        Answer noted{.card_id = chat().card().id, .action = std::string(action)};
        noted.note = std::string(note);
        if (action == "skip") noted.return_at = wall_now() + 1h;
        return core_answer(test, noted);
    };
    const auto expect_row = [&](const Row& row, const Card& card) {
        SCOPED_TRACE(row.action);
        const auto answered = answer(row.action);
        if (row.refusal) {
            EXPECT_EQ(test::error_of(answered), *row.refusal);
            EXPECT_THAT(test.lock()->store.deck, ElementsAre(card));
            EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
        } else {
            EXPECT_TRUE(answered);
        }
    };
    test.start();
    for (const auto& row : on_request) {
        if (is_codex()) test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
        auto asked = tool_event("PermissionRequest");
        ASSERT_TRUE(asked.is_held());
        expect_row(row, chat().card());
        if (row.refusal) continue;
        end_undo_window();
        sessions::settle_reply_hand_over(test, asked.connection, true);
        // Claude Code drops the message of a denial that stops it, so the note comes back at once.
        const bool dropped = row.action == "stop" && !is_codex();
        EXPECT_EQ(given_back(chat(), note), int(dropped)) << row.action;
        if (row.action != "deny" && row.action != "stop") {
            // The allow has no room for it: the hook of the call's result carries it.
            EXPECT_FALSE(carried(asked, true));
            auto ran = tool_event("PostToolUse");
            sessions::settle_reply_hand_over(test, ran.connection, true);
            EXPECT_TRUE(carried(ran, true));
            EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
        } else {
            // Given back, it is not in the stop as well, where the user would think it dropped.
            EXPECT_NE(dropped, carried(asked, true)) << row.action;
        }
        for (const Card& card : chat().cards()) {
            const auto body = card.body.value_or("");
            if (body.contains(note)) {
                EXPECT_THAT(body, HasSubstr(deck::stopped_before_note_reason));
            }
        }
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
    }
    for (const auto& row : on_finished) {
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p2"}}));
        auto waiting = chat().end_turn("Shall I push?");
        expect_row(row, chat().card());
        if (row.refusal) continue;
        // The reply is on its way, or on a notice once no process could take it: never dropped.
        end_undo_window();
        const bool on_its_way = !test.lock()->sessions->words.entries().empty();
        EXPECT_NE(given_back(chat(), note) == 1, on_its_way);
    }
}

// Codex's allow has no room for a note, so what the user wrote with it goes with the hook of that
// call's result; a turn, a session, a hook or an agent that ends before that result, or a Pelko
// that is killed, gives it back once, with the reason.
TEST_P(Words, AnAllowedNoteGoesWithTheResultOfItsCallOrComesBackOnce) {
    if (!is_codex()) GTEST_SKIP() << "Claude Code's hook refuses an allow with a note.";
    const auto hook_reads = [](Words& words, test::HookRun& asked) {
        words.end_undo_window();
        sessions::settle_reply_hand_over(words.test, asked.connection, true);
    };
    const auto then = [hook_reads](std::function<void(Words&)> meanwhile) {
        return [hook_reads, meanwhile](Words& words, test::HookRun& asked) {
            hook_reads(words, asked);
            EXPECT_FALSE(carried(asked, true));
            meanwhile(words);
            return false;
        };
    };
    const auto turn_ends = [](std::string_view event) {
        return [event](Words& words) { words.chat().send(event, words.turn_members()); };
    };
    constexpr std::string_view missed = "The turn ended before Codex picked up your message.";
    const Road roads[] = {
        {"the call's result comes",
         [hook_reads](Words& words, test::HookRun& asked) {
             hook_reads(words, asked);
             auto ran = words.tool_event("PostToolUse");
             sessions::settle_reply_hand_over(words.test, ran.connection, true);
             EXPECT_THAT(json::to_text(ran.output()),
                         HasSubstr("The user allowed this from Pelko and said: Not on main"));
             return carried(ran, true);
         },
         std::nullopt},
        {"the call's result reaches a followed agent, which ends once its history shows it",
         [](Words& words, test::HookRun& asked) {
             std::optional<test::HookRun> ran;
             words.hook_writes_to_followed_agent(asked, [&] {
                 ran = words.tool_event("PostToolUse");
                 sessions::settle_reply_hand_over(words.test, ran->connection, true,
                                                  words.followed);
                 EXPECT_TRUE(words.holds_words());
                 words.test.home.append(words.rollout, test::rollout::hook_context(
                                                           sessions::allowed_with_note_text(note)));
             });
             EXPECT_TRUE(test::eventually([&] { return !words.holds_words(); }));
             return carried(*ran, true);
         },
         std::nullopt},
        {"another call's result comes, then the turn ends", then([turn_ends](Words& words) {
             auto other = words.chat().tool_event(
                 "PostToolUse", "Bash", json::Object{{"command", "ls"}}, words.turn_members());
             EXPECT_FALSE(json::to_text(other.output()).contains(note));
             turn_ends("Stop")(words);
         }),
         missed},
        {"the turn is interrupted in Codex", then(turn_ends("Interrupt")), missed},
        {"the session ends", then(turn_ends("SessionEnd")), deck::session_gone_reason},
        {"the allow's hook leaves it unread",
         [](Words& words, test::HookRun& asked) {
             words.end_undo_window();
             sessions::settle_reply_hand_over(words.test, asked.connection, false);
             return false;
         },
         deck::stopped_waiting_reason},
        {"the agent is killed before the result", followed_agent_is_killed,
         deck::session_gone_reason},
        {"Pelko shuts down before the result", then([](Words& words) { words.test.stop(); }),
         deck::closed_reason},
        {"Pelko is killed before the result", then([](Words& words) {
             EXPECT_THAT(words.test.home.read(words.test.config.state_file()), HasSubstr(note));
             words.test.kill();
         }),
         deck::closed_reason},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        test.start();
        auto asked = ask_and_answer("primary");
        expect_settled_once(road.go(*this, asked), road.reason);
    }
}

// The held answer keeps no copy of its note: the record holds it, and the answer that goes out
// carries that same entry on into its hook's answer.
TEST_P(Words, AHeldNoteLivesInTheRecordAndGoesOnAsTheSameEntry) {
    test.start();
    auto asked = ask_and_answer();
    const auto entry_of = [&](sessions::Words::Id id) {
        auto state = test.lock();
        EXPECT_EQ(state->sessions->words.entries().size(), 1);
        const auto* entry = state->sessions->words.find(id);
        return entry ? std::optional(*entry) : std::nullopt;
    };
    const auto held = test.lock()->store.held.value();
    EXPECT_EQ(held.answer.note, std::nullopt);
    ASSERT_TRUE(held.words);
    const auto holding = entry_of(*held.words);
    ASSERT_TRUE(holding);
    EXPECT_EQ(holding->stage, Stage::Held);
    EXPECT_EQ(holding->text, note);
    EXPECT_EQ(holding->chat_id, GetParam().chat_id);

    end_undo_window();
    const auto carrying = entry_of(*held.words);
    ASSERT_TRUE(carrying);
    EXPECT_EQ(carrying->stage, Stage::InHooks);
    EXPECT_THAT(carrying->connections, ElementsAre(asked.connection));

    sessions::settle_reply_hand_over(test, asked.connection, true);
    EXPECT_TRUE(carried(asked, true));
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
}

/// Who answers the card, and who takes the answer back.
struct UndoRoad {
    std::string_view name;
    std::function<void(Words&, const Answer&)> answers;
    std::function<void(Words&, const Answer&)> takes_back;
};

// Taken back, from the surface that gave it or another, the answer leaves its note as the draft of
// the card that returns, saved with it, for every window and phone to show: nothing goes to the
// agent until the user answers again, which takes the words on once. A card that leaves meanwhile,
// or a kill, still leaves them where the user sees them, once.
TEST_P(Words, AnAnswerTakenBackAnywhereLeavesItsNoteAsTheCardsDraft) {
    const auto from_window = [](Words& words, const Answer& answer) {
        test::must(core_answer(words.test, answer));
    };
    const auto from_phone = [](Words& words, const Answer& answer) {
        EXPECT_EQ(core_remote_answer(words.test, answer, std::nullopt),
                  RemoteAnswerStatus::Applied);
    };
    const UndoRoad roads[] = {
        {"the phone answers, the window takes it back", from_phone,
         [](Words& words, const Answer&) { core_undo(words.test); }},
        {"the window answers, the phone takes it back", from_window,
         [](Words& words, const Answer& answer) {
             EXPECT_TRUE(core_remote_undo(words.test, answer.card_id));
         }},
    };
    const auto drafts = [&] {
        const auto cards = chat().cards();
        return std::ranges::count(cards, std::optional(std::string(note)), &Card::draft);
    };
    for (const auto& road : roads) {
        for (const std::string_view then :
             {"the user sends it", "Pelko is killed", "Pelko closes"}) {
            SCOPED_TRACE(fmt::format("{}, then {}", road.name, then));
            test.start();
            if (is_codex()) {
                test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
            }
            chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
            auto asked = tool_event("PermissionRequest");
            const Answer answer{
                .card_id = chat().card().id, .action = "deny", .note = std::string(note)};
            road.answers(*this, answer);
            road.takes_back(*this, answer);
            EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
            EXPECT_EQ(chat().card().draft, note);
            // A request's card is not saved, but its draft is, as words that never left Pelko.
            EXPECT_THAT(test.home.read(test.config.state_file()), HasSubstr(note));

            // An answer with no words, taken back, finds the draft where it was.
            road.answers(*this, {.card_id = answer.card_id, .action = "deny"});
            road.takes_back(*this, answer);
            EXPECT_EQ(chat().card().draft, note);
            end_undo_window();
            EXPECT_TRUE(asked.is_held());
            EXPECT_EQ(given_back(chat(), note), 0);

            if (then == "the user sends it") {
                from_window(
                    *this,
                    {.card_id = answer.card_id, .action = "deny", .note = chat().card().draft});
                end_undo_window();
                sessions::settle_reply_hand_over(test, asked.connection, true);
                EXPECT_TRUE(carried(asked, true));
                EXPECT_EQ(drafts() + given_back(chat(), note), 0);
            } else {
                then == "Pelko closes" ? test.stop() : test.kill();
                EXPECT_EQ(drafts() + given_back(chat(), note), 1);
                test.kill();
                EXPECT_EQ(drafts() + given_back(chat(), note), 1);
            }
            for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
            chat().send("SessionEnd");
        }
    }
}

// A request's card that leaves with a draft gives it back, with the reason that it left, once: a
// kill after finds it on that notice alone, though the state file kept the draft of the card.
TEST_P(Words, ADraftComesBackOnceWhenItsCardLeaves) {
    struct Leaving {
        std::string_view name;
        std::function<void(Words&, test::HookRun&)> leaves;
        std::string_view reason;
    };
    const Leaving ways[] = {
        {"its hook goes",
         [](Words& words, test::HookRun& asked) {
             sessions::release_hook_connection(words.test, asked.connection);
         },
         deck::stopped_waiting_reason},
        {"the turn ends",
         [](Words& words, test::HookRun&) {
             words.chat().send("Stop", words.turn_members({{"prompt_id", "p1"}}));
         },
         deck::withdrawn_reason},
        // The tick that finds it expired takes it from the deck before it is withdrawn.
        {"its hold runs out",
         [](Words& words, test::HookRun&) {
             words.clock.advance(std::max<Duration>(words.test.config.card_ttl, 1h) + 1s);
             core_tick(words.test);
         },
         deck::expired_reason},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        test.start();
        auto asked = ask_and_answer();
        core_undo(test);
        way.leaves(*this, asked);
        for (int kills = 0; kills < 2; ++kills) {
            EXPECT_EQ(given_back(chat(), note), 1) << kills << " kills";
            for (const Card& card : chat().cards()) {
                if (card.body && card.body->contains(note)) {
                    EXPECT_THAT(*card.body, HasSubstr(way.reason));
                }
            }
            test.kill();
        }
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }
}

// A draft sent again is saved with its answer alone: a kill in the undo window gives it back once.
TEST_P(Words, ADraftSentAgainComesBackOnceAfterAKillInTheUndoWindow) {
    test.start();
    auto asked = ask_and_answer();
    core_undo(test);
    const auto card = chat().card();
    ASSERT_EQ(card.draft, note);
    test::must(core_answer(test, {.card_id = card.id, .action = "deny", .note = card.draft}));
    for (int kills = 1; kills <= 2; ++kills) {
        test.kill();
        EXPECT_EQ(given_back(chat(), note), 1) << kills << " kills";
    }
}

// A chat whose notices hold the user's words is not archived, as the archive keeps no card past its
// undo window: it says so, with one notice or two, and leaves them on the deck. Once the user has
// dealt with them, the chat archives.
TEST_P(Words, AChatIsNotArchivedWithTheWordsOfItsNotices) {
    test.start();
    const auto archive = [&] {
        const auto cards = chat().cards();
        std::optional<ArchiveCard> seen;
        if (!cards.empty()) seen = ArchiveCard{cards.front().id, cards.front().created_at};
        return chats::core_set_archived(test, GetParam().chat_id, true, seen, std::nullopt);
    };
    for (int notices = 1; notices <= 2; ++notices) {
        SCOPED_TRACE(fmt::format("{} notices", notices));
        if (is_codex()) test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
        auto asked = tool_event("PermissionRequest");
        const auto cards = chat().cards();
        const auto asking = std::ranges::find(cards, CardKind::Permission, &Card::kind);
        ASSERT_NE(asking, cards.end());
        test::must(core_answer(
            test, {.card_id = asking->id, .action = "deny", .note = std::string(note)}));
        sessions::release_hook_connection(test, asked.connection);
        end_undo_window();
        // The agent finished its turn meanwhile.
        test.lock()->store.sessions.find(GetParam().chat_id)->session.state =
            SessionState::Finished;
        ASSERT_EQ(given_back(chat(), note), notices);
        EXPECT_EQ(test::error_of(archive()), unsent_words_refusal);
        EXPECT_EQ(given_back(chat(), note), notices);
    }
    for (const Card& card : chat().cards()) {
        test::must(core_answer(test, {.card_id = card.id, .action = "done"}));
        end_undo_window();
    }
    EXPECT_TRUE(test::must(archive()).starts_with("archive"));
}

// Words that a road let go with their held card, settling nothing, come back at the next tick
// rather than stay on their way for ever; a kill before then gives them back as never sent.
TEST_P(Words, HeldWordsLetGoWithTheirCardComeBackAtTheNextTick) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "a kill before the tick" : "the next tick");
        test.start();
        auto asked = ask_and_answer();
        {
            auto state = test.lock();
            store_remove_card(state->store, std::string(state->store.held->card.id));
            queue_state_persist(test, state);
        }
        // The state file no longer has the held answer, only its words on their way.
        flush_persist_now(test);
        killed ? test.kill() : core_tick(test);
        EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
        EXPECT_EQ(given_back(chat(), note), 1);
        if (killed) {
            for (const Card& card : chat().cards()) {
                if (card.body && card.body->contains(note)) {
                    EXPECT_THAT(*card.body, HasSubstr(deck::closed_reason));
                }
            }
        }
        test.kill();
        EXPECT_EQ(given_back(chat(), note), 1);
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }
}

/// A way in which the chat's next turn begins, after its note came back.
struct NextTurn {
    std::string_view name;
    std::function<void(Words&)> begins;
    bool claude_only = false;
};

// The notice that gives the note back stays, saved and with its reason, through the chat's next
// turn however that begins, until the user deals with it; the turn replaces the turn cards alone.
TEST_P(Words, AGivenBackNoteOutlivesTheChatsNextTurnByEveryWay) {
    const auto prompt = [](Words& words) {
        words.chat().send("UserPromptSubmit",
                          words.turn_members({{"prompt_id", "p2"}, {"prompt", "Go on"}}));
    };
    const NextTurn ways[] = {
        {"the user types the next prompt in the agent's own terminal", prompt},
        {"the user puts the notice off, and types the next prompt while it can be undone",
         [prompt](Words& words) {
             auto cards = words.chat().cards();
             std::erase_if(
                 cards, [](const Card& card) { return !card.body || !card.body->contains(note); });
             ASSERT_EQ(cards.size(), 1);
             // Until just after the undo window, which the prompt comes in.
             const auto back_at = wall_now() + words.test.config.undo_window + 1s;
             test::must(core_answer(
                 words.test, {.card_id = cards[0].id, .action = "skip", .return_at = back_at}));
             prompt(words);
             words.end_undo_window();
             words.end_undo_window();
         }},
        {"the session is resumed with a prompt",
         [prompt](Words& words) {
             words.chat().send("SessionEnd");
             words.chat().send("SessionStart", {{"source", "resume"}});
             prompt(words);
         }},
        {"a reply goes from the chat's finished card",
         [](Words& words) {
             auto cards = words.chat().cards();
             std::erase_if(cards, [](const Card& card) { return card.title != "Shall I go on?"; });
             ASSERT_EQ(cards.size(), 1);
             test::must(core_answer(words.test,
                                    {.card_id = cards[0].id, .action = "reply", .note = "Yes"}));
             words.end_undo_window();
             words.chat().send("UserPromptSubmit",
                               {{"prompt_id", "p2"}, {"prompt", sessions::reply_instruction}});
         },
         true},
    };
    const auto notices = [&] {
        auto cards = chat().cards();
        std::erase_if(cards,
                      [](const Card& card) { return !card.body || !card.body->contains(note); });
        return cards;
    };
    for (const auto& way : ways) {
        if (way.claude_only && is_codex()) continue;
        SCOPED_TRACE(way.name);
        test.start();
        auto asked = ask_and_answer();
        sessions::release_hook_connection(test, asked.connection);
        end_undo_window();
        ASSERT_EQ(notices().size(), 1);
        const auto notice = notices().front();
        std::optional<test::HookRun> waiting;
        if (is_codex()) {
            chat().send("Stop", turn_members({{"last_assistant_message", "Shall I go on?"}}));
        } else {
            waiting = chat().end_turn("Shall I go on?");
        }
        EXPECT_EQ(chat().cards().size(), 2);

        way.begins(*this);
        // The turn card went, and the notice is the chat's only card, also in the state file.
        EXPECT_EQ(chat().cards().size(), 1);
        {
            auto state = test.lock();
            queue_state_persist(test, state);
        }
        flush_persist_now(test);
        for (int restart = 0; restart < 2; ++restart) {
            ASSERT_THAT(notices(), ElementsAre(Field(&Card::id, notice.id)));
            EXPECT_THAT(notices().front().body,
                        Optional(HasSubstr(std::string(deck::stopped_waiting_reason) +
                                           " What you wrote: “" + std::string(note) + "”")));
            if (restart == 0) test.kill();
        }
        // A notice put off is back by now, to be answered on the deck.
        core_return_skipped(test);
        for (const Card& card : chat().cards()) {
            const bool done_aside = card.secondary && !card.secondary->empty();
            test::must(
                core_answer(test, {.card_id = card.id, .action = done_aside ? "done" : "primary"}));
        }
        end_undo_window();
        EXPECT_TRUE(chat().cards().empty());
        chat().send("SessionEnd");
    }
}

// A finished card put off keeps the draft that an answer taken back left on it: the user's typing
// in the agent's own window while the put-off can still be undone leaves those words where they
// are seen, on the card or on a notice that gives them back.
TEST_P(Words, ADraftOnACardPutOffOutlastsTypingInItsUndoWindow) {
    test.start();
    if (is_codex()) test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
    chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
    std::optional<test::HookRun> waiting;
    if (is_codex()) {
        chat().send("Stop", turn_members({{"last_assistant_message", "Shall I go on?"}}));
    } else {
        waiting = chat().end_turn("Shall I go on?");
    }
    const auto finished = chat().card();
    test::must(
        core_answer(test, {.card_id = finished.id, .action = "reply", .note = std::string(note)}));
    core_undo(test);
    ASSERT_EQ(chat().card().draft, note);
    const auto back_at = wall_now() + test.config.undo_window + 1s;
    test::must(core_answer(test, {.card_id = finished.id, .action = "skip", .return_at = back_at}));
    chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p2"}, {"prompt", "Go on"}}));
    end_undo_window();
    end_undo_window();
    core_return_skipped(test);
    const auto shows_note = [](const Card& card) {
        return card.draft == note || (card.body && card.body->contains(note));
    };
    for (int kills = 0; kills < 2; ++kills) {
        EXPECT_EQ(std::ranges::count_if(chat().cards(), shows_note), 1) << kills << " kills";
        test.kill();
    }
}

// A kept notice is dealt with by a reply of its own as by Done: the chat's next turn left it, and
// the reply sent from it takes its place, so that nothing of it is left.
TEST_P(Words, AKeptNoticeGoesWithTheReplySentFromIt) {
    if (is_codex()) GTEST_SKIP() << "a Codex chat takes the reply by another road";
    auto waiting = keep_notice_through_typed_turn();
    auto cards = chat().cards();
    ASSERT_EQ(cards.size(), 2);
    const Card notice = cards[0];
    ASSERT_THAT(notice.body, Optional(HasSubstr(std::string(note))));
    ASSERT_EQ(notice.primary.label, "Reply");

    test::must(
        core_answer(test, {.card_id = notice.id, .action = "primary", .note = "Keep it off main"}));
    end_undo_window();
    ASSERT_TRUE(test::eventually([&] { return !waiting.is_held(); }));
    EXPECT_FALSE(waiting.got_plain_reply());
    cards = chat().cards();
    EXPECT_TRUE(
        std::ranges::none_of(cards, [&](const Card& card) { return card.id == notice.id; }));
    EXPECT_TRUE(std::ranges::none_of(
        cards, [](const Card& card) { return card.body && card.body->contains(note); }));
    chat().send("SessionEnd");
}

// A reply on a kept notice sends the reply held on the finished card before it, which wakes the
// agent. That wake-up comes back as a prompt, which nobody typed: the notice's reply is not given
// back as overtaken, and goes to the agent with the first.
TEST_P(Words, AReplyOnANoticeOutlivesTheWakeUpOfTheReplyBeforeIt) {
    if (is_codex()) GTEST_SKIP() << "a Codex chat takes the reply by another road";
    constexpr std::string_view first = "Push it";
    constexpr std::string_view second = "Keep it off main";
    auto waiting = keep_notice_through_typed_turn();
    const auto cards = chat().cards();
    ASSERT_EQ(cards.size(), 2);
    const Card& notice = cards[0];
    ASSERT_THAT(notice.body, Optional(HasSubstr(std::string(note))));

    test::must(
        core_answer(test, {.card_id = cards[1].id, .action = "reply", .note = std::string(first)}));
    test::must(core_answer(
        test, {.card_id = notice.id, .action = "primary", .note = std::string(second)}));
    ASSERT_TRUE(test::eventually([&] { return !waiting.is_held(); }));
    EXPECT_EQ(waiting.reply()->exit_code, 2);
    chat().send("UserPromptSubmit", {{"prompt_id", "p3"}, {"prompt", sessions::reply_instruction}});
    EXPECT_EQ(given_back(chat(), second), 0);
    end_undo_window();

    const json::Object question{{"question", "What is your reply?"}};
    auto reads = chat().tool_event("PreToolUse", "AskUserQuestion",
                                   json::Object{{"questions", json::Array{question}}});
    sessions::settle_reply_hand_over(test, reads.connection, true);
    const auto printed = json::to_text(reads.output());
    EXPECT_THAT(printed, HasSubstr(first));
    EXPECT_THAT(printed, HasSubstr(second));
    EXPECT_EQ(given_back(chat(), first) + given_back(chat(), second), 0);
    chat().send("SessionEnd");
}

// A notice whose chat can take no reply now offers Done alone: a note on it would go nowhere, and
// is refused with the chat left as it was.
TEST_P(Words, ANoticeThatOffersOnlyDoneRefusesANote) {
    if (is_codex()) GTEST_SKIP() << "a Codex chat at work still takes a reply on its notice";
    test.start();
    auto asked = ask_and_answer();
    sessions::release_hook_connection(test, asked.connection);
    end_undo_window();
    chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p2"}, {"prompt", "Go on"}}));
    const auto cards = chat().cards();
    ASSERT_EQ(cards.size(), 1);
    const Card notice = cards[0];
    ASSERT_THAT(notice.body, Optional(HasSubstr(std::string(note))));
    ASSERT_EQ(notice.primary.label, "Done");
    const auto state = chat().state();

    for (const auto* action : {"primary", "reply", "done"}) {
        EXPECT_EQ(test::error_of(core_answer(
                      test, {.card_id = notice.id, .action = action, .note = "Keep it off main"})),
                  unsent_note_refusal)
            << action;
    }
    EXPECT_THAT(chat().cards(), ElementsAre(notice));
    EXPECT_EQ(chat().state(), state);
    EXPECT_FALSE(test.lock()->store.held);
    chat().send("SessionEnd");
}

struct MessageRoad {
    std::string_view name;
    /// Whether the message goes in at a request that the agent waits on, or at its next step.
    bool refuses_request = false;
    /// Takes the message its way; gives what the hook printed that told it read its reply.
    std::function<std::optional<std::string>(Words&, test::HookRun& asked)> go;
    /// The reason on the notice that gives the message back, where the road names one.
    std::string_view reason = {};
    /// The agent's process was killed before the message was given.
    bool agent_ended_first = false;
};

// A message that the user writes while the agent works goes in as the refusal of a tool call.
TEST_P(Words, AMessageEndsDeliveredOrGivenBackByEveryRoad) {
    constexpr std::string_view message = "Run the linter first";
    const auto unread = [](Words& words, test::HookRun& hook) -> std::optional<std::string> {
        sessions::settle_reply_hand_over(words.test, hook.connection, false);
        return std::nullopt;
    };
    const auto gone = [](Words& words, test::HookRun& hook) -> std::optional<std::string> {
        sessions::release_hook_connection(words.test, hook.connection);
        return std::nullopt;
    };
    // The hook went, or could not hand the message on, because its agent had been killed.
    const auto unread_by_ended = [](Words& words,
                                    test::HookRun& hook) -> std::optional<std::string> {
        sessions::settle_reply_hand_over(words.test, hook.connection, false, std::nullopt,
                                         sessions::HookEnd::AgentEnded);
        return std::nullopt;
    };
    const auto gone_with_agent = [](Words& words,
                                    test::HookRun& hook) -> std::optional<std::string> {
        sessions::release_hook_connection(words.test, hook.connection,
                                          sessions::HookEnd::AgentEnded);
        return std::nullopt;
    };
    const auto closes = [](Words& words, test::HookRun&) -> std::optional<std::string> {
        words.test.stop();
        return std::nullopt;
    };
    const auto killed = [](Words& words, test::HookRun&) -> std::optional<std::string> {
        words.test.kill();
        return std::nullopt;
    };
    // A hook's answer may have reached the agent; what waited for its next step never left.
    constexpr std::string_view unconfirmed = "Pelko closed before it could confirm delivery.";
    // Claude Code's hook asks for the call to be put to the user, whose answer then refuses it;
    // that of Codex refuses it at once.
    const auto at_next_step = [](const auto& then) {
        return [then](Words& words, test::HookRun&) {
            auto next = words.tool_event("PreToolUse");
            if (words.is_codex()) return then(words, next);
            auto asked = words.tool_event("PermissionRequest");
            return then(words, asked);
        };
    };
    const auto read = [](Words& words, test::HookRun& hook) -> std::optional<std::string> {
        sessions::settle_reply_hand_over(words.test, hook.connection, true);
        return json::to_text(hook.output());
    };
    const MessageRoad roads[] = {
        {"the held hook reads it", true, read},
        {"the held hook cannot hand it on", true, unread, sessions::moved_on_reason},
        {"the held hook goes", true, gone, sessions::moved_on_reason},
        {"the agent is killed, and the held hook cannot hand it on", true, unread_by_ended,
         deck::session_gone_reason},
        {"the held hook goes with its killed agent", true, gone_with_agent,
         deck::session_gone_reason},
        {"the agent was killed before it was given, and the held hook cannot hand it on", true,
         unread_by_ended, deck::session_gone_reason, true},
        {"the agent was killed before it was given, and its held hook goes", true, gone_with_agent,
         deck::session_gone_reason, true},
        {"Pelko shuts down before the held hook tells", true, closes, unconfirmed},
        {"Pelko is killed before the held hook tells", true, killed, unconfirmed},
        {"the next step's hook reads it", false, at_next_step(read)},
        {"the next step's hook cannot hand it on", false, at_next_step(unread)},
        {"Pelko shuts down before the next step", false, closes, deck::closed_reason},
        {"Pelko is killed before the next step", false, killed, deck::closed_reason},
        {"the user stops the turn before the next step", false,
         [](Words& words, test::HookRun&) -> std::optional<std::string> {
             test::must(core_stop_session(words.test, GetParam().chat_id));
             return std::nullopt;
         }},
        {"the session ends before the next step", false,
         [](Words& words, test::HookRun&) -> std::optional<std::string> {
             words.chat().send("SessionEnd");
             return std::nullopt;
         }},
        {"the followed agent ends before the next step", false,
         [](Words& words, test::HookRun&) -> std::optional<std::string> {
             words.agent_ends();
             const auto notice = [&] {
                 const auto cards = words.chat().cards();
                 return cards.empty() ? std::string() : cards.front().body.value_or("");
             };
             EXPECT_TRUE(test::eventually([&] { return !notice().empty(); }));
             EXPECT_THAT(notice(), HasSubstr("The session ended before it picked up your reply."));
             EXPECT_NE(words.chat().state(), SessionState::Working);
             return std::nullopt;
         }},
        {"the agent was killed before it was given for the next step", false,
         [](Words& words, test::HookRun&) -> std::optional<std::string> {
             // The follower of the ended agent gives it back as soon as it looks.
             EXPECT_TRUE(test::eventually([&] { return given_back(words.chat(), message) > 0; }));
             return std::nullopt;
         },
         deck::session_gone_reason, true},
        {"a second message follows it to the next step's hook", false,
         [next = at_next_step(read)](Words& words, test::HookRun& asked) {
             test::must(core_send_message(words.test, GetParam().chat_id, "Then the docs",
                                          SendMode::NextStep));
             return next(words, asked);
         }},
    };
    for (const auto& road : roads) {
        // Codex picks a chat whose agent ended up again in a run of its own.
        if (road.agent_ended_first && !road.refuses_request && is_codex()) continue;
        SCOPED_TRACE(road.name);
        test.start();
        if (is_codex()) test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
        auto asked = tool_event(road.refuses_request ? "PermissionRequest" : "PreToolUse");
        if (road.agent_ended_first) agent_ends();
        test::must(core_send_message(test, GetParam().chat_id, message, SendMode::NextStep));
        if (road.refuses_request) {
            EXPECT_FALSE(asked.is_held());
        } else if (!road.agent_ended_first) {
            const auto waiting = test.lock()->sessions->words.of_chat(
                GetParam().chat_id, sessions::Words::Stage::NextStep);
            EXPECT_EQ(waiting.size(), 1);
        }

        const auto printed = road.go(*this, asked);
        const bool delivered = printed && printed->contains(message);
        EXPECT_EQ(delivered + given_back(chat(), message), 1);
        for (const Card& card : chat().cards()) {
            const auto said = card.title + ' ' + card.body.value_or("");
            if (said.contains(message)) {
                EXPECT_THAT(said, HasSubstr(road.reason));
            }
        }
        test.kill();
        EXPECT_EQ(delivered + given_back(chat(), message), 1);
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }
}

INSTANTIATE_TEST_SUITE_P(BothHookProtocols, Words, testing::ValuesIn(protocols),
                         [](const auto& info) { return std::string(info.param.agent); });

/// A question call of Claude Code that puts its questions to the user one card at a time. What the
/// user wrote on the earlier ones waits in the request for the last answer.
class QuestionWords : public testing::Test {
public:
    static constexpr std::string_view later_note = "Keep the old name";

    test::HookedChat chat() { return {test.core(), test.home.path()}; }

    /// Asks two questions and answers the first with the note, until the second card shows.
    test::HookRun ask_and_answer_first() {
        const auto input = test::must(
            json::parse(R"({"questions":[{"question":"Which?","options":[{"label":"A"}]},)"
                        R"({"question":"Why?","options":[{"label":"B"}]}]})"));
        chat().send("UserPromptSubmit", {{"prompt_id", "p1"}});
        auto asked =
            chat().tool_event("PermissionRequest", "AskUserQuestion", input, {{"prompt_id", "p1"}});
        EXPECT_TRUE(asked.is_held());
        answer({.action = "primary", .option_ids = {{"o1"}}, .note = std::string(note)});
        end_undo_window();
        EXPECT_EQ(chat().card().body, "Question 2 of 2.");
        return asked;
    }
    void answer(Answer answer) {
        answer.card_id = chat().card().id;
        test::must(core_answer(test, std::move(answer)));
    }
    void end_undo_window() {
        clock.advance(test.config.undo_window);
        core_tick(test);
    }

    test::TestClock clock;
    test::TestCore test;
};

TEST_F(QuestionWords, NotesOnEarlierQuestionsEndDeliveredOrGivenBackByEveryRoad) {
    const auto answer_last = [](QuestionWords& words) {
        words.answer({.action = "primary", .option_ids = {{"o1"}}});
        words.end_undo_window();
    };
    const auto hook_goes_after = [](std::function<void(QuestionWords&)> meanwhile) {
        return [meanwhile](QuestionWords& words, test::HookRun& asked) {
            meanwhile(words);
            sessions::release_hook_connection(words.test, asked.connection);
            return false;
        };
    };
    const auto question_event = [](std::string_view event) {
        return [event](QuestionWords& words) {
            const auto call = words.test.lock()->sessions->open_requests.begin()->second.request;
            words.chat().tool_event(event, "AskUserQuestion", call.input, {{"prompt_id", "p1"}});
        };
    };
    struct QuestionRoad {
        std::string_view name;
        /// True when the hook's connection told that it read its answer.
        std::function<bool(QuestionWords&, test::HookRun&)> go;
        std::optional<std::string_view> reason;
        /// After a restart only the words are left.
        bool shows_card = true;
        /// The note of the last answer, which comes back on the same notice.
        std::string_view with = {};
    };
    const QuestionRoad roads[] = {
        {"the last answer is read",
         [answer_last](QuestionWords& words, test::HookRun& asked) {
             answer_last(words);
             sessions::settle_reply_hand_over(words.test, asked.connection, true);
             return true;
         },
         std::nullopt},
        {"the last answer is left unread",
         [answer_last](QuestionWords& words, test::HookRun& asked) {
             answer_last(words);
             sessions::settle_reply_hand_over(words.test, asked.connection, false);
             return false;
         },
         "It stopped waiting before your answer reached it."},
        {"the hook goes", hook_goes_after([](QuestionWords&) {}),
         "It stopped waiting before your answer reached it."},
        {"the hook goes while the last answer is held", hook_goes_after([](QuestionWords& words) {
             words.answer(
                 {.action = "primary", .option_ids = {{"o1"}}, .note = std::string(later_note)});
         }),
         "It stopped waiting before your answer reached it.", true, later_note},
        {"the last question is declined",
         [](QuestionWords& words, test::HookRun& asked) {
             words.answer({.action = "deny"});
             words.end_undo_window();
             sessions::settle_reply_hand_over(words.test, asked.connection, true);
             return true;
         },
         "You declined a later question, so your earlier answers were not sent."},
        {"the later question's card expires",
         [](QuestionWords& words, test::HookRun& asked) {
             words.clock.advance(words.test.config.card_ttl);
             core_tick(words.test);
             // The agent asks all of the call's questions in its own window.
             EXPECT_TRUE(asked.got_plain_reply());
             sessions::settle_reply_hand_over(words.test, asked.connection, true);
             return true;
         },
         "A later question expired, so it asked in its own window and your earlier answers were "
         "not sent."},
        {"the call is answered in the agent's own window",
         hook_goes_after(question_event("PostToolUse")),
         "It was answered in its own window before your answer reached it."},
        {"the turn ends", hook_goes_after([](QuestionWords& words) {
             words.chat().send("Stop", {{"prompt_id", "p1"}});
         }),
         "It took the question back before your answer reached it."},
        {"the user sends a message instead",
         [](QuestionWords& words, test::HookRun& asked) {
             test::must(
                 core_send_message(words.test, "chat", "Do it another way", SendMode::NextStep));
             sessions::settle_reply_hand_over(words.test, asked.connection, true);
             return true;
         },
         "You sent a message in its place, so this answer was not sent."},
        {"the user stops the turn",
         [](QuestionWords& words, test::HookRun& asked) {
             test::must(core_stop_session(words.test, "chat"));
             sessions::settle_reply_hand_over(words.test, asked.connection, true);
             return true;
         },
         "Stopped before your note was sent."},
        {"Pelko shuts down", pelko_shuts_down<QuestionWords>,
         "Pelko closed before your reply was sent."},
        {"Pelko is killed", pelko_is_killed<QuestionWords>, deck::closed_reason, false},
    };
    // The notes of all the questions come back together, the earliest first.
    const auto notices = [this] {
        return std::ranges::count_if(chat().cards(), [](const Card& card) {
            return card.body && card.body->contains("What you wrote: “" + std::string(note));
        });
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        test.start();
        auto asked = ask_and_answer_first();
        const auto question = chat().card();
        ASSERT_TRUE(question.project);
        const bool told_read = road.go(*this, asked);
        const bool delivered =
            told_read && !asked.is_held() && json::to_text(asked.output()).contains(note);
        EXPECT_EQ(delivered + notices(), 1);
        EXPECT_EQ(delivered, !road.reason);
        for (const Card& card : chat().cards()) {
            const auto said = card.title + ' ' + card.body.value_or("");
            if (!road.reason || !said.contains(note)) continue;
            EXPECT_THAT(said, HasSubstr(*road.reason));
            EXPECT_THAT(said, HasSubstr(road.with));
            if (road.shows_card) {
                EXPECT_EQ(card.project, question.project);
            }
        }

        test.kill();
        EXPECT_EQ(delivered + notices(), 1);
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }
}

// Claude Code keeps Pelko's answers to the questions of a call, each with the note written on it.
// An agent killed after it took them, before any hook of its own told so, has them in its
// transcript, and the notes of both questions, which are the user's words together, are delivered.
TEST_F(QuestionWords, NotesOnEveryQuestionThatTheTranscriptKeepsAreDelivered) {
    test.start();
    auto asked = ask_and_answer_first();
    answer({.action = "primary", .option_ids = {{"o1"}}, .note = std::string(later_note)});
    auto [agent, process] = Words::stand_in_agent();
    end_undo_window();
    sessions::settle_reply_hand_over(test, asked.connection, true,
                                     sessions::AgentProcess{process.pid()});
    sessions::follow_answered_agent(test, "chat", std::move(process));
    ASSERT_TRUE(test.lock()->sessions->words.holds_for("chat", Stage::Written));
    const auto answers = json::to_text(
        json::Object{{"answers", json::Object{{"Which?", fmt::format("A. {}", note)},
                                              {"Why?", fmt::format("B. {}", later_note)}}}});
    test::ClaudeTranscript transcript;
    transcript.result("call-1", "The user answered.", answers);
    const auto file = test.home.write("transcript.jsonl", transcript.take());
    test.lock()->store.sessions.find("chat")->transcript = file.native();
    agent.send_signal(SIGKILL);
    agent.wait();
    EXPECT_TRUE(test::eventually(
        [&] { return !test.lock()->sessions->words.holds_for("chat", Stage::Written); }));
    EXPECT_EQ(given_back(chat(), note), 0);
    EXPECT_THAT(chat().cards(), testing::IsEmpty());
    chat().send("SessionEnd");
}

/// A reply to a card of a Claude Code chat that Pelko does not run, sent in the background as such
/// replies are. Its hooks take it to the agent: the Stop hook that waits wakes the agent to ask for
/// it, or a request that the agent holds is refused with it.
class CardReplyByHooks : public testing::Test {
public:
    static constexpr std::string_view reply = "Push it to the release branch";

    /// Only what must be on disk at once is written, so that a kill finds what those writes left.
    CardReplyByHooks() { test.config.persist_debounce = 1h; }

    test::HookedChat chat() { return {test.core(), test.home.path()}; }

    /// Ends a turn, whose Stop hook then waits, and gives the card that the reply answers.
    Card end_turn(test::HookRun& waiting) {
        chat().send("UserPromptSubmit", {{"prompt_id", "p1"}});
        waiting = chat().end_turn("Shall I push?");
        auto answered = chat().card();
        answered.session_title = "Release the app";
        return answered;
    }

    /// Sets the reply off and waits until it has gone its way.
    void send_reply(const Card& answered, std::string_view text = reply) {
        {
            auto state = test.lock();
            send_card_reply(test, state, answered, std::string(text), wall_now());
        }
        ASSERT_TRUE(replies_have_gone());
    }

    /// Every reply that was set off has gone its way.
    bool replies_have_gone() {
        return test::eventually([&] {
            const auto state = test.lock();
            return state->replies->card_replies.empty() && state->store.replies_in_flight.empty();
        });
    }

    /// The notices that give the reply back, or `text`.
    std::vector<Card> given_back(std::string_view text = reply) {
        auto notices = chat().cards();
        std::erase_if(notices, [text](const Card& card) {
            return !card.body || !card.body->contains(deck::written_text_lead) ||
                   !card.body->contains(text);
        });
        return notices;
    }

    /// Takes the chat's cards away, as the user who dismisses them does, and has that saved: a
    /// notice that gives words back stays through the chat's later turns, and a kill, until then.
    void dismiss_cards() {
        const auto cards = chat().cards();
        for (const Card& card : cards) deck::remove_card(test.lock(), card.id);
        test.stop();
    }

    /// Ends a turn, whose agent a reply wakes, and which asks for that reply and takes it. Gives
    /// the card that the reply answered.
    Card take_first_reply() {
        test.start();
        test::HookRun waiting{0, sessions::HookReply{}};
        const auto answered = end_turn(waiting);
        send_reply(answered);
        EXPECT_EQ(waiting.reply()->exit_code, 2);
        sessions::settle_reply_hand_over(test, waiting.connection, true);
        auto question = ask_for_reply();
        sessions::settle_reply_hand_over(test, question.connection, true);
        EXPECT_THAT(json::to_text(question.output()), HasSubstr(reply));
        return answered;
    }

    /// A process stands in for the chat's agent, found above its last hook, and is then killed.
    void agent_is_killed() {
        auto [agent, process] = Words::stand_in_agent();
        keep_agent_of_hook(test, "claude", chat().id, [&] { return std::move(process); });
        agent.send_signal(SIGKILL);
        agent.wait();
    }

    /// What the agent's question for the reply prints.
    test::HookRun ask_for_reply() {
        const json::Object question{{"question", "What is your reply?"}};
        return chat().tool_event("PreToolUse", "AskUserQuestion",
                                 json::Object{{"questions", json::Array{question}}});
    }

    test::TestCore test;
};

// A kill may come at any moment that the core is free while the reply goes its way: a save at each
// such moment has the reply once, to come back once after a restart, from when it sets off until
// the hooks' answer that carries it is read.
TEST_F(CardReplyByHooks, IsSavedOnceWhileItGoesItsWay) {
    for (const bool refuses_request : {false, true}) {
        SCOPED_TRACE(refuses_request ? "refusing a request" : "waking the agent");
        test::HookRun waiting{0, sessions::HookReply{}};
        const auto answered = end_turn(waiting);
        std::optional<test::HookRun> held;
        if (refuses_request) held.emplace(chat().request("Bash", run_tests));

        std::atomic<bool> sent = false;
        std::size_t most = 0;
        const auto save = [&, &core = test.core(), chat_id = chat().id] {
            const auto saved = store_to_persisted(core.lock(), wall_now());
            const auto* texts = lookup(saved.pending_desktop_replies, chat_id);
            most = std::max(most, texts ? texts->size() : 0);
        };
        std::thread saves([&] {
            while (!sent) save();
        });
        send_reply(answered);
        sent = true;
        saves.join();
        // The hooks hold it now, whether or not a busy machine let the saves run on its way there.
        save();
        EXPECT_EQ(most, 1);
        EXPECT_THAT(test.saved_replies(), ElementsAre(Pair(chat().id, ElementsAre(reply))));

        test.kill();
        EXPECT_EQ(given_back().size(), 1);
        dismiss_cards();
        EXPECT_EQ(given_back().size(), 0) << "after dismiss";
        test.kill();
        EXPECT_EQ(given_back().size(), 0) << "after dismiss and kill";
        chat().send("SessionEnd");
        test.kill();
    }
}

// The shut-down gives back a reply that is still on its way to the hooks, which then send nothing:
// the agent is not woken for words that are on a notice.
TEST_F(CardReplyByHooks, ThatTheShutDownGaveBackIsNotSent) {
    test.start();
    test::HookRun waiting{0, sessions::HookReply{}};
    const auto answered = end_turn(waiting);
    {
        // The reply waits, as it does while the chat's process starts.
        auto state = test.lock();
        state->owned.starting.insert(chat().id);
        send_card_reply(test, state, answered, std::string(reply), wall_now());
    }
    test.stop();
    EXPECT_TRUE(waiting.is_held() || waiting.reply()->exit_code != 2);
    const auto notices = given_back();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_THAT(notices[0].body, Optional(HasSubstr(deck::closed_reason)));
    EXPECT_EQ(notices[0].session_title, answered.session_title);
    test.kill();
    EXPECT_EQ(given_back().size(), 1);
}

// Words that waited for the agent before the reply go with it, as one entry that keeps the card:
// delivered together, or given back together on one notice.
TEST_F(CardReplyByHooks, TakesTheWordsThatWaitedBeforeIt) {
    constexpr std::string_view earlier = "Run the linter first";
    const auto joined = std::string(earlier) + "\n\n" + std::string(reply);
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "read" : "given back");
        test::HookRun waiting{0, sessions::HookReply{}};
        const auto answered = end_turn(waiting);
        {
            auto state = test.lock();
            auto& hook = sessions::hook_state(state, chat().id);
            hook.pending = sessions::PendingNote{
                .words = sessions::wait_for_next_step(state, chat().id, std::string(earlier))};
        }
        send_reply(answered);
        EXPECT_EQ(waiting.reply()->exit_code, 2);
        EXPECT_THAT(test.lock()->sessions->words.entries(),
                    ElementsAre(Pair(_, AllOf(Field(&Entry::text, joined),
                                              Field(&Entry::answered, Optional(_))))));
        EXPECT_THAT(test.saved_replies(), ElementsAre(Pair(chat().id, ElementsAre(joined))));

        if (read) {
            auto asked = ask_for_reply();
            sessions::settle_reply_hand_over(test, asked.connection, true);
            EXPECT_THAT(json::to_text(asked.output()), HasSubstr("Run the linter first\\n\\nPush"));
            EXPECT_THAT(given_back(), testing::IsEmpty());
        } else {
            sessions::release_hook_connection(test, waiting.connection);
            const auto notices = given_back();
            ASSERT_EQ(notices.size(), 1);
            EXPECT_THAT(notices[0].body, Optional(HasSubstr(joined)));
            EXPECT_EQ(notices[0].session_title, answered.session_title);
        }
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
        test.kill();
    }
}

// A reply that comes once an earlier one has woken the agent, before the agent asked for it, joins
// that one, though no Stop hook waits any more: the agent's question carries both, or one notice
// gives both back.
TEST_F(CardReplyByHooks, ASecondReplyJoinsTheFirstWhileTheAgentIsYetToAskForIt) {
    constexpr std::string_view second = "Tag it as well";
    const auto joined = std::string(reply) + "\n\n" + std::string(second);
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "the agent asks" : "the wake-up goes unread");
        test.start();
        test::HookRun waiting{0, sessions::HookReply{}};
        const auto answered = end_turn(waiting);
        send_reply(answered);
        ASSERT_EQ(waiting.reply()->exit_code, 2);
        send_reply(answered, second);
        EXPECT_THAT(test.lock()->sessions->words.entries(),
                    ElementsAre(Pair(_, Field(&Entry::text, joined))));

        if (asked) {
            auto question = ask_for_reply();
            sessions::settle_reply_hand_over(test, question.connection, true);
            EXPECT_THAT(json::to_text(question.output()),
                        HasSubstr("Push it to the release branch\\n\\nTag it as well"));
            EXPECT_THAT(given_back(), testing::IsEmpty());
        } else {
            sessions::settle_reply_hand_over(test, waiting.connection, false, std::nullopt,
                                             sessions::HookEnd::AgentEnded);
            const auto notices = given_back();
            ASSERT_EQ(notices.size(), 1);
            EXPECT_THAT(notices[0].body, Optional(HasSubstr(deck::session_gone_reason)));
            EXPECT_THAT(notices[0].body, Optional(HasSubstr(joined)));
        }
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        dismiss_cards();
        chat().send("SessionEnd");
        test.kill();
    }
}

struct LaterReplyRoad {
    std::string_view name;
    /// What the agent does once it has taken the first reply; gives what a hook printed that told
    /// it read its answer.
    std::function<std::optional<std::string>(CardReplyByHooks&)> go;
    /// The reason on the notice, for a reply that comes back.
    std::optional<std::string_view> reason;
};

// A reply that comes once the agent has asked for an earlier one and taken it, while it goes on
// with that one, finds no Stop hook waiting and no reply to join: it waits for the next hook of
// the turn that the earlier reply began, and comes back only where that turn does not take it.
TEST_F(CardReplyByHooks, ALaterReplyGoesWithTheTurnThatTheFirstOneBegan) {
    constexpr std::string_view later = "Tag it as well";
    const auto reads = [](CardReplyByHooks& road, test::HookRun hook) {
        sessions::settle_reply_hand_over(road.test, hook.connection, true);
        return std::optional(json::to_text(hook.output()));
    };
    const LaterReplyRoad roads[] = {
        {"its next call's permission request carries it",
         [&](CardReplyByHooks& road) {
             auto before = road.chat().tool_event("PreToolUse", "Bash", run_tests);
             EXPECT_THAT(json::to_text(before.output()), HasSubstr("\"ask\""));
             return reads(road, road.chat().request("Bash", run_tests));
         }},
        {"the call goes through, and the next one is refused with it",
         [&](CardReplyByHooks& road) {
             road.chat().tool_event("PreToolUse", "Bash", run_tests);
             road.chat().tool_event("PostToolUse", "Bash", run_tests);
             return reads(road, road.chat().tool_event("PreToolUse", "Read", json::Object()));
         }},
        {"its turn ends, and the agent is woken to ask for it",
         [&](CardReplyByHooks& road) {
             auto waiting = road.chat().end_turn("Pushed.");
             EXPECT_EQ(waiting.reply()->exit_code, 2);
             sessions::settle_reply_hand_over(road.test, waiting.connection, true);
             return reads(road, road.ask_for_reply());
         }},
        {"its session ends first",
         [](CardReplyByHooks& road) -> std::optional<std::string> {
             road.chat().send("SessionEnd");
             return std::nullopt;
         },
         deck::session_gone_reason},
        {"the user types in its terminal first",
         [](CardReplyByHooks& road) -> std::optional<std::string> {
             road.chat().send("UserPromptSubmit", {{"prompt_id", "p2"}});
             return std::nullopt;
         },
         deck::typed_first_reason},
        {"its agent is killed before its next step",
         [](CardReplyByHooks& road) -> std::optional<std::string> {
             road.agent_is_killed();
             EXPECT_TRUE(test::eventually([&] { return !road.given_back(later).empty(); }));
             return std::nullopt;
         },
         deck::session_gone_reason},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const auto answered = take_first_reply();
        send_reply(answered, later);
        EXPECT_THAT(given_back(later), testing::IsEmpty());
        EXPECT_THAT(test.lock()->sessions->words.entries(),
                    ElementsAre(Pair(_, AllOf(Field(&Entry::text, later),
                                              Field(&Entry::stage, Stage::NextStep)))));

        const auto printed = road.go(*this);
        const bool delivered = printed && printed->contains(later);
        const auto notices = given_back(later);
        EXPECT_EQ(delivered + notices.size(), 1);
        EXPECT_EQ(delivered, !road.reason);
        if (road.reason && notices.size() == 1) {
            EXPECT_THAT(notices[0].body, Optional(HasSubstr(*road.reason)));
            EXPECT_EQ(notices[0].session_title, answered.session_title);
        }
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        dismiss_cards();
        chat().send("SessionEnd");
        test.kill();
    }
}

// A later reply to a turn whose agent was seen to end meanwhile comes back at once, saying so.
TEST_F(CardReplyByHooks, ALaterReplyToATurnWhoseAgentEndedSaysSo) {
    constexpr std::string_view later = "Tag it as well";
    const auto answered = take_first_reply();
    agent_is_killed();
    send_reply(answered, later);
    const auto notices = given_back(later);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_THAT(notices[0].body, Optional(HasSubstr(deck::session_gone_reason)));
    EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
}

// A later reply to a turn that the user stopped, whether after its agent took the first reply or
// before it asked for it, goes with the stop that waits for the agent's next tool call.
TEST_F(CardReplyByHooks, ALaterReplyGoesWithAStopThatWaits) {
    constexpr std::string_view later = "Tag it as well";
    for (const bool took_first : {true, false}) {
        SCOPED_TRACE(took_first ? "after the agent took the first" : "before it asked for it");
        Card answered;
        if (took_first) {
            answered = take_first_reply();
        } else {
            test.start();
            test::HookRun waiting{0, sessions::HookReply{}};
            answered = end_turn(waiting);
            send_reply(answered);
            ASSERT_EQ(waiting.reply()->exit_code, 2);
        }
        test::must(core_stop_session(test, chat().id));
        // Claude Code goes on with its wake-up as a prompt of its own.
        if (!took_first) {
            chat().send("UserPromptSubmit", {{"prompt_id", "p2"},
                                             {"prompt", std::string(sessions::reply_instruction)}});
        }
        send_reply(answered, later);
        EXPECT_THAT(given_back(later), testing::IsEmpty());

        EXPECT_THAT(json::to_text(chat().tool_event("PreToolUse", "Bash", run_tests).output()),
                    HasSubstr("\"ask\""));
        auto refused = chat().request("Bash", run_tests);
        sessions::settle_reply_hand_over(test, refused.connection, true);
        const auto message = refused.output()["hookSpecificOutput"]["decision"]["message"];
        EXPECT_THAT(message.string_or(), HasSubstr("The user stopped this action from Pelko"));
        EXPECT_THAT(message.string_or(), HasSubstr(later));
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        dismiss_cards();
        chat().send("SessionEnd");
        test.kill();
    }
}

/// The same, where the user answers on cards as on any surface, through the undo window.
class CardReplyByHooksAnswered : public CardReplyByHooks {
public:
    void end_undo_window() {
        clock.advance(test.config.undo_window);
        core_tick(test);
    }

    test::TestClock clock;
};

// A notice that gives words back, while a reply has woken the chat's agent, offers Reply as the
// turn card does: the hooks of the turn carry that reply, whether the agent is yet to ask for the
// first one, which it joins, or took it and goes on, to meet it at its next tool call.
TEST_F(CardReplyByHooksAnswered, ANoticeOffersAReplyThatGoesWithTheWokenTurn) {
    constexpr std::string_view kept = "Run the linter first";
    constexpr std::string_view later = "Tag it as well";
    for (const bool took_first : {false, true}) {
        SCOPED_TRACE(took_first ? "after the agent took the first" : "before it asked for it");
        test.start();
        test::HookRun waiting{0, sessions::HookReply{}};
        const auto answered = end_turn(waiting);
        deck::post_undelivered_reply(test.lock(), chat().id, deck::stopped_before_note_reason, kept,
                                     wall_now());
        send_reply(answered);
        ASSERT_EQ(waiting.reply()->exit_code, 2);
        sessions::settle_reply_hand_over(test, waiting.connection, true);
        if (took_first) {
            auto question = ask_for_reply();
            sessions::settle_reply_hand_over(test, question.connection, true);
            EXPECT_THAT(json::to_text(question.output()), HasSubstr(reply));
        }

        const auto notices = given_back(kept);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].primary.label, "Reply");
        EXPECT_TRUE(notices[0].allow_note);
        EXPECT_NE(notices[0].pelko_note, deck::unreachable_notice);
        test::must(core_answer(
            test, {.card_id = notices[0].id, .action = "primary", .note = std::string(later)}));
        end_undo_window();
        ASSERT_TRUE(replies_have_gone());
        EXPECT_THAT(given_back(later), testing::IsEmpty());

        auto carrier = took_first ? chat().request("Bash", run_tests) : ask_for_reply();
        sessions::settle_reply_hand_over(test, carrier.connection, true);
        const auto printed = json::to_text(carrier.output());
        EXPECT_THAT(printed, HasSubstr(later));
        EXPECT_EQ(printed.contains(reply), !took_first);
        EXPECT_THAT(given_back(later), testing::IsEmpty());
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        dismiss_cards();
        chat().send("SessionEnd");
        test.kill();
    }
}

// A reply given on a notice while a stop waits for the woken turn's next tool call, and held by
// the undo window, goes with that stop when the call comes first: the turn goes no further after
// it, and no Stop hook waits after a stop, so nothing later would carry the reply. The agent is
// told to stop what it did and do as the reply says, at once, at the call where the stop meets it:
// the request of the call that was made to ask, or the call after one that ran all the same.
TEST_F(CardReplyByHooksAnswered, AReplyHeldWhileAStopWaitsGoesWithIt) {
    constexpr std::string_view later = "Tag it as well";
    const json::Value lint = json::Object{{"command", "make lint"}};
    for (const bool asked_call_ran : {false, true}) {
        SCOPED_TRACE(asked_call_ran ? "at the call after one that ran" : "at the asked request");
        test.start();
        test::HookRun waiting{0, sessions::HookReply{}};
        send_reply(end_turn(waiting));
        ASSERT_EQ(waiting.reply()->exit_code, 2);
        // Stopped before it asked for the reply, which comes back on a notice.
        test::must(core_stop_session(test, chat().id));
        const auto notices = given_back();
        ASSERT_EQ(notices.size(), 1);
        test::must(core_answer(
            test, {.card_id = notices[0].id, .action = "primary", .note = std::string(later)}));
        sessions::settle_reply_hand_over(test, waiting.connection, true);
        chat().send("UserPromptSubmit",
                    {{"prompt_id", "p2"}, {"prompt", std::string(sessions::reply_instruction)}});
        EXPECT_THAT(json::to_text(chat().tool_event("PreToolUse", "Bash", run_tests).output()),
                    HasSubstr("\"ask\""));
        ASSERT_TRUE(test.lock()->store.held);

        std::optional<test::HookRun> refused;
        std::string said;
        if (asked_call_ran) {
            chat().tool_event("PostToolUse", "Bash", run_tests);
            refused.emplace(chat().tool_event("PreToolUse", "Bash", lint));
            const auto output = refused->output()["hookSpecificOutput"];
            EXPECT_EQ(output["permissionDecision"], json::Value("deny"));
            EXPECT_FALSE(refused->output().find("continue"));
            said = output["permissionDecisionReason"].string_or();
        } else {
            refused.emplace(chat().request("Bash", run_tests));
            const auto decision = refused->output()["hookSpecificOutput"]["decision"];
            EXPECT_NE(decision["interrupt"], json::Value(true));
            said = decision["message"].string_or();
        }
        EXPECT_THAT(said, AllOf(HasSubstr("The user stopped this action from Pelko and said: "),
                                HasSubstr(later)));
        EXPECT_FALSE(test.lock()->store.held);
        // Saved as words on their way, to come back after a kill until the hook tells.
        EXPECT_THAT(test.home.read(test.config.state_file()), HasSubstr(later));
        end_undo_window();
        sessions::settle_reply_hand_over(test, refused->connection, true);
        EXPECT_THAT(given_back(later), testing::IsEmpty());
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        dismiss_cards();
        chat().send("SessionEnd");
        test.kill();
    }
}

// Once a stop has met the woken turn, refusing its next call with an interrupt, the turn goes no
// further and no Stop hook waits after it: a notice of the chat offers no reply then, and a note on
// it is refused, with the chat left as it was.
TEST_F(CardReplyByHooksAnswered, ANoticeOffersNoReplyOnceAStopMetTheTurn) {
    test.start();
    test::HookRun waiting{0, sessions::HookReply{}};
    send_reply(end_turn(waiting));
    test::must(core_stop_session(test, chat().id));
    ASSERT_EQ(given_back().size(), 1);
    ASSERT_EQ(given_back()[0].primary.label, "Reply");
    sessions::settle_reply_hand_over(test, waiting.connection, true);
    chat().send("UserPromptSubmit",
                {{"prompt_id", "p2"}, {"prompt", std::string(sessions::reply_instruction)}});
    auto refused = chat().request("Bash", run_tests);
    EXPECT_EQ(refused.output()["hookSpecificOutput"]["decision"]["interrupt"], json::Value(true));

    const auto notices = given_back();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].primary.label, "Done");
    EXPECT_FALSE(notices[0].allow_note);
    EXPECT_EQ(test::error_of(core_answer(
                  test, {.card_id = notices[0].id, .action = "primary", .note = "Tag it"})),
              unsent_note_refusal);
    EXPECT_EQ(given_back(), notices);
    EXPECT_FALSE(test.lock()->store.held);
    sessions::settle_reply_hand_over(test, refused.connection, true);

    // A restart finds nothing that would take a reply either.
    test.stop();
    test.start();
    ASSERT_EQ(given_back(), notices);

    // The turn that the user starts in the agent's window ends with a Stop hook that waits, which
    // takes a reply again.
    chat().send("UserPromptSubmit", {{"prompt_id", "p3"}, {"prompt", "Carry on"}});
    auto next = chat().end_turn("Carried on.");
    const auto offered = given_back();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].primary.label, "Reply");
    EXPECT_TRUE(offered[0].allow_note);
    test::must(
        core_answer(test, {.card_id = offered[0].id, .action = "primary", .note = "Tag it"}));
    end_undo_window();
    ASSERT_TRUE(replies_have_gone());
    EXPECT_EQ(next.reply()->exit_code, 2);
    sessions::settle_reply_hand_over(test, next.connection, true);
    auto question = ask_for_reply();
    sessions::settle_reply_hand_over(test, question.connection, true);
    EXPECT_THAT(json::to_text(question.output()), HasSubstr("Tag it"));
}

struct CardReplyRoad {
    std::string_view name;
    /// Whether the reply refuses a request that the agent holds, or wakes the agent.
    bool refuses_request = false;
    /// Takes the reply its way from the hook that it went to; gives what a hook printed that told
    /// it read its answer.
    std::function<std::optional<std::string>(CardReplyByHooks&, test::HookRun& hook)> go;
    /// The reason on the notice, for a reply that comes back.
    std::optional<std::string_view> reason;
    /// The notice shows the card that the reply answered; after a restart only the words are left.
    bool shows_card = true;
};

// The hooks take over the card reply's own entry, with its card, under the same lock in which it
// leaves the card reply's road: it is saved once, and ends delivered or given back once, on a
// notice that shows the card.
TEST_F(CardReplyByHooks, EndsDeliveredOrGivenBackOnceByEveryRoad) {
    const auto settles = [](bool read) {
        return [read](CardReplyByHooks& road, test::HookRun& hook) -> std::optional<std::string> {
            sessions::settle_reply_hand_over(road.test, hook.connection, read);
            if (!read) return std::nullopt;
            return json::to_text(hook.output());
        };
    };
    const auto gone = [](CardReplyByHooks& road,
                         test::HookRun& hook) -> std::optional<std::string> {
        sessions::release_hook_connection(road.test, hook.connection);
        return std::nullopt;
    };
    // The agent that was woken asks for the reply: the hook of its question carries it.
    const auto asks_and = [](const auto& then) {
        return [then](CardReplyByHooks& road, test::HookRun&) {
            auto asked = road.ask_for_reply();
            return then(road, asked);
        };
    };
    const auto just = [](std::function<void(CardReplyByHooks&)> meanwhile) {
        return [meanwhile](CardReplyByHooks& road, test::HookRun&) -> std::optional<std::string> {
            meanwhile(road);
            return std::nullopt;
        };
    };
    const auto closes = just([](CardReplyByHooks& road) { road.test.stop(); });
    const auto killed = just([](CardReplyByHooks& road) { road.test.kill(); });
    const auto after_restart = "Pelko closed before it could confirm delivery.";
    const CardReplyRoad roads[] = {
        {"the woken agent asks for it and its hook reads it", false, asks_and(settles(true))},
        {"the woken agent's question cannot hand it on", false, asks_and(settles(false)),
         sessions::moved_on_reason},
        {"the Stop hook never reads the wake-up", false, settles(false), sessions::moved_on_reason},
        {"the Stop hook is gone before the wake-up is written", false, gone,
         sessions::moved_on_reason},
        {"the Stop hook never reads the wake-up, as its agent ended", false,
         [](CardReplyByHooks& road, test::HookRun& hook) -> std::optional<std::string> {
             sessions::settle_reply_hand_over(road.test, hook.connection, false, std::nullopt,
                                              sessions::HookEnd::AgentEnded);
             return std::nullopt;
         },
         deck::session_gone_reason},
        {"the Stop hook goes with its agent before the wake-up is written", false,
         [](CardReplyByHooks& road, test::HookRun& hook) -> std::optional<std::string> {
             sessions::release_hook_connection(road.test, hook.connection,
                                               sessions::HookEnd::AgentEnded);
             return std::nullopt;
         },
         deck::session_gone_reason},
        {"the session ends before the agent asks", false,
         just([](CardReplyByHooks& road) { road.chat().send("SessionEnd"); }),
         // It keeps its reason, though the ended chat offers a reply, which would start it again.
         deck::session_gone_reason},
        {"the user stops the chat before the agent asks", false, just([](CardReplyByHooks& road) {
             test::must(core_stop_session(road.test, road.chat().id));
         }),
         deck::stopped_before_note_reason},
        {"Pelko shuts down before the agent asks", false, closes, deck::closed_reason},
        {"Pelko is killed before the agent asks", false, killed, deck::closed_reason, false},
        {"the refused hook reads it", true, settles(true)},
        {"the refused hook cannot hand it on", true, settles(false), sessions::moved_on_reason},
        {"the refused hook goes", true, gone, sessions::moved_on_reason},
        {"Pelko shuts down before the refused hook tells", true, closes, after_restart},
        {"Pelko is killed before the refused hook tells", true, killed, after_restart, false},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        test.start();
        test::HookRun waiting{0, sessions::HookReply{}};
        const auto answered = end_turn(waiting);
        std::optional<test::HookRun> held;
        if (road.refuses_request) {
            held.emplace(chat().request("Bash", run_tests));
            EXPECT_TRUE(held->is_held());
        }
        send_reply(answered);
        if (road.refuses_request) {
            EXPECT_FALSE(held->is_held());
            EXPECT_TRUE(waiting.is_held());
        } else {
            ASSERT_FALSE(waiting.is_held());
            EXPECT_EQ(waiting.reply()->exit_code, 2);
        }
        // One entry, which keeps the card, and one text on disk for a kill to give back.
        EXPECT_THAT(
            test.lock()->sessions->words.entries(),
            ElementsAre(Pair(
                _, AllOf(Field(&Entry::text, reply),
                         Field(&Entry::answered,
                               Optional(Field(&Card::session_title, answered.session_title)))))));
        EXPECT_THAT(test.saved_replies(), ElementsAre(Pair(chat().id, ElementsAre(reply))));

        const auto printed = road.go(*this, held ? *held : waiting);
        const bool delivered = printed && printed->contains(reply);
        const auto notices = given_back();
        EXPECT_EQ(delivered + notices.size(), 1);
        EXPECT_EQ(delivered, !road.reason);
        if (road.reason && notices.size() == 1) {
            EXPECT_THAT(notices[0].title + ' ' + notices[0].body.value_or(""),
                        HasSubstr(*road.reason));
            if (road.shows_card) {
                EXPECT_EQ(notices[0].session_title, answered.session_title);
            }
        }

        // Nothing of it stays on its way, to come back once more after a kill.
        test.kill();
        EXPECT_EQ(delivered + given_back().size(), 1);
        dismiss_cards();
        chat().send("SessionEnd");
        test.kill();
    }
}

}  // namespace
}  // namespace pelko::replies
