/*
 * Checks the records about the agents on a computer, their accounts and usage, and the projects
 * there. Sketches in single quotes go through the shared helpers, which compare the written form
 * or the error. The cases mostly settle what happens to an absent member: it is left out, written
 * as null, filled with a default or refused.
 */
#include "core/records/agent_setup.h"
#include "core/records/projects.h"
#include "core/records/usage.h"
#include "tests/support/json_cases.h"

namespace pelko::test {
namespace {

// parse_effort trims its input and ignores case, but it takes the names and not the labels, so
// "Extra high" gives nothing. JSON is stricter and refuses even a capital letter.
TEST(Effort, IsReadLenientlyOnlyFromAgents) {
    EXPECT_EQ(parse_effort("  High\n"), Effort::High);
    EXPECT_EQ(parse_effort("XHIGH"), Effort::XHigh);
    EXPECT_EQ(parse_effort("Extra high"), std::nullopt);
    EXPECT_EQ(effort_label(Effort::XHigh), "Extra high");
    expect_readings<Effort>({{"'High'",
                              "unknown variant `High`, expected one of `low`, `medium`, `high`, "
                              "`xhigh`, `max`, `ultra`, `persistent`"}});
}

TEST(DetectedAgent, CarriesTheAgentsChoices) {
    expect_canonical<DetectedAgent>({R"({
        'agent':'claude','name':'n','found':true,'connected':false,'canConnect':true,'hint':'h',
        'connectNote':'c','manualStep':'m','signedIn':false,
        'options':{'models':[{'id':'a','label':'l','efforts':[]},
                {'note':'n','older':true,'permissions':[],'defaultPermission':'p','id':'b',
                 'label':'l','efforts':[{'note':'n','effort':'ultra','label':'l'}],
                 'defaultEffort':'max'}],
            'defaultModel':'a','permissions':[{'id':'p','label':'l','note':'n'}],
            'defaultPermission':'p'}})"});
    // The array ends before 'connectNote', which is then written as an empty string; the optional
    // members behind it stay away.
    expect_readings<DetectedAgent>({
        {"['grok','n',false,false,false,'h']",
         "{'agent':'grok','name':'n','found':false,'connected':false,'canConnect':false,"
         "'hint':'h','connectNote':''}"},
    });
    // Absent efforts become an empty list. The id is needed at place 4, behind four optional
    // members, which is the length reported for an empty array.
    expect_readings<ModelChoice>({
        {"{'id':'a','label':'l'}", "{'id':'a','label':'l','efforts':[]}"},
        {"[]", "invalid length 4, expected struct ModelChoice with 8 elements"},
    });
}

TEST(ClaudeAuth, ListsAccountsOnlyWhenThereAreSome) {
    // The first form has no 'accounts' at all, not an empty list.
    expect_canonical<ClaudeAuth>({
        "{'status':'missing','attempt':'idle','terminal':false,'command':'c','installUrl':'u'}",
        R"({'status':'signedOut','attempt':'timedOut','terminal':true,'command':'c',
            'installUrl':'u','accounts':[{'id':'a','name':'n','isTerminal':false,
            'status':'signedIn','outOfUsage':true}],'signingIn':'a'})",
    });
    expect_readings<AccountRow>({
        {"{'id':'a','name':'n','status':'unknown','outOfUsage':false}",
         "missing field `isTerminal`"},
        {"['a','n']", "invalid length 2, expected struct AccountRow with 5 elements"},
    });
}

TEST(AgentUsage, WritesUnknownTimesAsNull) {
    expect_canonical<AgentUsage>({R"({'agent':'codex','label':'l','status':'signedOut','windows':[
        {'minutes':300,'usedPercent':255,'resetsAt':-5,'observedAt':9}]})"});
    // Unlike most optional members, 'minutes' and 'resetsAt' are written as null when they are not
    // given. The percentage has to fit in eight bits: 255 passes above and 256 is refused.
    expect_readings<UsageWindow>({
        {"{'usedPercent':0,'observedAt':1}",
         "{'minutes':null,'usedPercent':0,'resetsAt':null,'observedAt':1}"},
        {"{'usedPercent':256}", "invalid value: integer `256`, expected u8"},
    });
}

TEST(Projects, AreAskedForEditedAndListed) {
    // A query may be empty, but a page within it has to be complete.
    expect_readings<ProjectQuery>({
        {"{}", "{'query':'','agent':null,'limit':0,'recent':0,'page':null}"},
        {"{'page':{'id':'g','offset':3}}", "missing field `settled`"},
    });
    // The value of 'action' decides which other members an edit has; a removal, for one, carries
    // just the id.
    expect_canonical<ProjectEdit>({
        "{'action':'add','folder':'/f','name':'n'}",
        "{'action':'rename','id':'g','name':'n'}",
        "{'action':'remove','id':'g'}",
    });
    expect_canonical<ProjectSnapshot>({
        "{'groups':[],'suggestions':[],'home':'/h'}",
        R"({'excluded':['s'],'groups':[{'id':'g','name':'n','folder':'/f','nativeName':'N',
            'workspaces':['/w'],'editable':false,'total':3,'waiting':2,'working':1,'latest':'',
            'sessions':[]}],'suggestions':[{'folder':'/s','count':4}],'home':'/h'})",
    });
}

}  // namespace
}  // namespace pelko::test
