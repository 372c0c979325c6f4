/*
 * Checks the state file: its written form, which damage makes it unreadable and which damage costs
 * only part of it. Cards, pins, messages and archived sessions are read strictly, while
 * bookkeeping such as card records and pending replies is dropped entry by entry where it does not
 * read. The builders wrap a fragment in an otherwise empty file, so a pair that ends in state()
 * means that the fragment left no trace. The last test covers Reading, a part of a card record
 * with leniencies of its own.
 */
#include "core/records/persisted.h"

#include "tests/support/json_cases.h"

namespace pelko::test {
namespace {

/// An empty state file with one more member, which belongs behind the lists of cards.
std::string state(const std::string& member = "") {
    // The comma is added here, so the member is given without one.
    return "{'answeredToday':0,'day':null,'deck':[],'skipped':[]" +
           (member.empty() ? "" : "," + member) + "}";
}

/// A state file whose only card record has these members behind its digest.
std::string card_record(const std::string& members = "") {
    // Here the members do have to begin with a comma, as they follow the digest directly.
    return state("'cardRecords':{'c':{'digest':'d'" + members + "}}");
}

TEST(Persisted, IsWrittenInOneExactForm) {
    // An unset 'day' is written as null, and the two lists of cards appear even when empty; the
    // other empty members are left out.
    EXPECT_EQ(
        json::to_pretty_text(Persisted{}),
        "{\n  \"answeredToday\": 0,\n  \"day\": null,\n  \"deck\": [],\n  \"skipped\": []\n}");
    // Records are ordered by their keys as text, which puts 'c-10' before 'c-9'. The 'at' of a
    // helper is plain text, so 'no time' is kept, whereas the times of questions and prompts are
    // real ones. In 'unsentDesktopReplies' the 1 is a place in the list of pending replies and
    // stands for 'no'.
    expect_canonical<Persisted>({R"({
        'followUps':{'s':{'agent':'claude','cwd':'/w','title':null,
            'queue':{'items':[],'paused':false,'canSteer':false,'canInterrupt':false}}},
        'answeredToday':3,'day':'2025-01-31','deck':[],'skipped':[],'messages':{'s':'Done.'},
        'pins':['s'],
        'archived':{'s':{'id':'s','agent':'codex','project':'p','cwd':'/w','title':'','state':'idle',
                         'lastActive':'t','live':false}},
        'listHintsShown':2,
        'held':{'card':{'id':'c','kind':'finished','createdAt':'t','title':'T',
                        'primary':{'label':'Go'},'allowNote':true},
                'answer':{'cardId':'c','action':'done'}},
        'ownedOpts':{'s':{'agent':'codex','cwd':'/w','permissionMode':'p','model':'m','effort':'any',
            'claudeUse':'u','claudeConfigDir':'d','codexThreadId':'t',
            'lastUsed':'2025-06-01T10:00:00.500Z'}},
        'helpers':{'a':{'startedBy':'claude','at':'no time'},'b':{'at':'t'}},
        'rereads':{'c':{'digest':'d','owed':false,'attempts':0,'spent':false}},
        'cardRecords':{'c-10':{'digest':'d'},'c-9':{'digest':'d',
            'reading':{'level':'needs_you','headline':'h','interaction':'pick_one','replies':['r'],
                'points':['p'],'needs':'n','next':['x'],'yes':'y','yes_label':'Y','no':'N',
                'choices':[{'label':'l','send':'s','note':null,'suggested':true}],'verb':'v',
                'actions':[{'label':'l','detail':null,'amount':'1','on':false,'why':'w'}],
                'reply_fallback':true},
            'applied':{'title':'t','summary':{'points':[],'needs':''},'next':[],'level':'nothing',
                'noSummary':{'reason':'r'},'primary':{'label':'l'},'secondary':[],'sends':'s',
                'replies':[],'options':[],'multi':false,'actions':[],'actionVerb':'v'},
            'note':'n','bodyPrefix':'b','quiet':true,'quietBody':'q'}},
        'noticeCards':{'c':{'keepOnNextTurn':false}},
        'codexQuestions':{'s':{'turn':'t','keys':[['q',18446744073709551615]],'paused':[['q',1]],
            'parked':[['q',2]],'reminders':[[['q',2],'2025-06-01T10:00:00Z']],
            'updated':'2025-06-01T10:00:00Z'}},
        'pendingDesktopReplies':{'s':['yes','no']},'unsentDesktopReplies':{'s':[1]},
        'codexPromptsGiven':{'s':[{'digest':'0123456789abcdef','at':'2025-06-01T10:00:00Z'}]},
        'claudePromptsGiven':{'t':[{'digest':'fedcba9876543210','at':'2025-06-01T10:00:00Z'}]}})"});
}

TEST(Persisted, IsUnreadableWhenSomethingThatMattersIsDamaged) {
    // Broken JSON fails the whole file even inside a member that forgives damage, as the helpers
    // show. An absent 'day' is accepted in an object, where 'skipped' is the one reported, but not
    // in an array, where it is needed at place 2. An array of five elements is enough, since
    // everything behind 'skipped' may be absent. A null 'held' means none, but an empty object
    // there is an error.
    expect_readings<Persisted>({
        {"{'answeredToday':0,'deck':[]}", "missing field `skipped`"},
        {"{'deck':[{}]}", "missing field `id`"},
        {"{'day':'2025-02-30'}", "input is out of range"},
        {state("'held':{}"), "missing field `card`"},
        {state("'pins':null"), "invalid type: null, expected a sequence"},
        {state("'messages':{'s':1}"), "invalid type: integer `1`, expected a string"},
        {state("'archived':{'s':{}}"), "missing field `id`"},
        {state("'helpers':{'s':{'at':}}"), "expected value"},
        {state() + "x", "trailing characters"},
        {"[{},3]", "invalid length 2, expected struct Persisted with 22 elements"},
        {"[{},0,null,[],[]]", state()},
        {state("'held':null,'listHintsShown':0,'later':{}"), state()},
    });
}

TEST(Persisted, LosesOnlyTheBookkeepingThatIsDamaged) {
    // Twelve members with four values each: three are no map at all, and {'a':7} is a map whose
    // only entry is damaged. In each case the file has to read as if the member were not there.
    for (const std::string name :
         {"followUps", "ownedOpts", "helpers", "rereads", "cardRecords", "noticeCards",
          "codexQuestions", "pendingDesktopReplies", "unsentDesktopReplies", "codexPromptsGiven",
          "claudePromptsGiven", "claudeDenials"}) {
        for (const std::string value : {"null", "[1]", "'text'", "{'a':7}"}) {
            expect_readings<Persisted>({{state("'" + name + "':" + value), state()}});
        }
    }
    // Good entries survive beside damaged ones, and may come as arrays, as b does among the owned
    // options. When a key is repeated the later entry counts: the second a among the helpers is
    // damaged, and the first is not kept in its place. An empty digest counts as damage, as does
    // null for 'owed' or 'quiet', but null for 'reading' or 'applied' just means that there is
    // none.
    expect_readings<Persisted>({
        {state("'ownedOpts':{'a':{'agent':'grok','cwd':''},'b':['codex','/w'],'c':{'cwd':''}}"),
         state("'ownedOpts':{'b':{'agent':'codex','cwd':'/w'}}")},
        {state("'helpers':{'a':{'at':'1'},'a':{},'b':{'at':'2'}}"),
         state("'helpers':{'b':{'at':'2'}}")},
        {state("'rereads':{'a':{'digest':''},'b':{'digest':'d'},'c':{'digest':'d','owed':null}}"),
         state("'rereads':{'b':{'digest':'d','owed':false,'attempts':0,'spent':false}}")},
        {state("'cardRecords':{'a':{'digest':''},'b':{'digest':'d','quiet':null}}"), state()},
        {card_record(",'reading':null,'applied':null,'note':'n'"), card_record(",'note':'n'")},
    });
}

TEST(Persisted, ACardRecordLosesOnlyItsDamagedReadingOrAppliedCard) {
    // The least that an applied card needs. It is first shown to survive unchanged, so that the
    // losses below come from the damage and not from its brevity.
    const std::string applied = "'applied':{'title':'t','level':'nothing','primary':{'label':'l'}}";
    expect_readings<Persisted>({{card_record("," + applied), card_record("," + applied)}});
    // Levels have to match in case, so 'Needs_you' and 'Nothing' count as damage. Only the part
    // that holds them goes; the note, the prefix and the quiet flag beside it stay.
    for (const std::string damaged :
         {"'reading':{'level':'nothing'}", "'reading':{'level':'Needs_you','headline':'h'}",
          "'applied':7", "'applied':{'title':'t','level':'nothing'}",
          "'applied':{'title':'t','level':'Nothing','primary':{'label':'l'}}"}) {
        expect_readings<Persisted>(
            {{card_record("," + damaged + ",'note':'n','bodyPrefix':'b','quiet':true"),
              card_record(",'note':'n','bodyPrefix':'b','quiet':true")}});
    }
}

// Which pending replies never left is told beside them, so that a file without it, as an older
// version wrote, reads as it did: each of them on its way.
TEST(Persisted, TellsWhichPendingRepliesWereNeverSentBesideThem) {
    // One bad place costs the chat its whole list: in u the 0 is lost along with 4294967296, which
    // is one more than 32 bits hold. The list of v is kept although the file has no pending
    // replies for it, so reading does not compare places with replies.
    expect_readings<Persisted>({
        {state("'pendingDesktopReplies':{'s':['yes']}"),
         state("'pendingDesktopReplies':{'s':['yes']}")},
        {state("'pendingDesktopReplies':{'s':['a','b']},'unsentDesktopReplies':{'s':[0,1]}"),
         state("'pendingDesktopReplies':{'s':['a','b']},'unsentDesktopReplies':{'s':[0,1]}")},
        {state("'unsentDesktopReplies':{'s':[-1],'t':['0'],'u':[0,4294967296],'v':[2]}"),
         state("'unsentDesktopReplies':{'v':[2]}")},
    });
    // save_unsent_reply appends the text to the pending replies and notes its place, counted from
    // zero. Chat s already has one reply, so the new one is at place 1; chat t has none, so its
    // first is at place 0. The reply already on its way must not be marked as unsent.
    Persisted saved;
    saved.pending_desktop_replies["s"] = {"on its way"};
    save_unsent_reply(saved, "s", "never sent");
    save_unsent_reply(saved, "t", "never sent either");
    EXPECT_EQ(saved.pending_desktop_replies["s"],
              (std::vector<std::string>{"on its way", "never sent"}));
    EXPECT_EQ(saved.unsent_desktop_replies["s"], std::vector<std::uint32_t>{1});
    EXPECT_EQ(saved.unsent_desktop_replies["t"], std::vector<std::uint32_t>{0});
}

// What tells whether Codex handed a pending reply on reads beside it, and a chat whose record of
// it is damaged has its replies given back as unconfirmed, as an older version does.
TEST(Persisted, TellsHowToFindThePendingRepliesThatCodexMayHaveHandedOn) {
    // One entry names a call and the other a time; both forms have to be written back as they
    // came.
    const std::string given =
        "{'place':0,'rollout':'/r.jsonl','callId':'call-q'},"
        "{'place':1,'rollout':'/r.jsonl','since':'2025-06-01T10:00:00Z'}";
    // Chats t and u lose their lists and s keeps both of its entries, so damage in one chat does
    // not reach another.
    expect_readings<Persisted>({
        {state("'codexWordsGiven':{'s':[" + given + "]}"),
         state("'codexWordsGiven':{'s':[" + given + "]}")},
        {state("'codexWordsGiven':{'s':[" + given +
               "],'t':[{'place':0,'rollout':''}],"
               "'u':[{'rollout':'/r.jsonl'}]}"),
         state("'codexWordsGiven':{'s':[" + given + "]}")},
    });
}

// What tells whether Claude Code wrote a denial's message down reads beside the pending replies,
// and a chat whose record of it is damaged has its replies given back as unconfirmed.
TEST(Persisted, TellsWhichPendingRepliesWentAsTheMessagesOfClaudeCodesDenials) {
    // The places need not follow one another: 0 and 2 are marked here, and nothing is said about
    // the reply between them.
    const std::string denials = "[{'place':0,'callId':'call-1'},{'place':2,'callId':'call-2'}]";
    // An empty 'callId' is as damaging as an absent one, so t is dropped as well as u.
    expect_readings<Persisted>({
        {state("'claudeDenials':{'s':" + denials + "}"),
         state("'claudeDenials':{'s':" + denials + "}")},
        {state("'claudeDenials':{'s':" + denials +
               ",'t':[{'place':0,'callId':''}],'u':[{'place':1}]}"),
         state("'claudeDenials':{'s':" + denials + "}")},
    });
}

// The prompts that Pelko gave a chat's Codex thread are kept together: one that does not read
// takes the others with it.
TEST(Persisted, DropsThePromptsGivenToAChatOfWhichOneIsDamaged) {
    const std::string prompt = "{'digest':'0123456789abcdef','at':'2025-06-01T10:00:00Z'}";
    // Chat t loses even its good prompt because the one behind it has an empty digest, and u has a
    // prompt without a time. Chat s, with the same good prompt, is untouched.
    expect_readings<Persisted>({
        {state("'codexPromptsGiven':{'s':[" + prompt + "],'t':[" + prompt +
               ",{'digest':'','at':'2025-06-01T10:00:00Z'}],'u':[{'digest':'d'}]}"),
         state("'codexPromptsGiven':{'s':[" + prompt + "]}")},
    });
}

TEST(Persisted, DropsARecordThatNamesAMemberTwice) {
    // Complete as it stands, which the last case below confirms, so that the second 'turn' is the
    // only reason for the loss of the record it is added to.
    const std::string questions = "'turn':'t','keys':[],'updated':'2025-06-01T10:00:00Z'";
    // Neither value of a repeated member wins: the record that holds it is dropped, and its
    // neighbours stay, as card record c does. This differs from a repeated key of the map around
    // the records, where the later entry counts.
    expect_readings<Persisted>({
        {state("'cardRecords':{'b':{'digest':'d','note':'a','note':'b'},'c':{'digest':'d'}}"),
         card_record()},
        {state("'codexQuestions':{'s':{" + questions + ",'turn':'u'}}"), state()},
        {state("'ownedOpts':{'s':{'agent':'codex','cwd':'/w','cwd':'/v'}}"), state()},
        {state("'helpers':{'s':{'at':'1','at':'2'}}"), state()},
        {state("'rereads':{'c':{'digest':'d','owed':true,'owed':false}}"), state()},
        {state("'noticeCards':{'c':{'keepOnNextTurn':true,'keepOnNextTurn':false}}"), state()},
        {state("'codexQuestions':{'s':{" + questions + "}}"),
         state("'codexQuestions':{'s':{'turn':'t','keys':[],'updated':'2025-06-01T10:00:00Z'}}")},
    });
}

TEST(Persisted, OrdersQuestionKeysAndRefusesOtherShapes) {
    // Wraps the keys in a record that is otherwise whole, so that a dropped record can be put down
    // to the keys alone.
    const auto with_keys = [](const std::string& keys) {
        return state("'codexQuestions':{'s':{'turn':'t','keys':" + keys +
                     ",'updated':'2025-06-01T10:00:00Z'}}");
    };
    // Keys are ordered by their text and then by their number as a number, so 2 comes before 10,
    // and ['a',2] is kept once though given twice. A key that is not a pair of a text and a number
    // from zero upwards costs the whole record of the chat.
    expect_readings<Persisted>({
        {with_keys("[['b',1],['a',10],['a',2],['a',2]]"), with_keys("[['a',2],['a',10],['b',1]]")},
        {with_keys("[['a']]"), state()},
        {with_keys("[['a',1,2]]"), state()},
        {with_keys("[['a',-1]]"), state()},
    });
}

TEST(Reading, TakesTheLibertiesOfAModel) {
    // Spells out every member that is written even when empty, so that the cases below show only
    // the interaction and what follows it.
    const auto reading = [](const std::string& interaction, const std::string& lists) {
        return "{'level':'nothing','headline':'h','interaction':" + interaction +
               ",'replies':[],'points':[],'needs':'','next':[],'yes':'','yes_label':'','no':''," +
               lists + "}";
    };
    const std::string no_lists = "'choices':[],'verb':'','actions':[]";
    // Absent and null lists become empty ones. The interaction is trimmed, put in lower case and
    // has its hyphen turned into an underscore, so ' Pick-Many ' is read as 'pick_many'. One that
    // is still unknown, such as 'pick one' with a space, becomes null instead of an error, and
    // null is kept apart from 'none'. The defaults for null differ: 'suggested' becomes false but
    // 'on' becomes true. A null 'reply_fallback' is refused all the same.
    expect_readings<Reading>({
        {"{'level':'nothing','headline':'h','replies':null,'needs':null,'choices':null}",
         reading("null", no_lists)},
        {reading("' Pick-Many '", no_lists), reading("'pick_many'", no_lists)},
        {reading("'pick one'", no_lists), reading("null", no_lists)},
        {reading("{'none':null}", no_lists), reading("null", no_lists)},
        {reading("'none'",
                 "'choices':[{'label':'c','suggested':null}],'actions':[{'label':'a','on':null}]"),
         reading("'none'",
                 "'choices':[{'label':'c','send':null,'note':null,'suggested':false}],'verb':'',"
                 "'actions':[{'label':'a','detail':null,'amount':null,'on':true,'why':null}]")},
        {reading("null", "'reply_fallback':null"), "invalid type: null, expected a boolean"},
    });
}

}  // namespace
}  // namespace pelko::test
