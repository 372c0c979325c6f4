/*
 * Finds which shortcuts of GNOME, KDE Plasma or sway already use the same keys as a given
 * shortcut. `desktop_bindings_of` turns the shortcut into a `KeyChord`, picks the desktops by the
 * environment, and lets each append its matches to one shared list. GNOME's settings come through
 * GSettings, the other two from text files. A parser for each brings its notation to the same
 * form, modifier flags and a lower-case key symbol, so that matching is a plain comparison of
 * chords. What is absent or cannot be parsed adds nothing, so an empty result does not prove that
 * the keys are free.
 */
#include "platform/linux/desktop_bindings.h"

#include <gio/gio.h>

#include <map>

#include "base/distribution.h"
#include "base/environment.h"
#include "base/files.h"
#include "base/text.h"
#include "platform/linux/key_file.h"
#include "platform/linux/key_names.h"

namespace pelko::platform {
namespace {

/// Where GNOME keeps the keys of its window manager, its shell and its media keys.
constexpr const char* gnome_schemas[] = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.settings-daemon.plugins.media-keys",
};
constexpr const char* media_keys_schema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* custom_list_key = "custom-keybindings";
constexpr const char* custom_schema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr std::string_view kde_switcher = "KDE Keyboard Layout Switcher";
/// Configuration files are small; a larger one is read no further.
constexpr size_t longest_configuration_bytes = 1 << 20;

// Folds the spellings of all three desktops into four flags, whatever their case: "Primary" and
// "ctl" both set `control`. An unknown name returns false and leaves the chord as it was.
bool set_modifier(KeyChord& chord, std::string_view name) {
    const std::string lower = text::ascii_lower(name);
    if (lower == "control" || lower == "ctrl" || lower == "ctl" || lower == "primary") {
        chord.control = true;
    } else if (lower == "alt" || lower == "mod1") {
        chord.alt = true;
    } else if (lower == "shift") {
        chord.shift = true;
    } else if (lower == "super" || lower == "meta" || lower == "mod4" || lower == "logo") {
        chord.super = true;
    } else {
        return false;
    }
    return true;
}

/// Qt's names for keys whose X symbol is another word.
constexpr std::pair<std::string_view, std::string_view> qt_keys[] = {
    {"esc", "escape"},     {"del", "delete"},       {"ins", "insert"},
    {"pgup", "page_up"},   {"pgdown", "page_down"}, {"backspace", "backspace"},
    {"enter", "kp_enter"}, {"`", "grave"},          {"-", "minus"},
    {"=", "equal"},        {"[", "bracketleft"},    {"]", "bracketright"},
    {"\\", "backslash"},   {";", "semicolon"},      {"'", "apostrophe"},
    {",", "comma"},        {".", "period"},         {"/", "slash"},
    {"+", "plus"},
};

std::string qt_symbol(std::string_view key) {
    const std::string lower = text::ascii_lower(key);
    for (const auto& [name, symbol] : qt_keys) {
        if (name == lower) return std::string(symbol);
    }
    return lower;
}

/// "Ctrl+Alt+Space", as Qt and sway write keys: modifiers and the key, joined by "+".
std::optional<KeyChord> plus_joined(std::string_view keys, bool qt_names) {
    keys = text::trim(keys);
    // The key "+" itself, as in "Ctrl++".
    const bool ends_in_plus = keys.ends_with("++") || keys == "+";
    // "Ctrl++" loses two characters and leaves "Ctrl" as the modifier; "+" alone loses one and
    // leaves none.
    if (ends_in_plus) keys.remove_suffix(keys == "+" ? 1 : 2);
    auto parts = keys.empty() ? std::vector<std::string_view>{} : text::split(keys, "+");
    std::string_view key = ends_in_plus ? std::string_view("+") : std::string_view{};
    if (!ends_in_plus) {
        if (parts.empty()) return std::nullopt;
        key = parts.back();
        parts.pop_back();
    }
    if (key.empty()) return std::nullopt;
    KeyChord chord;
    for (const auto modifier : parts) {
        // A modifier beyond the four, such as "Mod2", is noted in `other`, which `chord_of` never
        // sets. If it were dropped, "Mod2+x" would pass for a plain "x".
        if (!set_modifier(chord, modifier)) chord.other = true;
    }
    chord.symbol = qt_names ? qt_symbol(key) : text::ascii_lower(key);
    return chord;
}

// Our own binding, told by the argument in its command, is no rival for the keys, so the searches
// of GNOME's custom entries and of sway's file skip it.
bool opens_our_popout(std::string_view command) {
    return command.contains(shortcut_argument);
}

/// Nothing without a home: the root holds no user's settings.
std::optional<Path> config_home() {
    const auto set = environment_variable("XDG_CONFIG_HOME");
    // A relative path is ignored as if the variable were unset, and `.config` in the home folder
    // is used.
    if (set && set->starts_with('/')) return Path(*set);
    const auto home = home_folder();
    return home ? std::optional(*home / ".config") : std::nullopt;
}

std::string read_text(const Path& file) {
    return files::read_head(file, longest_configuration_bytes).value_or("");
}

// GNOME

bool has_schema(const char* id) {
    // This must be asked before `g_settings_new`, which ends the program when the schema is not
    // installed. The `true` searches the parent sources as well.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, id, true);
    return schema != nullptr;
}

/// Every accelerator that a setting holds, whether it holds one or a list.
std::vector<std::string> accelerators_in(GVariant* value) {
    // Settings of any other type, such as a number or a switch, give an empty list and so never
    // match.
    std::vector<std::string> found;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        found.emplace_back(g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        // Only the array is ours to free: the strings in it belong to `value`, so they are copied.
        g_autofree const char** list = g_variant_get_strv(value, nullptr);
        for (const char** item = list; *item; ++item) found.emplace_back(*item);
    }
    return found;
}

bool binds(GVariant* value, const KeyChord& keys) {
    return std::ranges::any_of(accelerators_in(value), [&](const std::string& accelerator) {
        return gnome_accelerator(accelerator) == keys;
    });
}

/// What GNOME's keyboard settings call the setting: its summary, else its name.
std::string setting_title(GSettingsSchema* schema, const char* name) {
    g_autoptr(GSettingsSchemaKey) key = g_settings_schema_get_key(schema, name);
    const char* summary = g_settings_schema_key_get_summary(key);
    return summary && *summary ? summary : name;
}

/// A path that GSettings takes: it begins and ends with "/" and has no empty step. GSettings
/// gives nothing for any other, which the user may well have written into the list.
bool is_settings_path(std::string_view path) {
    return path.starts_with('/') && path.ends_with('/') && !path.contains("//");
}

void add_gnome_schema(const char* id, const KeyChord& keys, std::vector<DesktopBinding>& found) {
    g_autoptr(GSettings) settings = g_settings_new(id);
    g_autoptr(GSettingsSchema) schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    g_auto(GStrv) names = g_settings_schema_list_keys(schema);
    for (char** name = names; *name; ++name) {
        // This key lists the paths of the custom entries, not accelerators; `add_gnome_custom`
        // follows them.
        if (std::string_view(*name) == custom_list_key) continue;
        g_autoptr(GVariant) value = g_settings_get_value(settings, *name);
        if (!binds(value, keys)) continue;
        found.push_back(
            {.desktop = BindingDesktop::Gnome,
             .action = setting_title(schema, *name),
             .switches_keyboards = std::string_view(*name).starts_with("switch-input-source")});
    }
}

void add_gnome_custom(const KeyChord& keys, std::vector<DesktopBinding>& found) {
    if (!has_schema(custom_schema)) return;
    g_autoptr(GSettings) list = g_settings_new(media_keys_schema);
    g_auto(GStrv) paths = g_settings_get_strv(list, custom_list_key);
    for (char** path = paths; *path; ++path) {
        if (std::string_view(*path) == gnome_entry_path || !is_settings_path(*path)) continue;
        // The schema has no path of its own, so each entry is opened at the path that the list
        // gives for it.
        g_autoptr(GSettings) entry = g_settings_new_with_path(custom_schema, *path);
        g_autofree char* binding = g_settings_get_string(entry, "binding");
        g_autofree char* command = g_settings_get_string(entry, "command");
        g_autofree char* name = g_settings_get_string(entry, "name");
        if (gnome_accelerator(binding) != keys || opens_our_popout(command)) continue;
        found.push_back({.desktop = BindingDesktop::Gnome, .action = *name ? name : command});
    }
}

void add_gnome(const KeyChord& keys, std::vector<DesktopBinding>& found) {
    for (const char* id : gnome_schemas) {
        if (has_schema(id)) add_gnome_schema(id, keys, found);
    }
    // The list of custom entries is a key of the media keys schema, which `add_gnome_custom` opens
    // unchecked, relying on this test.
    if (has_schema(media_keys_schema)) add_gnome_custom(keys, found);
}

// KDE Plasma

void add_kde(const KeyChord& keys, std::vector<DesktopBinding>& found) {
    const auto folder = config_home();
    if (!folder) return;
    const Path file = *folder / "kglobalshortcutsrc";
    for (const auto& entry : read_key_file(read_text(file))) {
        // Such keys, like `_k_friendly_name`, describe the group and bind nothing.
        if (entry.key.starts_with("_k_")) continue;
        const auto bound = kde_shortcut_keys(entry.value);
        if (std::ranges::find(bound, keys) == bound.end()) continue;
        // Ours, where the desktop portal bound the shortcut for us: its component is named by
        // our identifier, or else its action by our name.
        const auto name = kde_action_name(entry.value);
        if (entry.group.contains(distribution::identifier) || (name && name->contains("Pelko")))
            continue;
        found.push_back({.desktop = BindingDesktop::Kde,
                         .action = name.value_or(entry.key),
                         .switches_keyboards = entry.group == kde_switcher,
                         .file = file});
    }
}

// sway

/// The file that sway reads, in the order in which it looks.
std::optional<Path> sway_configuration() {
    // The first of these that exists is the only one read, so a user's own file hides the one in
    // `/etc`.
    std::vector<Path> candidates;
    if (const auto home = home_folder()) candidates.push_back(*home / ".sway/config");
    if (const auto folder = config_home()) candidates.push_back(*folder / "sway/config");
    candidates.emplace_back("/etc/sway/config");
    for (const Path& file : candidates) {
        if (files::is_file(file)) return file;
    }
    return std::nullopt;
}

void add_sway(const KeyChord& keys, std::vector<DesktopBinding>& found) {
    const auto file = sway_configuration();
    if (!file) return;
    for (const auto& binding : sway_bindings(read_text(*file))) {
        if (binding.keys != keys || opens_our_popout(binding.command)) continue;
        found.push_back({.desktop = BindingDesktop::Sway,
                         .action = binding.command,
                         .switches_keyboards = binding.command.contains("xkb_switch_layout"),
                         .file = *file});
    }
}

bool runs_desktop(std::string_view name) {
    // The variable may list several names: "ubuntu:GNOME" matches "gnome". Only the list is
    // folded, so `name` must be given in lower case. A prefix is enough, so "GNOME-Classic"
    // matches as well.
    const std::string desktops = environment_variable("XDG_CURRENT_DESKTOP").value_or("");
    return std::ranges::any_of(text::split(desktops, ":"), [&](std::string_view desktop) {
        return text::ascii_lower(desktop).starts_with(name);
    });
}

/// Replaces each `$name` that `set` defined, the longest names first.
std::string with_variables(std::string_view line, const std::map<std::string, std::string>& set) {
    // The map sorts a name before its own extensions, so going backwards replaces `$mod1` before
    // `$mod`. Forwards, with `$mod` as "Mod4", `$mod1+x` would become "Mod41+x".
    std::string expanded(line);
    for (auto variable = set.rbegin(); variable != set.rend(); ++variable) {
        expanded = text::replace_all(expanded, variable->first, variable->second);
    }
    return expanded;
}

/// The keys and the command of "[--flags] keys command".
std::optional<SwayBinding> sway_binding(std::string_view rest) {
    // "--release Mod4+d exec menu" gives the keys "Mod4+d" and the command "exec menu". The
    // command is joined from its words, so a run of blanks in it shrinks to one.
    auto words = text::words(rest);
    auto word = words.begin();
    while (word != words.end() && word->starts_with("--")) ++word;
    if (word == words.end()) return std::nullopt;
    const auto keys = plus_joined(*word, false);
    if (!keys) return std::nullopt;
    const std::vector<std::string_view> command(std::next(word), words.end());
    return SwayBinding{*keys, text::join(command, " ")};
}

}  // namespace

// The modifiers carry over as they are, and the key becomes its symbol in lower case, because the
// parsers lower theirs too. A key without a symbol leaves nothing to compare, so there is no
// chord.
std::optional<KeyChord> chord_of(const Shortcut& shortcut) {
    const auto symbol = key_symbol(shortcut.key);
    if (!symbol) return std::nullopt;
    return KeyChord{.control = shortcut.control,
                    .alt = shortcut.alt,
                    .shift = shortcut.shift,
                    .super = shortcut.super,
                    .symbol = text::ascii_lower(*symbol)};
}

std::optional<KeyChord> gnome_accelerator(std::string_view accelerator) {
    KeyChord chord;
    std::string_view rest = text::trim(accelerator);
    while (rest.starts_with('<')) {
        // With Control and then Alt before "space", the first `>` is at 8, so the name is the 7
        // characters from 1 on, and 9 are removed. The next round takes "Alt", and "space" is left
        // as the key.
        const size_t end = rest.find('>');
        if (end == std::string_view::npos) return std::nullopt;
        if (!set_modifier(chord, rest.substr(1, end - 1))) chord.other = true;
        rest.remove_prefix(end + 1);
    }
    if (rest.empty() || rest == "disabled") return std::nullopt;
    chord.symbol = text::ascii_lower(rest);
    return chord;
}

std::vector<KeyChord> kde_shortcut_keys(std::string_view value) {
    // The field ends at the first comma that follows a key: "Ctrl+," binds the comma key, and
    // "Ctrl++," the plus key.
    const auto is_key = [&](size_t comma) {
        // In "Ctrl+,,none" the comma at 5 follows a single "+" and is the key, so the field ends
        // at the comma at 6. In "Ctrl++,none" the comma at 6 follows two, so the second "+" is the
        // key and the field ends there.
        return comma > 0 && value[comma - 1] == '+' && !(comma > 1 && value[comma - 2] == '+');
    };
    size_t end = value.find(',');
    while (end != std::string_view::npos && is_key(end)) end = value.find(',', end + 1);
    std::vector<KeyChord> chords;
    // Tabs part the alternative chords of one action. Without an ending comma `end` is `npos`, and
    // the whole value is the field.
    for (const auto keys : text::split(value.substr(0, end), "\t")) {
        if (text::ascii_lower(text::trim(keys)) == "none") continue;
        if (auto chord = plus_joined(keys, true)) chords.push_back(*std::move(chord));
    }
    return chords;
}

std::optional<std::string> kde_action_name(std::string_view value) {
    const auto fields = text::split(value, ",");
    if (fields.size() < 3) return std::nullopt;
    // The name starts at the third field and may hold commas itself, so the rest is joined again:
    // "Meta+L,none,Lock, then sleep" gives "Lock, then sleep".
    const std::vector<std::string_view> name(fields.begin() + 2, fields.end());
    auto joined = text::join(name, ",");
    if (text::trim(joined).empty()) return std::nullopt;
    return joined;
}

// Goes through the text once from top to bottom: a variable counts only from its `set` onwards,
// and bindings are kept only outside blocks or in a top-level `bindsym` block.
std::vector<SwayBinding> sway_bindings(std::string_view configuration) {
    std::map<std::string, std::string> variables;
    std::vector<SwayBinding> found;
    // The blocks that the line stands in: "bindsym" for a block of bindings, or anything else.
    std::vector<std::string> blocks;
    for (const auto raw : text::lines(configuration)) {
        const auto line = text::trim(raw);
        if (line.empty() || line.starts_with('#')) continue;
        if (line == "}") {
            if (!blocks.empty()) blocks.pop_back();
            continue;
        }
        const std::string expanded = with_variables(line, variables);
        auto words = text::words(expanded);
        if (line.ends_with('{')) {
            blocks.emplace_back(words.front());
            continue;
        }
        if (!blocks.empty()) {
            // Bindings in a `mode` block hold only while that mode is on, so they are passed over,
            // as is whatever lies in nested blocks.
            if (blocks.back() != "bindsym" || blocks.size() > 1) continue;
            // Lines in such a block leave out the word `bindsym`, so the whole line is the
            // binding.
            if (auto binding = sway_binding(expanded)) found.push_back(*std::move(binding));
            continue;
        }
        // Its name as written, not as an earlier `set` of it would expand it.
        const auto written = text::words(line);
        if (written.front() == "set" && written.size() >= 3 && written[1].starts_with('$')) {
            const auto value = text::split_first(line, written[1]);
            // The value is expanded here, once: after `set $mod Mod4`, `set $menu $mod+d` stores
            // "Mod4+d", and setting `$mod` again later leaves `$menu` as it is.
            variables[std::string(written[1])] =
                with_variables(text::trim(value->after), variables);
        } else if (words.front() == "bindsym") {
            if (auto binding = sway_binding(expanded.substr(words.front().size())))
                found.push_back(*std::move(binding));
        }
    }
    return found;
}

std::vector<DesktopBinding> desktop_bindings_of(const Shortcut& shortcut) {
    const auto keys = chord_of(shortcut);
    if (!keys) return {};
    std::vector<DesktopBinding> found;
    if (runs_desktop("gnome")) add_gnome(*keys, found);
    if (runs_desktop("kde")) add_kde(*keys, found);
    // sway sets `SWAYSOCK` for the programs it starts, so it is recognised even where
    // `XDG_CURRENT_DESKTOP` is unset.
    if (runs_desktop("sway") || environment_variable("SWAYSOCK")) add_sway(*keys, found);
    return found;
}

}  // namespace pelko::platform
