/*
 * Keeps one custom shortcut in GNOME's settings in two places: the entry's own keys at a fixed
 * path, and that path in the list of custom shortcuts. `take` fills the entry before it lists it,
 * and `release` unlists it before it resets the keys, so a listed path has its keys at each step.
 * Both sync at the end, and `take` then reads both places back for its result.
 */
#include "platform/linux/desktop/gnome_keybinding.h"

#include <string>
#include <vector>

#include "platform/linux/desktop_bindings.h"
#include "platform/linux/key_names.h"

namespace pelko::platform {
namespace {

constexpr const char* media_keys_schema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* list_key = "custom-keybindings";
constexpr const char* entry_schema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* entry_path = gnome_entry_path.data();
constexpr const char* entry_keys[] = {"name", "command", "binding"};
constexpr const char* entry_name = "Pelko: open the pop-out";

bool has_schema(const char* id, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, id, true);
    return schema && g_settings_schema_has_key(schema, key);
}

}  // namespace

std::unique_ptr<GnomeKeybinding> GnomeKeybinding::open() {
    // GLib aborts the program when settings are made for a schema that is not installed, so both
    // are looked up first.
    if (!has_schema(media_keys_schema, list_key) || !has_schema(entry_schema, "binding"))
        return nullptr;
    return std::make_unique<GnomeKeybinding>(
        Ref<GSettings>(g_settings_new(media_keys_schema)),
        Ref<GSettings>(g_settings_new_with_path(entry_schema, entry_path)));
}

GnomeKeybinding::GnomeKeybinding(Ref<GSettings> list, Ref<GSettings> entry)
    : list_(std::move(list)), entry_(std::move(entry)) {}

void GnomeKeybinding::release() {
    list_ours(false);
    for (const char* key : entry_keys) g_settings_reset(entry_.get(), key);
    g_settings_sync();
}

bool GnomeKeybinding::is_kept() const {
    g_auto(GStrv) paths = g_settings_get_strv(list_.get(), list_key);
    g_autofree char* binding = g_settings_get_string(entry_.get(), "binding");
    // Either trace is enough here, so keys whose path is not listed still count, while
    // `is_kept_as` asks for both.
    return g_strv_contains(paths, entry_path) || *binding;
}

bool GnomeKeybinding::take(const Shortcut& shortcut) {
    const auto binding = accelerator(shortcut);
    const auto command = shortcut_command();
    if (!binding || !command) return false;
    g_settings_set_string(entry_.get(), "name", entry_name);
    // GNOME runs it as it runs a desktop entry's.
    g_settings_set_string(entry_.get(), "command", launcher_command(*command).c_str());
    g_settings_set_string(entry_.get(), "binding", binding->c_str());
    list_ours(true);
    g_settings_sync();
    // A write that the settings' store could not commit is dropped once the sync is done, and
    // GNOME then binds nothing: only what reads back was kept.
    return is_kept_as(*binding);
}

bool GnomeKeybinding::is_kept_as(const std::string& binding) const {
    g_auto(GStrv) paths = g_settings_get_strv(list_.get(), list_key);
    g_autofree char* kept = g_settings_get_string(entry_.get(), "binding");
    return g_strv_contains(paths, entry_path) && binding == kept;
}

void GnomeKeybinding::list_ours(bool listed) {
    g_auto(GStrv) paths = g_settings_get_strv(list_.get(), list_key);
    std::vector<const char*> kept;
    for (char** path = paths; *path; ++path) {
        // Drops each occurrence of our path, so that it is listed once at most. The pointers are
        // borrowed from `paths`, which lives until the return.
        if (std::string_view(*path) != entry_path) kept.push_back(*path);
    }
    if (listed) kept.push_back(entry_path);
    kept.push_back(nullptr);
    // `kept` also counts its closing null, hence the 1: with one foreign path and ours to be
    // added, 1 + 1 is not 3, so the list is written.
    const bool unchanged =
        g_strv_length(paths) + 1 == kept.size() && (listed == g_strv_contains(paths, entry_path));
    if (!unchanged) g_settings_set_strv(list_.get(), list_key, kept.data());
}

}  // namespace pelko::platform
