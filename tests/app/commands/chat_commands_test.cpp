/*
 * Sends project edits and follow-up actions through a real dispatcher and checks that a tagged
 * argument is taken only as an object naming its variant by a string. Numbers and arrays must be
 * refused with the exact error text. For projects the stored file is read as well, to show that a
 * refused edit left no trace.
 */
#include <gmock/gmock.h>

#include "app/commands/families.h"
#include "core/projects/projects_file.h"
#include "tests/app/commands/calls.h"
#include "tests/support/core/test_core.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::commands {
namespace {

class ChatCommands : public testing::Test {
protected:
    // Both families go into one dispatcher, so that call reaches the commands of either.
    ChatCommands() {
        add_chat_commands(commands, test.core());
        add_chat_action_commands(commands, test.core());
    }

    /// The command's answer, or its error.
    std::string call(std::string name, std::string_view arguments) {
        const auto answered = call_command(commands, std::move(name), arguments);
        return answered ? *answered : answered.error().message;
    }

    // Reads the file in the data folder instead of asking a command, so the tests see what was
    // really stored.
    std::vector<projects::ProjectRecord> projects() const {
        return test::must(projects::load_projects_file(test.config.data_home));
    }

    // Declared before the dispatcher, which is built on its core and is destroyed first.
    test::TestCore test;
    Dispatcher commands{test.core()};
};

// A project edit whose action is a number, which once added or removed a project by the action's
// place in the list, changes nothing.
TEST_F(ChatCommands, EditAProjectOnlyByTheNameOfItsAction) {
    const auto numbered = test.home.make_folder("numbered").string();
    const auto named = test.home.make_folder("named").string();
    const std::string refused = "invalid args `edit` for command `edit_project`: invalid type: ";

    EXPECT_EQ(call("edit_project", "{'edit':{'action':0,'folder':'" + numbered + "','name':'n'}}"),
              refused + "integer `0`, expected variant identifier");
    EXPECT_EQ(call("edit_project", "{'edit':['add','" + numbered + "','n']}"),
              refused + "sequence, expected internally tagged enum ProjectEdit");
    EXPECT_EQ(call("edit_project", "{'edit':{'action':'add','folder':'" + named + "','name':'n'}}"),
              "null");
    // A single record, for the second folder, also proves that the two refused edits above added
    // nothing.
    const auto added = projects();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.front().folder, named);
    // The id is that of a stored project, so the number is all that can make this edit fail.
    EXPECT_EQ(call("edit_project", "{'edit':{'action':2,'id':'" + added.front().id + "'}}"),
              refused + "integer `2`, expected variant identifier");
    EXPECT_EQ(projects(), added);
}

TEST_F(ChatCommands, TakeAFollowUpActionOnlyAsAnObjectThatNamesItsKind) {
    const std::string refused = "invalid args `action` for command `follow_up`: invalid type: ";
    const test::JsonCase cases[] = {
        {"['resume']", "sequence, expected internally tagged enum FollowUpAction"},
        {"['add','hi','when_finished']",
         "sequence, expected internally tagged enum FollowUpAction"},
        {"{'kind':4}", "integer `4`, expected variant identifier"},
    };
    // No session “s” is made: the arguments are refused before it could matter.
    for (const auto& [action, expected] : cases) {
        EXPECT_EQ(call("follow_up", "{'sessionId':'s','action':" + action + "}"),
                  refused + expected)
            << action;
    }
}

}  // namespace
}  // namespace pelko::commands
