/*
 * Checks how a Reading is laid over a finished turn's card, how the button of a pick-many card
 * counts and adds up, and how a stored card without a record is turned back into one. Many tests
 * build a plain card from a message, apply a reading or a record for that same message, and
 * compare the card's fields. The adoption tests go the other way: they alter such a card and ask
 * adopt_legacy_card for a record. The message matters on both paths, since it limits what a card
 * may show.
 */
#include "core/readings/card_fields.h"

#include "core/deck/rereads.h"
#include "core/deck/turn_card.h"
#include "core/readings/actions_label.h"
#include "core/readings/legacy_cards.h"
#include "tests/core/readings/samples.h"

namespace pelko::readings {
namespace {

using deck::Replies;
using testing::ElementsAre;
using testing::Field;
using testing::Optional;

// The second choice has no 'send', and two choices are suggested; the card ends up with only the
// first suggestion.
constexpr std::string_view pick_one =
    "'interaction':'pick_one','choices':[{'label':'Merge it','send':'Merge #42'},"
    "{'label':'Close it','suggested':true},{'label':'Wait','suggested':true}]";
constexpr std::string_view pick_many =
    "'interaction':'pick_many','actions':[{'label':'Merge','amount':'12 "
    "tests'},{'label':'Merge','on':false}]";

// The card before any reading, also the yardstick for fields that a reading must leave alone.
Card plain_card(std::string_view message = long_message, Replies replies = Replies::Possible) {
    return deck::finished_turn_card("c1", {}, "chat", message, replies);
}

Card read_card(const Reading& reading, std::string_view message = long_message) {
    auto card = plain_card(message);
    apply_reading_to_card(card, {.reading = reading}, message);
    return card;
}

TEST(ReadingToCard, AGoAheadBecomesTheMainButton) {
    const auto card = read_card(
        reading_with(std::string(go_ahead) + ",'points':['Opened #42'],'replies':['Test']"));
    EXPECT_EQ(card.primary, (Primary{"Merge it", "Yes, merge #42"}));
    EXPECT_EQ(card.sends, "Yes, merge #42");
    EXPECT_THAT(card.replies, Optional(ElementsAre("Not now", "Test")));
    EXPECT_THAT(card.secondary, Optional(ElementsAre(Field(&Secondary::id, "done"))));
    EXPECT_EQ(card.summary, (Summary{{"Opened #42"}, ""}));
    EXPECT_EQ(card.level, CardLevel::NeedsYou);
}

TEST(ReadingToCard, ChoicesAndActionsBecomeLists) {
    const auto choices = read_card(reading_with(pick_one));
    EXPECT_EQ(choices.primary.label, "Send");
    // Ids follow the position, from o1. Choice o2 has nothing to send, and o3 loses its suggestion
    // because o2 already has one.
    EXPECT_THAT(choices.options,
                Optional(ElementsAre(CardOption{"o1", "Merge it", "Merge #42"},
                                     CardOption{.id = "o2", .label = "Close it", .suggested = true},
                                     CardOption{"o3", "Wait"})));

    const auto actions = read_card(reading_with(pick_many));
    // One of two actions is on, so the label counts 1 of 2 and adds only that action's amount;
    // without a verb it falls back to Do.
    EXPECT_EQ(actions.primary.label, "Do 1 of 2 · 12 tests")
        << "equal labels are still two actions";
    EXPECT_EQ(actions.action_verb, "Do");
    EXPECT_THAT(actions.actions,
                Optional(ElementsAre(Field(&ActionItem::id, "a1"), Field(&ActionItem::id, "a2"))));
    EXPECT_THAT(actions.secondary, Optional(ElementsAre(Field(&Secondary::id, "reply"),
                                                        Field(&Secondary::id, "done"))));
}

TEST(ReadingToCard, OnlyAnOpenQuestionTakesTheGoAheadOffAPlainCard) {
    constexpr auto question = "Shall I push?";
    const auto yes = *plain_card(question).sends;

    auto fallback = reading_with("'interaction':'confirm'");
    // The upper-case yes repeats what the main button sends and is dropped. The default no then
    // takes the first of three places, so Wait no longer fits.
    fallback.replies = {text::to_upper(yes), "Rebase first", "Test first", "Wait"};
    const auto merged = read_card(fallback, question);
    EXPECT_EQ(merged.sends, yes);
    EXPECT_THAT(merged.replies, Optional(ElementsAre("No, not yet", "Rebase first", "Test first")));

    // A question that wants a written answer takes the ready-made yes and its replies away; the
    // main button asks for a note instead.
    const auto open = read_card(reading_with("'interaction':'reply'"), question);
    EXPECT_EQ(open.primary, (Primary{.label = "Reply", .needs_note = true}));
    EXPECT_EQ(open.sends, std::nullopt);
    EXPECT_EQ(open.replies, std::nullopt);
}

TEST(ReadingToCard, TheHeadlineReplacesTheTitleOnlyWhereItDoesBetter) {
    const std::string endless =
        "I " + text::join(std::vector<std::string>(60, "really"), " ") + " fixed it.";
    // The headline wins if the card also gains points or choices, or if the message is one endless
    // sentence. It loses when it names #43 where the message has #42, and when a short question
    // gains nothing but points.
    const std::tuple<std::string_view, std::string_view, std::string_view, bool> cases[] = {
        {long_message, "Login is fixed", "", false},
        {long_message, "Login is fixed", "'points':['Done']", true},
        {long_message, "Fixed in #43", "'points':['Done']", false},
        {endless, "Login is fixed", "", true},
        {"Merge or close?", "Login is fixed", "'points':['Done']", false},
        {"Merge or close?", "Login is fixed", pick_one, true},
    };
    for (const auto& [message, headline, members, is_replaced] : cases) {
        EXPECT_EQ(read_card(reading_with(members, headline), message).title,
                  is_replaced ? headline : plain_card(message).title);
    }
}

TEST(ReadingToCard, ACardThatTakesNoReplyStaysDoneAndKeepsItsReason) {
    auto card = plain_card(long_message, Replies::Impossible);
    const auto body = *card.body;
    card.pelko_note = "Out of reach.";
    apply_reading_to_card(
        card, {.reading = reading_with(pick_one), .note = "A run.", .body_prefix = "Stopped."},
        long_message);

    // The choices are left out because the chat takes no reply, and the note set beforehand wins
    // over the record's own.
    EXPECT_EQ(card.primary, (Primary{"Done"}));
    EXPECT_EQ(card.options, std::nullopt);
    EXPECT_EQ(card.pelko_note, "Out of reach.");
    EXPECT_EQ(card.body, "Stopped.\n\n" + body);
}

TEST(ReadingToCard, ARecordWithoutAReadingRestoresWhatItHas) {
    const auto read = read_card(reading_with(pick_many));
    auto restored = plain_card();
    // The record holds the finished fields instead of a reading. They are copied back, and the
    // NoSummary passed along is ignored because there is something to show.
    apply_reading_to_card(restored, {.applied = deck::card_applied_fields(read)}, long_message,
                          NoSummary{"Old"});
    EXPECT_EQ(restored, read);

    auto unread = plain_card();
    apply_reading_to_card(unread, {}, long_message, NoSummary{"Why"});
    EXPECT_EQ(unread.no_summary, NoSummary{"Why"});

    auto quiet = plain_card("Shall I push?");
    // A quiet record overrides the question's go-ahead: the body is quiet_body alone, without the
    // prefix, and nothing is left to send.
    apply_reading_to_card(
        quiet, {.note = "A run.", .body_prefix = "Stopped.", .quiet = true, .quiet_body = "Same."},
        "Shall I push?");
    EXPECT_EQ(std::tie(quiet.title, quiet.body, quiet.primary.label, quiet.level, quiet.pelko_note),
              std::tuple(quiet_title, "Same.", "Done", CardLevel::Nothing, "A run."));
    EXPECT_EQ(quiet.sends, std::nullopt);
}

TEST(ActionsLabel, AddsUpAmountsOfOneUnit) {
    // A total needs a number and the same one-word unit in both amounts; case, plural and the
    // space before the unit may differ. The sum picks its own plural, as 0 files and 1 file give 1
    // file. 0.125 is a tie and goes up to 0.13. The rows that break this get no total, not a
    // partial one.
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"48 GB", "12GB", " · 60 GB"},
        {"1 file", "2 Files", " · 3 files"},
        {"0 files", "1 file", " · 1 file"},
        {"50 %", "25%", " · 75%"},
        {"1.5h", "1 h", " · 2.5h"},
        {"0.125 min", "0 min", " · 0.13 min"},
        {"3 files", "2 MB", ""},
        {"3 GB", "", ""},
        {"3", "4", ""},
        {"1.2.3 GB", "1 GB", ""},
        {".5 GB", "1 GB", ""},
        {"2 big files", "1 big file", ""},
    };
    for (const auto& [first, second, total] : cases) {
        const ActionItem actions[] = {{.amount = std::string(first), .on = true},
                                      {.amount = text::non_empty(second), .on = true}};
        EXPECT_EQ(pick_many_primary_label(" Delete ", actions),
                  "Delete all 2" + std::string(total));
    }
    // Default-made actions are off, so there is nothing to count and the verb is dropped.
    EXPECT_EQ(pick_many_primary_label("Delete", std::vector<ActionItem>(2)), "None of these");
}

TEST(ActionsLabel, CountsTheActionsThatAreOnAndNotTheirLabels) {
    const ActionItem actions[] = {{.id = "a1", .label = "old.log", .amount = "5 GB", .on = true},
                                  {.id = "a2", .label = "old.log", .amount = "7 GB", .on = false},
                                  {.id = "a3", .label = "tmp", .amount = "1 GB", .on = false}};
    EXPECT_EQ(pick_many_primary_label("Delete", actions), "Delete 1 of 3 · 5 GB");
}

TEST(LegacyCards, AreAdoptedWhileAllThatTheyShowFitsTheMessage) {
    using Edit = void (*)(Card&);
    // One option may lack a match in the message: Wait does, while merge it and close it are
    // there. With Pause as well, two lack one and the card is refused. CLOSED still counts as a
    // form of close. Merge 12 fails although the message has a 12, as the label must fit the text
    // that its button sends.
    const std::tuple<std::string_view, std::string_view, Edit, bool> cases[] = {
        {"as it was read", go_ahead, [](Card&) {}, true},
        {"one option in other words", pick_one, [](Card&) {}, true},
        {"two in other words", pick_one, [](Card& card) { card.options->at(1).label = "Pause"; },
         false},
        {"a longer form of a word", pick_one,
         [](Card& card) { card.options->at(1).label = "CLOSED"; }, true},
        {"a single option", pick_one, [](Card& card) { card.options->resize(1); }, false},
        {"another amount", pick_many, [](Card& card) { card.actions->at(0).amount = "13 tests"; },
         false},
        {"another body", "", [](Card& card) { card.body = "Other."; }, false},
        {"another chip", "", [](Card& card) { card.more_chips = 1; }, false},
        {"another title", "", [](Card& card) { card.title = "Other"; }, false},
        {"a label beyond its text", go_ahead, [](Card& card) { card.primary.label = "Merge 12"; },
         false},
        {"another next step", "", [](Card& card) { card.next = {"Tag v2"}; }, false},
    };
    for (const auto& [name, members, edit, is_adopted] : cases) {
        auto card = read_card(reading_with(members));
        edit(card);
        EXPECT_EQ(adopt_legacy_card(card, long_message).has_value(), is_adopted) << name;
    }
}

TEST(LegacyCards, AnAdoptedCardComesBackWithItsLeadAndItsButtons) {
    for (const auto members :
         {go_ahead, pick_one, pick_many, std::string_view("'interaction':'reply'")}) {
        auto read = read_card(reading_with(members));
        read.body = "Stopped from Pelko.\n\n" + *read.body;
        auto stored = read;
        // From here the stored copy loses its note field and buttons and gains two notices about
        // reach. None of that may come back, so the rebuilt card has to equal the one before these
        // changes.
        stored.allow_note = false;
        stored.secondary.reset();
        *stored.body += "\n\nPelko can't reach Antigravity right now; answer it in Antigravity.";
        stored.pelko_note = "I can't reach this session from here. Reply in its own window.";

        const auto record = adopt_legacy_card(stored, long_message);
        ASSERT_TRUE(record) << members;
        auto rebuilt = plain_card();
        apply_reading_to_card(rebuilt, *record, long_message);
        EXPECT_EQ(json::to_text(rebuilt), json::to_text(read));
    }
}

TEST(LegacyCards, AQuietCardNeedsItsTextAndLosesNextStepsThatNoLongerFit) {
    auto card = plain_card();
    make_quiet_card(card, "Stopped from Pelko.");
    card.next = {"Tag v2"};
    EXPECT_EQ(adopt_legacy_card(card, long_message), std::nullopt);

    card.body = "Stopped from Pelko.\n\nAll is well.";
    const auto record = adopt_legacy_card(card, long_message);
    ASSERT_TRUE(record && record->quiet);
    EXPECT_EQ(std::tie(record->body_prefix, record->quiet_body),
              std::tuple("Stopped from Pelko.", "All is well."));
    // adopt_legacy_card changes the card it is given: a next step that the message does not back
    // is removed here, whereas on a card that is not quiet it prevents adoption.
    EXPECT_EQ(card.next, std::nullopt);
}

}  // namespace
}  // namespace pelko::readings
