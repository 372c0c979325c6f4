/*
 * Writes small SKILL.md files into a scratch home and checks what is read back: which folders
 * count as tasks, how their front matter fills the fields, and which task a prompt leads to.
 */
#include "core/agent_files/claude/scheduled_tasks.h"

#include <gmock/gmock.h>

#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

using namespace claude_files;

TEST(ClaudeScheduledTasks, AreReadFromTheirFrontMatter) {
    Scratch home;
    home.write("scheduled-tasks/report/SKILL.md",
               "---\nname: \"Morning report\"\ncron: 0 8 * * *\ndescription: Sums up\n---\nBody");
    home.write("scheduled-tasks/plain/SKILL.md", "No front matter here.");
    // Front matter without a name still makes a task, which goes by its folder's name; the file
    // above, without front matter, makes none.
    home.write("scheduled-tasks/bare/SKILL.md", "---\nother: x\n---\n");

    EXPECT_EQ(read_claude_scheduled_tasks(home.path()),
              (std::vector<ScheduledTask>{{.folder_name = "bare", .name = "bare"},
                                          {.folder_name = "report",
                                           .name = "Morning report",
                                           .description = "Sums up",
                                           .schedule = "0 8 * * *"}}));
}

TEST(ClaudeScheduledTasks, ThePromptNamesTheLongestFolderItHolds) {
    Scratch home;
    home.write("scheduled-tasks/check/SKILL.md", "---\nschedule: '0 9 * * *'\n---\n");
    home.write("scheduled-tasks/check-deps/SKILL.md",
               "---\nname: Deps\nschedule: \"*/30 * * * *\"\n---\n");

    // Both folder names occur in this prompt, and "check" would give the schedule "0 9 * * *". The
    // longer name has to win.
    const auto task = scheduled_task_for_prompt(home.path(), "Run the check-deps task now");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->folder_name, "check-deps");
    EXPECT_EQ(task->schedule, "*/30 * * * *");
    EXPECT_EQ(scheduled_task_for_prompt(home.path(), "nothing"), std::nullopt);
}

}  // namespace
}  // namespace pelko::test
