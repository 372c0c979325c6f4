/*
 * Checks that shortcuts written in the notations of GNOME, KDE and sway all come out as the same
 * KeyChord values, so that one chord can be compared with any of them. The parsers are given plain
 * text, while the GNOME lookup runs against real GSettings schemas kept in memory. That test skips
 * itself when the memory backend or the schemas are not there, and it depends on the environment
 * being set before GSettings is first used.
 */
#include "platform/linux/desktop_bindings.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gmock/gmock.h>

namespace pelko::platform {
namespace {

using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

const KeyChord control_alt_space{.control = true, .alt = true, .symbol = "space"};

TEST(DesktopBindings, ReadsGnomeAccelerators) {
    // Modifier synonyms (Primary and Ctrl, Mod1 and Alt) and the case of the key must not matter.
    // Hyper has no field of its own and sets `other`, so that chord stays different from plain
    // Control+Alt+space. Text that is empty, disabled or cut off gives no chord.
    const std::pair<const char*, std::optional<KeyChord>> cases[] = {
        {"<Control><Alt>space", control_alt_space},
        {"<Primary><Alt>Space", control_alt_space},
        {"<Ctrl><Mod1>space", control_alt_space},
        {"<Super>L", KeyChord{.super = true, .symbol = "l"}},
        {"<Hyper><Control><Alt>space",
         KeyChord{.control = true, .alt = true, .other = true, .symbol = "space"}},
        {"disabled", std::nullopt},
        {"", std::nullopt},
        {"<Control", std::nullopt},
    };
    for (const auto& [accelerator, chord] : cases)
        EXPECT_EQ(gnome_accelerator(accelerator), chord) << accelerator;
    // The other source of chords is a shortcut with a key name such as "PageUp", which has to
    // become the same symbol, "page_up", that the desktop parsers give.
    EXPECT_EQ(chord_of({.control = true, .alt = true, .key = "Space"}), control_alt_space);
    EXPECT_EQ(chord_of({.control = true, .key = "PageUp"}),
              (KeyChord{.control = true, .symbol = "page_up"}));
}

// g_settings_new ends the whole process when a schema is not installed, so each one is looked up
// here first.
bool has_schema(const char* id) {
    g_autoptr(GSettingsSchema) schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), id, true);
    return schema != nullptr;
}

TEST(DesktopBindings, ReadsGnomesSettingsByTheirTitlesAndPassesOverEntriesItCannotOpen) {
    // Settings kept in this process's memory, never the user's.
    ::setenv("GSETTINGS_BACKEND", "memory", true);
    // GSettings picks its default backend once for each process. If something asked for it before
    // the variable was set, the choice stands, and the type name below shows it.
    g_autoptr(GSettingsBackend) backend = g_settings_backend_get_default();
    if (std::string_view(G_OBJECT_TYPE_NAME(backend)) != "GMemorySettingsBackend")
        GTEST_SKIP() << "GSettings keeps this process's settings elsewhere";
    const char* keys = "org.gnome.settings-daemon.plugins.media-keys";
    const char* custom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
    const char* wm = "org.gnome.desktop.wm.keybindings";
    if (!has_schema(keys) || !has_schema(custom) || !has_schema(wm))
        GTEST_SKIP() << "GNOME's schemas are not installed";
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", true);

    const char* user_entry = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/c0/";
    // The first two are not valid settings paths, which must begin and end with a slash, and have
    // to be passed over without stopping the entries after them.
    const char* list[] = {"/bad", "", user_entry, gnome_entry_path.data(), nullptr};
    g_autoptr(GSettings) media_keys = g_settings_new(keys);
    g_settings_set_strv(media_keys, "custom-keybindings", list);
    for (const char* path : {user_entry, gnome_entry_path.data()}) {
        g_autoptr(GSettings) entry = g_settings_new_with_path(custom, path);
        g_settings_set_string(entry, "binding", "<Primary><Alt>space");
        // This compares pointers, not text, which works because the loop goes over the very same
        // pointers.
        g_settings_set_string(entry, "name", path == user_entry ? "Terminal" : "Pelko");
    }
    g_autoptr(GSettings) window_manager = g_settings_new(wm);
    const char* applications[] = {"<Control><Alt>space", nullptr};
    g_settings_set_strv(window_manager, "switch-applications", applications);

    const auto bindings = desktop_bindings_of({.control = true, .alt = true, .key = "Space"});
    // Both custom entries have the same binding, yet the one at gnome_entry_path is left out. The
    // window manager's shortcut comes first, under a title that this test never sets.
    EXPECT_THAT(bindings, ElementsAre(Field(&DesktopBinding::action, "Switch applications"),
                                      Field(&DesktopBinding::action, "Terminal")));
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

TEST(DesktopBindings, ReadsKdeShortcutsWithTheirNames) {
    // Commas part the keys in use, the default keys and the name, and a tab parts alternatives
    // within the first field. The default Meta+Alt+K therefore does not appear.
    EXPECT_THAT(
        kde_shortcut_keys("Ctrl+Alt+Space\tMeta+PgUp,Meta+Alt+K,Switch to Next Keyboard Layout"),
        ElementsAre(control_alt_space, KeyChord{.super = true, .symbol = "page_up"}));
    // With "none" in use, the default is not taken in its place.
    EXPECT_THAT(kde_shortcut_keys("none,Ctrl+Alt+Space,Run"), IsEmpty());
    // The first comma is the key itself and the second ends the field, so splitting at every comma
    // would lose the key. The plus below is likewise both joiner and key.
    EXPECT_THAT(kde_shortcut_keys("Ctrl+,,none,Settings"),
                ElementsAre(KeyChord{.control = true, .symbol = "comma"}));
    EXPECT_THAT(kde_shortcut_keys("Ctrl++,none,Zoom In"),
                ElementsAre(KeyChord{.control = true, .symbol = "plus"}));
    // The name is all that follows the second comma, with its own commas kept.
    EXPECT_EQ(kde_action_name("Meta+K,Meta+K,Next, then back"), "Next, then back");
    EXPECT_EQ(kde_action_name("Meta+K"), std::nullopt);
}

TEST(DesktopBindings, ReadsSwayBindingsOutsideModes) {
    // $modplus begins with the name of $mod and also uses it in its value. It must give
    // Mod4+Shift; replacing the shorter name first would leave "Mod4plus+q".
    const auto bindings = sway_bindings(R"(
        # bindsym Ctrl+Alt+space exec commented
        set $mod Mod4
        set $modplus $mod+Shift
        bindsym --to-code $mod+Return exec foot
        bindsym $modplus+q kill
        bindsym {
            Ctrl+Alt+space input type:keyboard xkb_switch_layout next
        }
        mode "resize" {
            bindsym Ctrl+Alt+space resize shrink width 10px
        }
        bindcode 65 exec nothing
        bindsym Mod1+Control+space exec pelko --popout
    )");
    // Four bindings remain, in the order of the text: the comment, the binding inside the mode and
    // the bindcode line give none, while the one in the bindsym block counts.
    EXPECT_THAT(
        bindings,
        ElementsAre(
            Field(&SwayBinding::keys, KeyChord{.super = true, .symbol = "return"}),
            Field(&SwayBinding::keys, KeyChord{.shift = true, .super = true, .symbol = "q"}),
            Field(&SwayBinding::command, "input type:keyboard xkb_switch_layout next"),
            Field(&SwayBinding::keys, control_alt_space)));
    EXPECT_EQ(bindings[0].command, "exec foot");
}

}  // namespace
}  // namespace pelko::platform
