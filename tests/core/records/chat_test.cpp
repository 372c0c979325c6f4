/*
 * Checks how sessions, their summaries, follow-up actions, thread pages, the app's state and its
 * settings are read from JSON and written back. Most cases go through the shared helpers as
 * sketches in single quotes, paired with the written form or the error where the two differ.
 * Follow-up actions are also read from parsed values under each source named here, because text
 * and values take different ways into the reader. Summaries contain other summaries, so their
 * tests cover depth and comparison too.
 */
#include <gmock/gmock.h>

#include "core/records/app_state.h"
#include "core/records/follow_ups.h"
#include "core/records/thread.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

// Whatever is given as first has to end in a comma. It stands before 'id', where the optional
// 'archive' and 'routine' are written.
std::string summary(const std::string& first = "") {
    return "{" + first +
           "'id':'s','agent':'claude','project':'p','cwd':'/w','title':'','state':'idle',"
           "'lastActive':'t','live':false}";
}

TEST(Session, IsWrittenInOneExactForm) {
    // The first session has only what is written in any case, including its three false
    // permissions. The second adds the optional members, some of them before 'id', and a queue
    // whose two items differ in which optional members they carry.
    expect_canonical<Session>({
        R"({'id':'s','agent':'claude','project':'p','cwd':'/w','state':'idle','since':'t',
            'canReply':false,'canInterject':false,'canStop':false})",
        R"({'taskProgress':{'done':1,'total':2},'id':'s','agent':'codex','project':'p',
            'projectRoot':'/r','worktree':'w','projectNative':true,'cwd':'/w','branch':'b',
            'state':'needs_you','since':'t','canReply':true,'canInterject':false,
            'followUps':{'items':[
                {'paused':false,'id':'a','revision':1,'text':'t','timing':'when_finished'},
                {'paused':true,'truncated':true,'id':'b','revision':2,'text':'t',
                 'timing':'right_now','status':'unconfirmed'}],
                'paused':true,'canSteer':false,'canInterrupt':true,'interruptAtTool':true,
                'turnId':'u'},
            'canStop':true,'pinned':true,'title':'T','lastActive':'l','routine':'r',
            'machine':{'id':'m','name':'n'},'startedBy':'claude'})",
    });
}

TEST(SessionSummary, NestsItsParents) {
    // The parent is a whole summary inside 'archive', so calls can be nested to add generations.
    const auto child_of = [](const std::string& parent) {
        return summary("'archive':{'subagent':true,'parent':" + parent + "},");
    };
    expect_canonical<SessionSummary>({
        child_of(child_of(summary())),
        R"({'taskProgress':{'done':0,'total':1},'archiveCard':{'id':'c','createdAt':'t'},
            'routine':'r','archive':{'pelko':true,'subagent':false},'id':'s','agent':'claude',
            'project':'p','projectRoot':'/r','worktree':'w','projectNative':true,'cwd':'/w',
            'title':'T','state':'working','lastActive':'t','live':true,'pinned':true,'snippet':'x',
            'startedBy':'codex'})",
    });

    // Each generation opens two objects, the summary and its archive, so 64 of them around the
    // innermost summary nest 129 deep. Reading has to end in an error here, because a reader that
    // recursed without a limit could run out of stack.
    std::string endless = summary();
    for (int generation = 0; generation < 64; ++generation) endless = child_of(endless);
    // A null parent is read as none and not written again, while an empty object is taken for a
    // summary and fails on its 'id'. That member is at place 4, behind four optional ones, hence
    // the length in the error for an empty array.
    expect_readings<SessionSummary>({
        {child_of("null"), summary("'archive':{'subagent':true},")},
        {child_of("{}"), "missing field `id`"},
        {"[]", "invalid length 4, expected struct SessionSummary with 18 elements"},
        {endless, "recursion limit exceeded"},
    });

    const auto read = [](const std::string& sketch) {
        return must(json::from_text<SessionSummary>(json_text(sketch)));
    };
    // The two sides are read separately, so they are equal only if the comparison looks into the
    // parents. A parent that differs in its routine, or is not there, has to make the children
    // differ.
    EXPECT_EQ(read(child_of(summary())), read(child_of(summary())));
    EXPECT_NE(read(child_of(summary())), read(child_of(summary("'routine':'r',"))));
    EXPECT_NE(read(child_of(summary())), read(child_of("null")));
}

TEST(FollowUpAction, IsToldApartByItsKind) {
    expect_canonical<FollowUpAction>({
        "{'kind':'add','text':'t','timing':'next_step'}",
        "{'kind':'edit','id':'i','revision':1,'text':'t'}",
        "{'kind':'retime','id':'i','revision':1,'timing':'right_now','expectedTurn':'u'}",
        "{'kind':'remove','id':'i','revision':4294967295}",
    });
    // The kind need not come first. A resume has no use for an 'id', so the 5 is dropped without a
    // complaint about its type.
    expect_readings<FollowUpAction>({
        {"{'id':5,'kind':'resume'}", "{'kind':'resume'}"},
        {"{'kind':'add','text':'t','timing':'interrupt'}",
         "unknown variant `interrupt`, expected one of `next_step`, `when_finished`, `right_now`"},
    });
}

/// A phone, another computer and the page all hand over parsed values, in which neither a number
/// in place of the kind nor an array of the members in their order is taken for an action.
TEST(FollowUpAction, IsToldApartByTheNameOfItsKindAlone) {
    // Collects every refused text, so that the loop below can try each one again as a parsed
    // value.
    std::vector<std::string> given;
    // The doubled braces are literal ones for fmt; only the single pair is replaced by the kind.
    for (const auto* kind : {"4", "0", "true", "null", "{}", "['resume']"}) {
        given.push_back(fmt::format("{{'kind':{},'text':'t','timing':'next_step'}}", kind));
        EXPECT_THAT(rewritten<FollowUpAction>(given.back()), testing::StartsWith("invalid type"))
            << given.back();
    }
    // These arrays are tried only as values, not as text.
    for (const auto* whole : {"['resume']", "['add','hi','when_finished']", "[4]", "[]"}) {
        given.emplace_back(whole);
    }
    for (const auto& text : given) {
        const auto value = must(json::parse(json_text(text)));
        for (const auto source :
             {json::Source::Parsed, json::Source::Buffered, json::Source::Arguments}) {
            EXPECT_THAT(error_of(json::from_value<FollowUpAction>(value, source)),
                        testing::HasSubstr("invalid type"))
                << text;
        }
    }
    // The counterpart to the refusals: a kind given by name is accepted from arguments even behind
    // a member that it does not use. Without this, a reader that refused all arguments would pass.
    const auto named = must(json::parse(json_text("{'text':'t','kind':'resume'}")));
    EXPECT_EQ(json::from_value<FollowUpAction>(named, json::Source::Arguments),
              FollowUpAction(ResumeFollowUps{}));
}

TEST(ThreadPage, IsWrittenInOneExactForm) {
    // An absent list and an empty one are kept apart: the queued item has no 'detail' or 'files',
    // while the activity writes both as []. Of the three kinds of sync, the patch is the one shown
    // with an order of items.
    expect_canonical<ThreadPage>({
        "{'items':[]}",
        "{'items':[],'sync':{'kind':'snapshot','version':'1'}}",
        "{'items':[],'sync':{'kind':'unchanged','version':'1','baseVersion':'1'}}",
        R"({'items':[{'id':'a','role':'queued','text':'t','at':'w'},
                {'tasks':[{'text':'t','status':'in_progress'}],'id':'b','role':'activity',
                 'text':'t','at':'w','live':false,'detail':[],'files':[]}],
            'sync':{'kind':'patch','version':'2','baseVersion':'1','order':['a','b']},
            'before':'a','links':[{'id':'i','label':'l'}]})",
    });
}

TEST(AppState, LeavesOutWhatIsZero) {
    const std::string settings =
        "{'launchAtLogin':false,'edgeTab':true,'setupDone':false,'shortcut':'Control+Alt+Space',"
        "'crossHelp':true,'remoteEnabled':false,'notifications':true}";
    // Both revisions and 'listHintsShown' disappear at zero, but 'answeredToday' is written even
    // then. The settings are those of a default-built state, with 'edgeTab', 'crossHelp' and
    // 'notifications' switched on.
    EXPECT_EQ(json::to_text(AppState{}),
              json_text("{'sessions':[],'deck':[],'skipped':[],'answeredToday':0,'canUndo':false,"
                        "'settings':" +
                        settings + ",'shelf':[]}"));
    expect_canonical<AppState>(
        {"{'sessions':[],'archiveRevision':1,'historyRevision':2,'deck':[],'skipped':[],"
         "'answeredToday':3,'canUndo':true,'settings':" +
         settings + ",'shelf':['s'],'listHintsShown':4}"});
}

TEST(Settings, NeedOnlyTheirTwoOldestMembers) {
    // Absent members get their defaults, and the routine cards are written in the order of their
    // keys, a before b. Members are checked as they are met, so the unknown 'often' is reported
    // before the absence of 'launchAtLogin'.
    expect_readings<Settings>({
        {"{'launchAtLogin':true,'edgeTab':false,'routineCards':{'b':'never','a':'auto'}}",
         "{'launchAtLogin':true,'edgeTab':false,'setupDone':false,'shortcut':'Control+Alt+Space',"
         "'crossHelp':true,'routineCards':{'a':'auto','b':'never'},'remoteEnabled':false,"
         "'notifications':true}"},
        {"{'edgeTab':true}", "missing field `launchAtLogin`"},
        {"[true]", "invalid length 1, expected struct Settings with 8 elements"},
        {"{'routineCards':{'a':'often'}}",
         "unknown variant `often`, expected one of `auto`, `always`, `never`"},
    });
}

}  // namespace
}  // namespace pelko::test
