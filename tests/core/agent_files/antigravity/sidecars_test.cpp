/*
 * Lists the scheduled sidecars found under a scratch home and links conversations to the runs that
 * started them. Three places are read together: the manifests under config, the switch in
 * config.json, and the event files under antigravity/sidecar_data. A sidecar's name ties them,
 * with the plug-in's name in front if it came from one.
 */
#include "core/agent_files/antigravity/sidecars.h"

#include <gmock/gmock.h>

#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

using namespace antigravity_files;
using testing::ElementsAre;
using testing::Field;

// Doubled braces are how fmt writes single ones. The conversation's id is put in unescaped, so it
// must need no JSON escaping.
std::string event(std::string_view conversation) {
    return fmt::format(R"({{"payload":{{"newConversation":{{"conversationId":"{}"}}}}}})",
                       conversation);
}

class Sidecars : public testing::Test {
protected:
    void sidecar(const std::string& folder, std::string_view manifest) {
        home.write(folder + "/sidecar.json", manifest);
    }

    Scratch home;
};

TEST_F(Sidecars, AreListedByNameWithTheirScheduleAndLastRun) {
    home.write("config/config.json", R"({"sidecars":{"nightly":{"enabled":true}}})");
    sidecar("config/sidecars/nightly",
            R"({"builtin":"schedule","args":["0 9 * * 1-5"],"display_name":"beta",)"
            R"("description":"Looks   at the\nlogs"})");
    sidecar("config/sidecars/board", R"({"has_web_ui":true})");
    // Neither this folder, which has no manifest, nor the board with its web UI appears in the
    // list.
    home.make_folder("config/sidecars/empty");
    sidecar("config/plugins/tools/sidecars/sweep", R"({"builtin":"other","display_name":""})");
    // Sidecars of the plug-in "pelko" and of names that start with "pelko-" are left out.
    // "pelkoish" merely begins with the same letters, so it must stay.
    sidecar("config/plugins/pelko/sidecars/own", "{}");
    sidecar("config/plugins/pelko-extra/sidecars/own", "{}");
    sidecar("config/plugins/pelkoish/sidecars/theirs", R"({"display_name":"Alpha"})");
    home.write("antigravity/sidecar_data/nightly/events/20250131_090000.000-a.json", event("one"));
    home.write("antigravity/sidecar_data/nightly/events/20250201_080000.000-b.json", event("two"));
    // The name is too short to hold a time, so there is no last run, but the conversation is still
    // read from the content.
    home.write("antigravity/sidecar_data/sweep/events/short.json", event("three"));

    const auto sidecars = read_antigravity_sidecar_schedules(home.path());
    // An empty display name counts as none, so the last one is shown as "tools/sweep".
    ASSERT_THAT(sidecars, ElementsAre(Field(&SidecarSchedule::name, "Alpha"),
                                      Field(&SidecarSchedule::name, "beta"),
                                      Field(&SidecarSchedule::name, "tools/sweep")));
    const auto& nightly = sidecars[1];
    EXPECT_EQ(nightly.schedule, "Every weekday at 09:00");
    EXPECT_EQ(nightly.description, "Looks at the logs");
    // The time is taken from the name of the newest event file: 20250201_080000 becomes 2025-02-01
    // 08:00.
    EXPECT_EQ(nightly.last_run, "2025-02-01 08:00");
    EXPECT_EQ(nightly.last_conversation, "two");
    EXPECT_EQ(nightly.enabled, true);

    // A plug-in's sidecar keeps its events under its own name here.
    const auto& sweep = sidecars[2];
    EXPECT_EQ(sweep.schedule_text, std::nullopt);
    EXPECT_EQ(sweep.last_run, std::nullopt);
    EXPECT_EQ(sweep.last_conversation, "three");
    // Only nightly is in config.json. For the others the switch is unknown, which is not the same
    // as off.
    EXPECT_EQ(sweep.enabled, std::nullopt);
}

TEST_F(Sidecars, KnowTheConversationsThatTheirRunsStarted) {
    sidecar("config/sidecars/often", R"({"builtin":"schedule","args":["*/10 * * * *"]})");
    sidecar("config/plugins/tools/sidecars/daily",
            R"({"builtin":"schedule","args":["0 9 * * *"]})");
    home.write("antigravity/sidecar_data/often/events/20250201_080000.000.json", event("c-often"));
    // Here the events lie under the plug-in's name as well, unlike those of sweep in the test
    // above; both layouts are found.
    home.write("antigravity/sidecar_data/tools/daily/events/20250201_080000.000.json",
               event("c-daily"));

    // A run every ten minutes counts as frequent, while one a day leaves the flag at its default
    // of false.
    EXPECT_EQ(antigravity_sidecar_runs(home.path(), "c-often"),
              (FoundRun{.key = "antigravity:often", .name = "often", .frequent = true}));
    EXPECT_EQ(antigravity_sidecar_runs(home.path(), "c-daily"),
              (FoundRun{.key = "antigravity:tools/daily", .name = "tools/daily"}));
    EXPECT_EQ(antigravity_sidecar_runs(home.path(), "other"), std::nullopt);
}

}  // namespace
}  // namespace pelko::test
