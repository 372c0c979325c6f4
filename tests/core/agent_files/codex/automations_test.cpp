/*
 * Writes automation.toml files into a scratch home, lists them, and reads the list into
 * automations. The checks cover what fills in for missing or empty fields and what becomes of a
 * file that does not parse.
 */
#include "core/agent_files/codex/automations.h"

#include <gmock/gmock.h>

#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

using namespace codex_files;

TEST(CodexAutomations, ReadWhatEachOneIsAndWhereItRuns) {
    Scratch home;
    home.write("automations/a/automation.toml",
               "id = \"nightly\"\nname = \"\"\nstatus = \"ACTIVE\"\n"
               "rrule = \"FREQ=DAILY;BYHOUR=9\"\nprompt = \"Check the logs. Then report.\"\n"
               "target_thread_id = \"\"\ncwds = [\"/work/shop\"]\n");
    // This file is listed but gives no automation: five files, four automations. Index 1 below is
    // therefore folder c.
    home.write("automations/b/automation.toml", "id = [broken");
    home.write("automations/c/automation.toml",
               "id = \"c\"\nprompt = \"Version 1.2 is out\"\n[target]\ntype = \"worktree\"\n");
    home.write("automations/d/automation.toml", "id = \"d\"\n[target]\nname = \"x\"\n");
    home.write("automations/e/automation.toml", "id = \"e\"\ntarget = \"somewhere\"\n");
    // A folder without an automation.toml is not listed.
    home.make_folder("automations/f");

    const auto files = codex_automation_files(home.path());
    ASSERT_EQ(files.size(), 5u);
    const auto automations = read_codex_automations(files);
    ASSERT_EQ(automations.size(), 4u);

    // An empty name gives way to the id.
    EXPECT_EQ(automations[0].name, "nightly");
    EXPECT_EQ(automations[0].summary, "Check the logs.");
    EXPECT_EQ(automations[0].schedule, "Every day at 09:00");
    EXPECT_EQ(automations[0].place, "Project /work/shop");
    EXPECT_TRUE(automations[0].active);

    // The dot in "1.2" ends no sentence, as no space follows it.
    EXPECT_EQ(automations[1].summary, "Version 1.2 is out");
    EXPECT_EQ(automations[1].place, "Worktree");
    EXPECT_FALSE(automations[1].active);
    // A target table without a type reads "Target", while a target that is no table falls back to
    // "Local".
    EXPECT_EQ(automations[2].place, "Target");
    EXPECT_EQ(automations[3].place, "Local");
    EXPECT_EQ(automations[3].schedule, "No schedule");
}

}  // namespace
}  // namespace pelko::test
