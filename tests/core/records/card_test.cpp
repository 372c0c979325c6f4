/*
 * Pins down the JSON form of cards and of the answers to them, and the fingerprint taken from a
 * card. The tests build sketches in single quotes, which json_text turns into JSON. Each pair
 * given to expect_readings holds an input and either the form it is written back in or the error
 * it ends in. The full card serves the round trips and the fingerprint alike, so a change to one
 * of its values can move several tests.
 */
#include "core/records/card.h"

#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

/// The smallest card, with `first` before its members and `last` behind them.
std::string card(const std::string& first = "", const std::string& last = "") {
    // No comma is added here, so a non-empty first has to end in one and a non-empty last has to
    // begin with one.
    return "{" + first +
           "'id':'c','kind':'question','createdAt':'t','title':'T','primary':{'label':'Go'},"
           "'allowNote':false" +
           last + "}";
}

// Names all 44 members of Card in the order they are written, which is also the order in which an
// array is read. A member added to Card needs its place here, or the fingerprint loop below never
// tries it. Values such as 'multi':false, 'moreChips':0 and 'links':[] show that an optional
// member is still written when it is set to something empty.
constexpr std::string_view full_card = R"({
    'returnAt':'2025-01-02T03:04:05.120Z','planApproval':true,
    'edits':[{'path':'a','added':null,'removed':null,'lines':null},
             {'path':'b','added':1,'removed':2,'lines':['+x']}],
    'id':'c-1','revision':'r','kind':'permission','nonBlocking':false,'sessionId':'s',
    'agent':'codex','sessionTitle':'st','project':'p','startedBy':'antigravity','createdAt':'then',
    'title':'é \'q\'\n\u0001/','body':'b','detail':{'label':'l','text':'t','mono':false},
    'options':[{'preview':'v','id':'o','label':'l','send':'s','suggested':true,'note':'n',
                'disabled':false,'path':'p'},{'id':'o2','label':'l'}],
    'multi':false,'stats':[{'value':'3','label':'files'}],
    'rows':[{'tone':'needs_you','label':'l','hint':'h','count':4294967295}],'links':[],
    'primary':{'label':'l','send':'s','risky':true,'needsNote':false},
    'secondary':[{'id':'deny','label':'l','needsNote':true}],'allowNote':true,'expiresAt':'e',
    'points':['p'],'needs':['n'],'routine':{'id':'r','name':'n','failed':true},'pelkoNote':'n',
    'webLinks':[{'url':'u'},{'url':'u','label':'l'}],
    'chips':[{'id':'i','kind':'pr','label':'l','title':'t','target':'g'}],'moreChips':0,
    'summary':{'points':[],'needs':''},'replies':['r'],'next':['n'],'sends':'s',
    'level':'worth_reading','machine':{'id':'m','name':'n'},
    'actions':[{'id':'a','label':'l','detail':'d','amount':'2','on':false,'why':'w'}],
    'actionVerb':'v','noSummary':{'reason':'r','action':'a','linkLabel':'l'},'summarising':true,
    'files':[{'id':'f','kind':'video','name':'n','mime':'m','size':18446744073709551615,
              'version':'v','gone':false,'deliverable':true,'width':1,'height':2,'durationSec':3,
              'pages':4,'matchText':'a','matchTarget':'b','matchAbs':'c','pathTag':'d'}],
    'draft':'Not on main'})";

TEST(Card, IsWrittenInOneExactForm) {
    expect_canonical<Card>({card(), full_card});
    // Built from its fields, this card checks the writer without the reader: 'allowNote' is not
    // set here and is still written as false, while the other unset members are left out.
    const Card built{.id = "c",
                     .kind = CardKind::Question,
                     .created_at = "t",
                     .title = "T",
                     .primary = {.label = "Go"}};
    EXPECT_EQ(json::to_text(built), json_text(card()));

    const auto full = must(json::from_text<Card>(json_text(full_card)));
    EXPECT_EQ(json::from_text<Card>(json::to_pretty_text(full)), full);
    EXPECT_EQ(json::from_value<Card>(json::to_value(full)), full);
}

TEST(Card, ReadsWhatItNeverWrites) {
    // Unknown members are dropped, null stands for an unset 'multi', and a false 'planApproval' is
    // not written again. Records may also come as arrays in member order: ['r','n',false] fills
    // the id, name and failed of a routine. The last array stops after 24 of the 44 elements, at
    // 'allowNote', because everything behind it may be absent.
    expect_readings<Card>({
        {card("'colour':[{'a':1}],'planApproval':false,'multi':null,'options':null,"), card()},
        {card("", ",'level':{'nothing':null}"), card("", ",'level':'nothing'")},
        {card("", ",'summary':{'points':[]}"), card("", ",'summary':{'points':[],'needs':''}")},
        {card("", ",'routine':['r','n',false]"), card("", ",'routine':{'id':'r','name':'n'}")},
        {"[null,false,null,'c',null,'question',null,null,null,null,null,null,'t','T',null,null,"
         "null,null,null,null,null,['Go'],null,false]",
         card()},
    });
}

TEST(Card, SaysWhatIsWrongWithIt) {
    // The length in an error is the place, counted from zero, of the first element that is needed
    // and not there. [null,false,null,'c'] has four elements but gives 5, since the revision at
    // place 4 may be absent and the kind at place 5 may not. Being optional does not mean that
    // null is taken: a web link may lack its label, yet a null label is refused.
    expect_readings<Card>({
        {"{'kind':'brief'}", "missing field `id`"},
        {card("", ",'id':5"), "duplicate field `id`"},
        {card("'planApproval':null,"), "invalid type: null, expected a boolean"},
        {card("'moreChips':-1,"), "invalid value: integer `-1`, expected usize"},
        {card("'moreChips':2.0,"), "invalid type: floating point `2.0`, expected usize"},
        {"{'kind':'notice'}",
         "unknown variant `notice`, expected one of `permission`, `question`, `finished`, "
         "`brief`, `setup`"},
        {"5", "invalid type: integer `5`, expected struct Card"},
        {"[null,false,null,'c']", "invalid length 5, expected struct Card with 44 elements"},
        {card("'options':[[]],"), "invalid length 1, expected struct CardOption with 8 elements"},
        {card("'edits':[['a']],"), "invalid length 1, expected struct FileEdit with 4 elements"},
        {card("'actions':[{'id':'a','label':'l'}],"), "missing field `on`"},
        {card("'webLinks':[{'url':'u','label':null}],"), "invalid type: null, expected a string"},
        {card("'stats':[['a','b','c']],"), "trailing characters"},
    });
}

TEST(Answer, KeepsItsReturnTimeInUtc) {
    const auto returning = [](const std::string& time) {
        return "{'returnAt':'" + time + "','cardId':'c','action':'skip'}";
    };
    // The fraction of a second is left out when it is zero and otherwise has three, six or nine
    // digits, so 1500 nanoseconds become .000001500.
    expect_canonical<Answer>({
        "{'cardId':'c','action':'primary','optionIds':[],'note':'n'}",
        returning("2025-01-02T03:04:05Z"),
        returning("2025-01-02T03:04:05.000001Z"),
        returning("2025-01-02T03:04:05.000001500Z"),
    });
    // Offsets are worked into the time and may move the date: 23:04:05 at -05:00 is 04:04:05 on
    // the next day. A lower-case t, a space before the offset and the word utc are accepted, but a
    // time without any offset is not.
    expect_readings<Answer>({
        {returning("2025-01-02 03:04:05.5+02:00"), returning("2025-01-02T01:04:05.500Z")},
        {returning("2025-01-02t23:04:05 -05:00 "), returning("2025-01-03T04:04:05Z")},
        {returning("2025-01-02T03:04:05 utc"), returning("2025-01-02T03:04:05Z")},
        {returning("tomorrow"), "input contains invalid characters"},
        {returning("2025-01-02T03:04:05.Z"), "input contains invalid characters"},
        {returning("2025-01-02T03:04:05"), "premature end of input"},
        {returning("2025-01-02T03:04:05Zulu"), "trailing input"},
        {returning("2025-02-30T03:04:05Z"), "input is out of range"},
        {"{'returnAt':5}",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {"[]", "invalid length 1, expected struct Answer with 5 elements"},
    });

    // Another device's records come as values, and keep the parser's words without a position.
    const auto tomorrow = must(json::parse(json_text(returning("tomorrow"))));
    for (const auto source : {json::Source::Parsed, json::Source::Buffered}) {
        EXPECT_EQ(error_of(json::from_value<Answer>(tomorrow, source)),
                  "input contains invalid characters");
    }
}

// The 32 hex digits are 16 of the 32 bytes of the digest. Unset members stand as null in the
// hashed text, so reordering it or dropping a null changes the fingerprint of this card.
TEST(CardFingerprint, IsWhatOtherDevicesExpect) {
    // The first half of the SHA-256 of
    // [["c",null,"t","question"],["T",null,null,false,null,null,null],
    //  [{"label":"Go"},null,null,null,null,null,false,null]]
    EXPECT_EQ(card_fingerprint(must(json::from_text<Card>(json_text(card())))),
              "ce9211159173e0a0208aa4bf04b225d1");
}

TEST(CardFingerprint, FollowsOnlyWhatTheUserAnswersOn) {
    const auto full = must(json::parse(json_text(full_card)));
    const auto fingerprint = card_fingerprint(must(json::from_value<Card>(full)));

    std::vector<std::string> optional_members_that_count;
    // Takes one member at a time from a fresh copy. A member shows up only if its value in the
    // full card differs from what its absence is read as; with 'planApproval':false there, its
    // removal would go unnoticed.
    for (const auto& member : full.members()) {
        auto without = full;
        without.erase(member.name);
        const auto lesser = json::from_value<Card>(without);
        // Without a required member such as 'id' the card does not read, so such members are
        // passed over and only optional ones are collected, in the order of the full card.
        if (lesser && card_fingerprint(*lesser) != fingerprint) {
            optional_members_that_count.push_back(member.name);
        }
    }
    EXPECT_EQ(optional_members_that_count,
              (std::vector<std::string>{"planApproval", "sessionId", "body", "detail", "options",
                                        "multi", "rows", "secondary", "expiresAt", "points",
                                        "needs", "sends", "actions"}));
}

}  // namespace
}  // namespace pelko::test
