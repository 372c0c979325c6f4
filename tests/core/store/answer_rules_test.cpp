/*
 * Checks the rules for whether an answer fits its card and what text it sends, using hand-built
 * cards and no store. Two tests walk tables that pair a card and an answer with the expected
 * result: a yes or no from answer_is_valid, and an optional text from answer_reply_text. The third
 * calls chosen_options_text, the wording for questions, directly. The shared colours list never
 * changes, so the tests do not depend on their order.
 */
#include "core/store/answer_rules.h"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Ids = std::vector<std::string>;

// The options differ in what the rules look at. Red has a label alone, so picking it sends "Red".
// Blue has its own text, trimmed to "Make it blue", and is the suggestion sent when nothing was
// picked. Grey is disabled, so an answer that picks it is refused.
const std::vector<CardOption> colours = {
    {.id = "red", .label = "Red"},
    {.id = "blue", .label = "Blue", .send = " Make it blue ", .suggested = true},
    {.id = "grey", .label = "Grey", .disabled = true},
};

// Sets option_ids even when the list is empty, which is not the same as leaving it out: on the
// card with three actions below, a bare primary takes those that are on, while pick({}) turns all
// three down.
Answer pick(Ids ids, std::optional<std::string> note = {}) {
    return {.action = "primary", .option_ids = std::move(ids), .note = std::move(note)};
}

TEST(AnswerRules, AnAnswerMustFitItsCard) {
    const Card permission{.kind = CardKind::Permission};
    const Card plan{.kind = CardKind::Permission, .plan_approval = true};
    const Card question{.kind = CardKind::Question, .options = colours, .allow_note = true};
    const Card fixed_question{.kind = CardKind::Question, .options = colours};
    const Card noted_permission{.kind = CardKind::Permission, .allow_note = true};
    const Card typed_question{.kind = CardKind::Question, .primary = {.needs_note = true}};
    const Card report{.kind = CardKind::Brief,
                      .secondary = {{{.id = "reply", .label = "Reply", .needs_note = true}}}};
    const Card session_only{.kind = CardKind::Permission,
                            .secondary = {{{.id = "session", .label = "Allow for session"}}},
                            .allow_note = true};
    const Card multi{.kind = CardKind::Question, .options = colours, .multi = true};
    const Card finished{.kind = CardKind::Finished, .options = colours};
    // The card of a chat that can take no reply now.
    const Card done_only{.kind = CardKind::Finished, .primary = {.label = "Done"}};
    const Card reply{.kind = CardKind::Finished,
                     .primary = {.label = "Reply", .needs_note = true},
                     .allow_note = true};
    // An empty pick passes on this form, although the same pick is refused on the plain question
    // above.
    const Card form{.kind = CardKind::Question,
                    .agent = AgentKind::Antigravity,
                    .options = {{{.id = "agy-omit-field"}, {.id = "o1"}}}};
    const Answer later{.action = "skip", .return_at = Timestamp{}};

    // The rows refer to the cards above and do not copy them, so those cards must be named locals
    // that outlive the table.
    const std::tuple<const Card&, Answer, bool> cases[] = {
        {permission, later, false},
        {question, later, true},
        {finished, {.action = "primary", .return_at = Timestamp{}}, false},
        {permission, {.action = "approve_edits"}, false},
        {plan, {.action = "approve_edits", .note = " "}, true},
        {plan, {.action = "primary", .note = "but"}, false},
        {plan, {.action = "skip"}, false},
        {question, pick({}), false},
        {question, pick({}, "green"), true},
        {question, pick({"red", "blue"}), false},
        {question, pick({"grey"}), false},
        {question, {.action = "stop"}, false},
        {multi, pick({"red", "blue"}), true},
        {multi, pick({"red", "red"}), false},
        {form, pick({}), true},
        {form, pick({"agy-omit-field"}, "but"), false},
        {finished, {.action = "primary"}, true},
        {finished, pick({"grey"}), false},
        // A note goes only to a request's card that offers a field for one.
        {permission, {.action = "primary", .note = "but only once"}, false},
        {permission, {.action = "deny", .note = "not now"}, false},
        {permission, {.action = "deny", .note = " "}, true},
        {noted_permission, {.action = "deny", .note = "not now"}, true},
        {fixed_question, pick({"red"}, "dark"), false},
        {fixed_question, pick({"red"}), true},
        {typed_question, pick({}, "green"), true},
        {report, {.action = "reply", .note = "more"}, true},
        {finished, pick({"red"}, "and quickly"), true},
        // An answer that would send none of the note typed with it is refused.
        {finished, {.action = "done", .note = "ship it"}, false},
        {finished, {.action = "done", .note = " "}, true},
        {done_only, {.action = "primary", .note = "ship it"}, false},
        {done_only, {.action = "reply", .note = "ship it"}, false},
        {done_only, {.action = "primary"}, true},
        {reply, {.action = "primary", .note = "ship it"}, true},
        {reply, {.action = "reply", .note = "ship it"}, true},
        {question, {.action = "skip", .note = "later", .return_at = Timestamp{}}, false},
        {noted_permission, {.action = "stop", .note = "not now"}, true},
        // An allow for the session or for good only where the card offers it.
        {permission, {.action = "session"}, false},
        {permission, {.action = "always"}, false},
        {session_only, {.action = "session", .note = "only the build folder"}, true},
        {session_only, {.action = "always"}, false},
    };
    for (const auto& row : cases) {
        const auto& [card, answer, valid] = row;
        // row has to be a reference into the array, since its address gives the index of the
        // failed case.
        EXPECT_EQ(answer_is_valid(card, answer), valid) << "case " << &row - cases;
    }
}

TEST(AnswerRules, AReplyIsTheNoteOrWhatTheCardStandsFor) {
    // The button's own text is blank, so a bare primary falls back to "Go on". A typed note comes
    // before both and is trimmed, while a blank note with the reply action sends nothing.
    const Card plain{.kind = CardKind::Finished, .primary = {.send = "  "}, .sends = "Go on"};
    const Card choice{.kind = CardKind::Finished, .options = colours};
    // Labels are quoted in the reply, so double quotes within one become single quotes. Without
    // options in the answer the flags decide: 1 and 3 are done, 2 is skipped. Explicit options
    // replace the flags but are listed in the card's order, so 3, 2, 1 reads as 1, 2, 3.
    const Card actions{.kind = CardKind::Finished,
                       .actions = {{{.id = "1", .label = "Say \"hi\"", .on = true},
                                    {.id = "2", .label = "B"},
                                    {.id = "3", .label = "C", .on = true}}}};
    const Card brief{.kind = CardKind::Brief, .sends = "Go on"};

    const std::tuple<const Card&, Answer, std::optional<std::string>> cases[] = {
        {plain, {.action = "primary"}, "Go on"},
        {plain, {.action = "primary", .note = " Wait "}, "Wait"},
        {plain, {.action = "reply", .note = " "}, {}},
        {plain, {.action = "skip", .note = "Wait"}, {}},
        {brief, {.action = "primary"}, {}},
        {choice, {.action = "primary"}, "Make it blue"},
        {choice, pick({"red"}), "Red"},
        {actions, {.action = "primary"}, R"(Yes: do "Say 'hi'" and "C". Skip "B" for now.)"},
        {actions, pick({"3", "2", "1"}), R"(Yes: do "Say 'hi'", "B" and "C".)"},
        {actions, pick({}), "No, none of these for now."},
    };
    for (const auto& [card, answer, reply] : cases)
        EXPECT_EQ(answer_reply_text(card, answer), reply);
}

// Unlike the list of actions, a question keeps the order of the picks: blue comes before red
// although the card lists red first. Picking an id that the card lacks gives no value, not an
// empty text.
TEST(AnswerRules, AQuestionIsAnsweredInTheOrderChosen) {
    const Card question{.kind = CardKind::Question, .options = colours, .allow_note = true};
    EXPECT_EQ(chosen_options_text(question, pick({"blue", "red"}, "soon")),
              "Make it blue, Red. soon");
    EXPECT_EQ(chosen_options_text(question, pick({}, "soon")), "soon");
    EXPECT_EQ(chosen_options_text(question, pick({"unknown"})), std::nullopt);
}

}  // namespace
}  // namespace pelko
