/*
 * Adds one hook group per listed event to hooks.json and a trust block for them to config.toml,
 * and takes both out again. Each operation reads the two files into a snapshot and works out new
 * texts from it in memory. An installation writes only after its checks have passed: first the
 * backups, then the undo record, then hooks.json, then config.toml. Removal uses that record to
 * restore the exact earlier texts, and falls back to picking out Pelko's own entries where the
 * record or the files no longer match.
 */
#include "core/agent_files/codex/hook_installation.h"

#include "base/clock.h"
#include "base/data_file.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/json/form.h"
#include "base/text.h"
#include "core/agent_files/codex/trust_block.h"
#include "core/agent_files/hooks/settings_file.h"

namespace pelko::codex_files {

namespace {

using hook_files::hook_program_name;
using hook_files::replace_settings_file;

// One row of the table below. Its values go into both the group in hooks.json and the hash in
// config.toml, so the two stay in agreement.
struct HookEvent {
    std::string_view name;
    /// What trust entries call it.
    std::string_view key;
    // Such an event gets a matcher, in the group as well as in the hash; the others must have it
    // in neither.
    bool is_about_tools;
    int timeout_seconds;
};

constexpr HookEvent hook_events[] = {
    {"PermissionRequest", "permission_request", true, 86400},
    {"PreToolUse", "pre_tool_use", true, 10},
    {"PostToolUse", "post_tool_use", true, 30},
    {"Stop", "stop", false, 30},
    {"Interrupt", "interrupt", false, 3},
    {"UserPromptSubmit", "user_prompt_submit", false, 30},
    {"SessionStart", "session_start", false, 30},
    {"SessionEnd", "session_end", false, 3},
};
constexpr std::string_view every_tool = "*";

/// What it takes to undo an installation exactly.
struct UndoRecord {
    // Empty when there was no hooks.json, in which case undoing deletes the file instead of
    // writing an empty one.
    std::optional<std::string> hooks_before;
    // The exact text written. A file that still equals it has not been edited since, and can be
    // put back whole.
    std::string hooks_after;
    bool config_absent = false;
    // The exact text appended to config.toml, so that it can be found again and cut out.
    std::string block;
};

// Only `hooks_before` may be missing. A record without one of the others does not load, and
// removal then goes on as if there were none.
json::Form json_form(json::Tag<UndoRecord>) {
    return json::record("UndoRecord", json::defaulted("hooks_before", &UndoRecord::hooks_before),
                        json::required("hooks_after", &UndoRecord::hooks_after),
                        json::required("config_absent", &UndoRecord::config_absent),
                        json::required("block", &UndoRecord::block));
}

Path own_backups(const Path& backups_folder) {
    return backups_folder / "codex";
}

Path undo_file(const Path& backups_folder) {
    return own_backups(backups_folder) / "connect.json";
}

struct CodexFile {
    Path path;
    std::string text;
    // Tells an absent file from an empty one; both have empty text.
    bool exists = false;
};

struct CodexFiles {
    CodexFile hooks;
    CodexFile config;

    // Searches the raw text, so it also answers for a file that does not parse.
    bool have_our_hooks() const { return hooks.text.contains(hook_program_name); }
    bool have_our_block() const { return has_trust_block(config.text); }
};

Result<CodexFile> read_codex_file(const Path& path) {
    auto text = files::read(path);
    if (text) return CodexFile{path, std::move(*text), true};
    // An absent file is a normal start and reads as empty. Any other error must stop the change,
    // or the file would be taken for empty and overwritten.
    if (text.error().is_not_found()) return CodexFile{path};
    return fail("could not read {}: {}", path, text.error());
}

Result<CodexFiles> read_codex_files(const Path& codex_home) {
    auto hooks = TRY(read_codex_file(codex_home / "hooks.json"));
    auto config = TRY(read_codex_file(codex_home / "config.toml"));
    return CodexFiles{std::move(hooks), std::move(config)};
}

/// Both copies carry one time, which tells them apart from those of another change.
Result<void> back_up(const CodexFiles& current, const Path& backups_folder) {
    const auto taken = wall_now();
    for (const auto* file : {&current.hooks, &current.config}) {
        if (!file->exists) continue;
        TRY(hook_files::backup_settings_file(file->path, file->text, own_backups(backups_folder),
                                             taken));
    }
    return {};
}

Result<void> write_or_remove(const Path& path, const std::optional<std::string>& text) {
    if (text) return replace_settings_file(path, *text);
    // Links are resolved first, so that the file a link leads to is removed and not the link.
    return files::remove(TRY(hook_files::resolve_symlinks(path)));
}

Result<json::Value> parse_hooks(const CodexFile& file) {
    // Lets an absent or blank file start as an empty object, which the parser would otherwise
    // refuse.
    if (text::is_blank(file.text)) return json::Object{};
    auto hooks = json::parse(file.text);
    if (!hooks) return fail("hooks.json does not parse, so Pelko left it alone: {}", hooks.error());
    return hooks;
}

Result<std::set<std::string>> parse_trusted_keys(const CodexFile& file) {
    auto keys = trusted_hook_keys(file.text);
    if (!keys) return fail("config.toml does not parse, so Pelko left it alone: {}", keys.error());
    return keys;
}

std::string hooks_text(const json::Value& hooks) {
    return json::to_pretty_text(hooks) + '\n';
}

bool is_our_hook(const json::Value& hook) {
    return hook["command"].string_or().contains(hook_program_name);
}

// Names a hook by its position: with two groups already under PreToolUse, the first hook of a
// third gets "/home/.codex/hooks.json:pre_tool_use:2:0" for that path. Moving a group therefore
// changes its key.
std::string trust_key(const Path& hooks_file, const HookEvent& event, size_t group, size_t hook) {
    return fmt::format("{}:{}:{}:{}", hooks_file, event.key, group, hook);
}

/// Codex hashes the hook as it understands it: with its defaults filled in and its members sorted.
std::string trusted_hash(const HookEvent& event, std::string_view command) {
    // The members are added in sorted order here: event_name, hooks, matcher, and within the hook
    // async, command, timeout, type. `async` is a default that the group in hooks.json does not
    // spell out.
    json::Object identity{{"event_name", event.key}};
    identity.ensure_array("hooks").push_back(json::Object{{"async", false},
                                                          {"command", command},
                                                          {"timeout", event.timeout_seconds},
                                                          {"type", "command"}});
    if (event.is_about_tools) identity.set("matcher", every_tool);
    return "sha256:" + sha256_hex(json::to_text(std::move(identity)));
}

/// The hooks of the events that Pelko listens to, by their trust keys.
std::map<std::string, const json::Value*> hooks_by_key(const Path& hooks_file,
                                                       const json::Value& document) {
    // The pointers lead into `document`, which must outlive the map and stay unchanged while it is
    // used.
    std::map<std::string, const json::Value*> found;
    for (const auto& event : hook_events) {
        const auto groups = document["hooks"][event.name].elements();
        for (size_t group = 0; group < groups.size(); ++group) {
            const auto hooks = groups[group]["hooks"].elements();
            for (size_t hook = 0; hook < hooks.size(); ++hook) {
                found[trust_key(hooks_file, event, group, hook)] = &hooks[hook];
            }
        }
    }
    return found;
}

/// Appends a group to each event, and gives the entries by which Codex would trust them.
Result<std::vector<TrustEntry>> add_our_groups(json::Value& document, const Path& hooks_file,
                                               std::string_view command) {
    if (!document.is_object()) return fail("hooks.json is not a JSON object");
    if (document.has("hooks") && !document["hooks"].is_object()) {
        return fail("hooks.json: `hooks` is not an object");
    }
    auto& events = document.as_object()->ensure_object("hooks");
    std::vector<TrustEntry> entries;
    for (const auto& event : hook_events) {
        // Failing halfway leaves `document` with some groups added. That is only the caller's copy
        // in memory, and nothing has been written yet.
        if (events.has(event.name) && !events[event.name].is_array()) {
            return fail("hooks.json: `hooks.{}` is not a list", event.name);
        }
        json::Object group;
        if (event.is_about_tools) group.set("matcher", every_tool);
        group.ensure_array("hooks").push_back(json::Object{
            {"type", "command"}, {"command", command}, {"timeout", event.timeout_seconds}});

        auto& groups = events.ensure_array(event.name);
        // Must come before the group is appended: the size is then the index the group will get.
        // After two existing groups it is 2, and the hook is number 0, being the only one in its
        // group.
        entries.push_back(
            {trust_key(hooks_file, event, groups.size(), 0), trusted_hash(event, command)});
        groups.push_back(std::move(group));
    }
    return entries;
}

/// A group that also runs somebody else's command stays.
void strip_codex_hook_entries(json::Value& document) {
    if (!document["hooks"].is_object()) return;
    auto& events = document.find("hooks")->as_object()->members();
    for (auto& event : events) {
        if (!event.value.is_array()) continue;
        std::erase_if(*event.value.as_array(), [](const json::Value& group) {
            const auto hooks = group["hooks"].elements();
            // `all_of` is true for an empty list, so without the first test a group with no hooks
            // would count as Pelko's and be erased.
            return !hooks.empty() && std::ranges::all_of(hooks, is_our_hook);
        });
    }
    // Drops events whose list is now empty, so that the ones the installation created do not stay
    // behind as empty keys.
    std::erase_if(events, [](const auto& event) { return event.value == json::Array{}; });
}

Result<void> add_installation(const CodexFiles& current, std::string_view command,
                              const Path& backups_folder) {
    auto hooks = TRY(parse_hooks(current.hooks));
    const auto entries = TRY(add_our_groups(hooks, current.hooks.path, command));
    const auto trusted = TRY(parse_trusted_keys(current.config));
    for (const auto& entry : entries) {
        // An entry under the same key belongs to something else, since Pelko's own were removed
        // before this. It is neither replaced nor doubled.
        if (!trusted.contains(entry.key)) continue;
        return fail(
            "config.toml already has a hook trust entry for {}; Pelko did not change anything",
            entry.key);
    }
    UndoRecord undo{.hooks_after = hooks_text(hooks),
                    .config_absent = !current.config.exists,
                    .block = trust_block(current.config.text, entries)};
    if (current.hooks.exists) undo.hooks_before = current.hooks.text;
    const auto config = current.config.text + undo.block;
    // Tries the combined text before anything is written: a config.toml that parses alone may
    // still not parse with the block behind it.
    if (const auto parsed = trusted_hook_keys(config); !parsed) {
        return fail("Pelko's trust block would not parse in config.toml ({})", parsed.error());
    }

    TRY(back_up(current, backups_folder));
    // Pelko's own file, kept through the data folder that the core checked, where one is held: what
    // it says is written back into Codex's files.
    TRY(save_data_file(undo_file(backups_folder), json::to_pretty_text(undo)));
    // The undo record is on disk by now, so a stop at any point from here on can still be undone.
    // With hooks.json written and config.toml not, the next installation finds the hooks without a
    // block and starts over.
    TRY(replace_settings_file(current.hooks.path, undo.hooks_after));
    return replace_settings_file(current.config.path, config);
}

Result<void> remove_our_hooks(const CodexFile& file, const UndoRecord& undo) {
    // Without a record `hooks_after` is empty, which cannot match here: the caller passes only a
    // file whose text names the hook program.
    if (file.text == undo.hooks_after) return write_or_remove(file.path, undo.hooks_before);
    auto hooks = TRY(parse_hooks(file));
    strip_codex_hook_entries(hooks);
    return replace_settings_file(file.path, hooks_text(hooks));
}

// Cuts out the recorded block where it still stands word for word. Otherwise the block was edited
// or there is no record, and the trust blocks are judged by their keys.
std::string config_without_block(const CodexFiles& current, const UndoRecord& undo) {
    const auto around =
        undo.block.empty() ? std::nullopt : text::split_first(current.config.text, undo.block);
    if (around) {
        // The separator may hold the line break that ends the user's last line.
        const bool would_join_lines =
            !around->before.empty() && !around->before.ends_with('\n') && !around->after.empty();
        return fmt::format("{}{}{}", around->before, would_join_lines ? "\n" : "", around->after);
    }
    const auto recorded = trusted_hook_keys(undo.block).value_or(std::set<std::string>());
    const auto document = parse_hooks(current.hooks).value_or(nullptr);
    // `current` still holds hooks.json as it was before Pelko's groups were taken out, so the
    // positions in the keys still point to the right hooks.
    const auto hooks = hooks_by_key(current.hooks.path, document);
    // Recorded keys decide when there are any. Failing that, a key goes if its hook runs Pelko's
    // program, or if it belongs to this hooks.json but no listed hook is found for it.
    return remove_trust_blocks(current.config.text, [&](const std::string& key) {
        if (!recorded.empty()) return recorded.contains(key);
        return hooks.contains(key) ? is_our_hook(*hooks.at(key))
                                   : key.starts_with(current.hooks.path.native() + ':');
    });
}

Result<void> remove_installation(const CodexFiles& current, const Path& backups_folder) {
    // A missing or unreadable record becomes an empty one, and removal then goes by what the files
    // contain.
    const auto undo =
        json::from_text<UndoRecord>(read_data_bytes(undo_file(backups_folder)).value_or(""))
            .value_or(UndoRecord{});
    TRY(back_up(current, backups_folder));
    if (current.have_our_hooks()) TRY(remove_our_hooks(current.hooks, undo));
    if (current.have_our_block()) {
        std::optional config = config_without_block(current, undo);
        // Deletes a config.toml that the installation created. One that existed but was empty
        // stays, as an empty file.
        if (config->empty() && undo.config_absent) config.reset();
        TRY(write_or_remove(current.config.path, config));
    }
    // Comes last, so that a removal that failed earlier still has its record when tried again.
    // Failing to delete it does not fail the removal.
    std::ignore = remove_data_file(undo_file(backups_folder));
    return {};
}

// Compares the whole command, unlike `is_our_hook`, so a hook for another program path does not
// count. One match among the listed events is enough.
bool runs_command(const CodexFile& hooks_file, const json::Value& document,
                  std::string_view command) {
    return std::ranges::any_of(hooks_by_key(hooks_file.path, document), [&](const auto& hook) {
        return (*hook.second)["command"].as_string() == command;
    });
}

}  // namespace

Result<bool> install_codex_hooks(const Path& codex_home, const hook_files::HookProgram& program,
                                 const Path& backups_folder) {
    // Codex trusts its hooks by their file's path, which config.toml holds as UTF-8 text.
    if (!text::is_valid_utf8(codex_home.native())) {
        return fail(
            "Codex's folder {} has a path that is not all UTF-8, which Codex's config.toml cannot "
            "hold. Give the folders on that path names that are UTF-8, then connect again.",
            text::lossy_utf8(codex_home.native()));
    }
    const auto command = hook_files::hook_shell_command(program, AgentKind::Codex);
    auto current = TRY(read_codex_files(codex_home));
    const auto document = TRY(parse_hooks(current.hooks));
    // Both halves are needed: hooks without a trust block go on to be removed and installed again.
    if (runs_command(current.hooks, document, command) && current.have_our_block()) return false;

    if (current.have_our_hooks() || current.have_our_block()) {
        // Checked before the removal, which would otherwise rewrite hooks.json before the
        // installation fails on a config.toml that does not parse.
        TRY(parse_trusted_keys(current.config));
        TRY(remove_installation(current, backups_folder));
        // The removal changed the files, and the new keys, undo record and texts must be worked
        // out from what they hold now.
        current = TRY(read_codex_files(codex_home));
    }
    TRY(add_installation(current, command, backups_folder));
    return true;
}

Result<bool> disconnect_codex_hooks(const Path& codex_home, const Path& backups_folder) {
    const auto current = TRY(read_codex_files(codex_home));
    // Either half is enough to go on, so that an installation that stopped midway can be removed
    // too.
    if (!current.have_our_hooks() && !current.have_our_block()) return false;
    TRY(remove_installation(current, backups_folder));
    return true;
}

bool codex_hooks_connected(const Path& codex_home) {
    const auto current = read_codex_files(codex_home);
    return current && current->have_our_hooks() && current->have_our_block();
}

bool codex_hooks_current(const Path& codex_home, const hook_files::HookProgram& program) {
    const auto hooks = read_codex_file(codex_home / "hooks.json");
    if (!hooks) return false;
    const auto document = parse_hooks(*hooks);
    return document && runs_command(*hooks, *document,
                                    hook_files::hook_shell_command(program, AgentKind::Codex));
}

}  // namespace pelko::codex_files
