#include "core/records/routine.h"

#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

TEST(Schedule, IsToldApartByItsKind) {
    expect_canonical<Schedule>({
        "{'kind':'daily','at':'09:00'}",
        "{'kind':'weekdays','at':'any text'}",
        "{'kind':'weekly','day':'mon','at':'09:00'}",
        "{'kind':'hours','every':0}",
        "{'kind':'once','at':'09:00'}",
    });
    expect_readings<Schedule>({
        {"{'at':'09:00','every':'x','kind':'daily'}", "{'kind':'daily','at':'09:00'}"},
        {"['daily','09:00']", "{'kind':'daily','at':'09:00'}"},
        {"{'at':'09:00'}", "missing field `kind`"},
        {"{'kind':'hourly'}",
         "unknown variant `hourly`, expected one of `daily`, `weekdays`, `weekly`, `hours`, "
         "`once`"},
        {"{'kind':'hours','every':-1}", "invalid value: integer `-1`, expected u32"},
        {"['weekly']",
         "invalid length 0, expected struct variant Schedule::Weekly with 2 elements"},
        {"null", "invalid type: null, expected internally tagged enum Schedule"},
        {"{'kind':0,'at':'09:00'}", "invalid type: integer `0`, expected variant identifier"},
        {"[3,2]", "invalid type: integer `3`, expected variant identifier"},
    });
}

/// The schedule that a parsed value of each source reads as, or why it does not, given alone or
/// as the schedule of a routine's input.
void expect_schedules(bool in_input, std::initializer_list<JsonCase> cases) {
    for (const auto source :
         {json::Source::Parsed, json::Source::Buffered, json::Source::Arguments}) {
        for (const auto& [given, expected] : cases) {
            const auto read = [&]() -> Result<Schedule> {
                if (!in_input)
                    return json::from_value<Schedule>(must(json::parse(json_text(given))), source);
                const auto text =
                    "{'name':'n','prompt':'p','agent':'claude','schedule':" + given + "}";
                auto value =
                    json::from_value<RoutineInput>(must(json::parse(json_text(text))), source);
                if (!value) return std::unexpected(value.error());
                return value->schedule;
            }();
            EXPECT_EQ(read ? json::to_text(*read) : read.error().message, json_text(expected))
                << given << (in_input ? " in an input" : "") << " as source "
                << static_cast<int>(source);
        }
    }
}

TEST(Schedule, IsNamedWhereItIsToBeStoredAndMayBeNumberedInARecordOfAnotherComputer) {
    expect_schedules(
        false, {
                   {"{'kind':0,'at':'09:00'}", "{'kind':'daily','at':'09:00'}"},
                   {"{'every':2,'kind':3}", "{'kind':'hours','every':2}"},
                   {"[4,'09:00']", "{'kind':'once','at':'09:00'}"},
                   {"{'kind':5}", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
               });
    expect_schedules(
        true,
        {
            {"{'kind':0,'at':'09:00'}", "invalid type: integer `0`, expected variant identifier"},
            {"{'every':2,'kind':3}", "invalid type: integer `3`, expected variant identifier"},
            {"[4,'09:00']", "invalid type: integer `4`, expected variant identifier"},
            {"{'kind':'hours','every':2}", "{'kind':'hours','every':2}"},
        });
}

TEST(Routine, IsStricterThanItsInput) {
    expect_canonical<Routine>({R"({
        'id':'r','name':'n','prompt':'p','agent':'codex','folder':'/f','effort':'xhigh','model':'m',
        'permission':'auto','schedule':{'kind':'hours','every':2},'enabled':true,'brief':false,
        'recap':false,'createdAt':'c',
        'lastRun':{'at':'a','outcome':'skipped','headline':'h','sessionId':'s'},'nextRun':'x'})"});

    const std::string least = "'name':'n','prompt':'p','agent':'claude','schedule':['hours',1]";
    expect_readings<Routine>({
        {"{'id':'r'," + least + "}", "missing field `folder`"},
        {"{'id':'r','folder':'','enabled':false,'brief':true,'createdAt':'c'," + least + "}",
         "{'id':'r','name':'n','prompt':'p','agent':'claude','folder':'','schedule':{'kind':"
         "'hours','every':1},'enabled':false,'brief':true,'recap':false,'createdAt':'c'}"},
    });
    expect_readings<RoutineInput>({
        {"{" + least + "}",
         "{'name':'n','prompt':'p','agent':'claude','folder':'','effort':null,'model':null,"
         "'permission':null,'schedule':{'kind':'hours','every':1},'enabled':true,'brief':false,"
         "'recap':false}"},
        {"{'folder':null," + least + "}", "invalid type: null, expected a string"},
    });
}

TEST(FoundGroup, ReadsWhatAnOlderComputerSends) {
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
