/*
 * Checks the steps that lead from a program to its desktop entry: splitting key files into groups,
 * taking the program out of an Exec line, and searching the data folders in order. The last test
 * writes real entries into a scratch folder, and its steps build on each other, since each file
 * written changes what the next lookup finds.
 */
#include "platform/installed_applications.h"

#include <gmock/gmock.h>

#include "platform/linux/key_file.h"
#include "tests/support/scratch.h"

namespace pelko::platform {
namespace {

using testing::ElementsAre;

TEST(KeyFile, ReadsGroupsAndDecodesEscapes) {
    // Only two lines give entries: a pair before any group, a comment and a line without "=" are
    // dropped. The value is trimmed before it is decoded, so the space from \s survives. An escape
    // that is not known, such as \; here, keeps its backslash.
    const auto entries = read_key_file(
        "orphan=1\n# note\n[One]\n a = b=c \nno pair\n\n[Two words]\r\nk=\\sx\\ty\\\\z\\;\r\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].group, "One");
    EXPECT_EQ(entries[0].key, "a");
    EXPECT_EQ(entries[0].value, "b=c");
    EXPECT_EQ(entries[1].group, "Two words");
    EXPECT_EQ(entries[1].value, " x\ty\\z\\;");
}

TEST(ApplicationEntry, TellsTheProgramThatItsCommandStarts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"[Desktop Entry]\nExec=/usr/share/antigravity/antigravity %F",
         "/usr/share/antigravity/antigravity"},
        {"[Desktop Entry]\nExec=\"/opt/My Editor/antigravity\" --new-window %F",
         "/opt/My Editor/antigravity"},
        {"[Desktop Entry]\nExec=env -u X LANG=C antigravity %U", "antigravity"},
        {"[Desktop Entry]\nExec=env", std::nullopt},
        {"[Desktop Action new]\nExec=antigravity --new", std::nullopt},
        {"Exec=antigravity", std::nullopt},
    };
    for (const auto& [text, program] : cases) EXPECT_EQ(entry_program(text), program) << text;
}

TEST(ApplicationEntry, FollowsTheDesktopsFoldersInTheirOrder) {
    const test::Scratch home;
    EXPECT_THAT(data_folders(home.path(), std::nullopt, std::nullopt),
                ElementsAre(home / ".local/share", "/usr/local/share", "/usr/share"));
    // A relative folder is ignored, and so are the empty and relative parts of the list:
    // "/a::b:/c" leaves /a and /c.
    EXPECT_THAT(data_folders(home.path(), "relative", "/a::b:/c"),
                ElementsAre(home / ".local/share", "/a", "/c"));
    // An empty list counts as unset and gives the two default folders.
    EXPECT_THAT(data_folders(home.path(), "/data", ""),
                ElementsAre("/data", "/usr/local/share", "/usr/share"));

    const Path folders[] = {home / "mine", home / "system"};
    home.write("system/applications/editor.desktop", "[Desktop Entry]\nExec=antigravity\n");
    EXPECT_EQ(application_entry(folders, "antigravity"),
              home / "system/applications/editor.desktop");
    EXPECT_EQ(application_entry(folders, "anti"), std::nullopt);
    // The same file name in an earlier folder hides the later one, and Hidden=true then takes the
    // application away altogether.
    home.write("mine/applications/editor.desktop",
               "[Desktop Entry]\nExec=antigravity\nHidden=true\n");
    EXPECT_EQ(application_entry(folders, "antigravity"), std::nullopt);
    home.write("mine/applications/editor.txt", "[Desktop Entry]\nExec=antigravity\n");
    EXPECT_EQ(application_entry(folders, "antigravity"), std::nullopt);
}

}  // namespace
}  // namespace pelko::platform
