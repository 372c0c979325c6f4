/*
 * Pins the JSON forms of schedules, routines and found groups: which members may be left out, what
 * stands in for them, and the exact error text for the rest. Cases are written with single quotes
 * for legibility, and the expected side is either the JSON written back or the error message. The
 * schedule is checked most closely, since it is read alone, inside a routine's input and from a
 * file, and these do not accept the same shapes.
 */
#include "core/records/routine.h"

#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

TEST(Schedule, IsToldApartByItsKind) {
    // Reading does not judge the values: a time may be any text and an interval may be 0, so code
    // that uses a schedule cannot count on either making sense.
    expect_canonical<Schedule>({
        "{'kind':'daily','at':'09:00'}",
        "{'kind':'weekdays','at':'any text'}",
        "{'kind':'weekly','day':'mon','at':'09:00'}",
        "{'kind':'hours','every':0}",
        "{'kind':'once','at':'09:00'}",
    });
    // The kind may come last and decides which members matter: `every` is dropped from a daily
    // schedule even though 'x' is no number, while -1 for `hours` fails as it does not fit a u32.
    expect_readings<Schedule>({
        {"{'at':'09:00','every':'x','kind':'daily'}", "{'kind':'daily','at':'09:00'}"},
        {"{'at':'09:00'}", "missing field `kind`"},
        {"{'kind':'hourly'}",
         "unknown variant `hourly`, expected one of `daily`, `weekdays`, `weekly`, `hours`, "
         "`once`"},
        {"{'kind':'hours','every':-1}", "invalid value: integer `-1`, expected u32"},
        {"null", "invalid type: null, expected internally tagged enum Schedule"},
    });
}

/// Another computer's routine list, a routine to be stored and the routines file all name the
/// kind of a schedule; its place in the list of kinds is refused. Only the file may give the
/// schedule as an array that starts with the kind's name.
TEST(Schedule, IsReadByTheNameOfItsKindAlone) {
    const struct {
        std::string given;
        std::string parsed;
        std::string in_file;
    } cases[] = {
        {"{'kind':0,'at':'09:00'}", "invalid type: integer `0`, expected variant identifier",
         "invalid type: integer `0`, expected variant identifier"},
        {"{'every':2,'kind':3}", "invalid type: integer `3`, expected variant identifier",
         "invalid type: integer `3`, expected variant identifier"},
        {"['daily','09:00']", "invalid type: sequence, expected internally tagged enum Schedule",
         "{'kind':'daily','at':'09:00'}"},
        {"[4,'09:00']", "invalid type: sequence, expected internally tagged enum Schedule",
         "invalid type: integer `4`, expected variant identifier"},
        {"{'kind':'hours','every':2}", "{'kind':'hours','every':2}", "{'kind':'hours','every':2}"},
    };
    for (const auto& [given, expected, in_file] : cases) {
        const auto schedule = must(json::parse(json_text(given)));
        // The schedule's error comes through the input unchanged, with no field path added, so one
        // expected text serves both readings.
        const auto input = must(json::parse(
            json_text("{'name':'n','prompt':'p','agent':'claude','schedule':" + given + "}")));
        for (const auto source :
             {json::Source::Parsed, json::Source::Buffered, json::Source::Arguments}) {
            const auto alone = json::from_value<Schedule>(schedule, source);
            EXPECT_EQ(alone ? json::to_text(*alone) : alone.error().message, json_text(expected))
                << given;
            const auto stored = json::from_value<RoutineInput>(input, source);
            EXPECT_EQ(stored ? json::to_text(stored->schedule) : stored.error().message,
                      json_text(expected))
                << given << " in an input";
        }
        // The file reading starts from the text itself rather than a parsed value, and here
        // `['daily','09:00']` becomes a daily schedule, while `[4,'09:00']` still fails on its
        // number.
        EXPECT_EQ(rewritten<Schedule>(given), json_text(in_file)) << given << " in a file";
    }
}

TEST(Routine, IsStricterThanItsInput) {
    expect_canonical<Routine>({R"({
        'id':'r','name':'n','prompt':'p','agent':'codex','folder':'/f','effort':'xhigh','model':'m',
        'permission':'auto','schedule':{'kind':'hours','every':2},'enabled':true,'brief':false,
        'recap':false,'createdAt':'c',
        'lastRun':{'at':'a','outcome':'skipped','headline':'h','sessionId':'s'},'nextRun':'x'})"});

    // Has no braces or leading comma, so that each case can put its own members in front.
    const std::string least =
        "'name':'n','prompt':'p','agent':'claude','schedule':{'kind':'hours','every':1}";
    // An empty folder will do but a missing one will not. A missing `recap` reads as false, and
    // unset optional members such as `effort` are left out when written.
    expect_readings<Routine>({
        {"{'id':'r'," + least + "}", "missing field `folder`"},
        {"{'id':'r','folder':'','enabled':false,'brief':true,'createdAt':'c'," + least + "}",
         "{'id':'r','name':'n','prompt':'p','agent':'claude','folder':'','schedule':{'kind':"
         "'hours','every':1},'enabled':false,'brief':true,'recap':false,'createdAt':'c'}"},
    });
    // Here a missing folder becomes empty and `enabled` starts as true, while unset choices are
    // written as null. Leaving the folder out is not the same as giving null, which is refused.
    expect_readings<RoutineInput>({
        {"{" + least + "}",
         "{'name':'n','prompt':'p','agent':'claude','folder':'','effort':null,'model':null,"
         "'permission':null,'schedule':{'kind':'hours','every':1},'enabled':true,'brief':false,"
         "'recap':false}"},
        {"{'folder':null," + least + "}", "invalid type: null, expected a string"},
    });
}

TEST(FoundGroup, ReadsWhatAnOlderComputerSends) {
    // A missing `key` becomes empty, a routine's `card` becomes 'auto' and a run's becomes false,
    // but a missing `level` stays out, so the first run is still told apart from the one marked
    // 'nothing'.
    expect_readings<FoundGroup>({
        {R"({'agent':'claude','app':'a','routines':[{'name':'n','description':'d','schedule':'s',
             'runs':[{'at':'1','headline':'h'},{'at':'2','level':'nothing','headline':'h'}]}]})",
         R"({'agent':'claude','app':'a','routines':[{'key':'','name':'n','description':'d',
             'schedule':'s','card':'auto','runs':[{'at':'1','headline':'h','card':false},
             {'at':'2','level':'nothing','headline':'h','card':false}]}]})"},
    });
}

}  // namespace
}  // namespace pelko::test
