#include <gmock/gmock.h>

#include "app/commands/families.h"
#include "tests/app/commands/calls.h"
#include "tests/support/core/test_core.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::commands {
namespace {

class RoutineCommands : public testing::Test {
protected:
    RoutineCommands() { add_routine_commands(commands, test.core()); }

    /// The routine that the command answers, or its error.
    Result<json::Value> call(std::string name, std::string_view arguments) {
        const auto answered = call_command(commands, std::move(name), arguments);
        if (!answered) return std::unexpected(answered.error());
        return json::parse(*answered);
    }

    /// The schedule of the routine that the command answers, or its error.
    std::string schedule_of(std::string name, std::string_view arguments) {
        const auto routine = call(std::move(name), arguments);
        return routine ? json::to_text((*routine)["schedule"]) : routine.error().message;
    }

    test::TestCore test;
    Dispatcher commands{test.core()};
};

// The page names the kind of a schedule in an object; a kind by number or a schedule given as an
// array of its members is refused.
TEST_F(RoutineCommands, TakeAScheduleOnlyAsAnObjectThatNamesItsKind) {
    const std::string refused =
        "invalid args `routine` for command `create_routine`: invalid type: ";
    const test::JsonCase cases[] = {
        {"{'kind':'weekdays','at':'08:30'}", "{'kind':'weekdays','at':'08:30'}"},
        {"{'at':'09:00','kind':'daily'}", "{'kind':'daily','at':'09:00'}"},
        {"['daily','09:00']", refused + "sequence, expected internally tagged enum Schedule"},
        {"[0,'09:00']", refused + "sequence, expected internally tagged enum Schedule"},
        {"{'kind':4,'at':'09:00'}", refused + "integer `4`, expected variant identifier"},
        {"{'kind':'daily','at':'9 o clock'}", "“9 o clock” is not a time like 09:00."},
    };
    for (const auto& [schedule, expected] : cases) {
        EXPECT_EQ(schedule_of("create_routine",
                              "{'routine':{'name':'n','prompt':'p','agent':'claude','schedule':" +
                                  schedule + "}}"),
                  test::json_text(expected))
            << schedule;
    }

    const auto listed = test::must(call("list_routines", "{}"));
    const auto id = std::string(listed[0]["id"].string_or());
    EXPECT_EQ(
        schedule_of("update_routine", "{'id':'" + id +
                                          "','routine':{'name':'n','prompt':'p','agent':"
                                          "'claude','schedule':{'kind':'once','at':'10:15'}}}"),
        test::json_text("{'kind':'once','at':'10:15'}"));
}

}  // namespace
}  // namespace pelko::commands
