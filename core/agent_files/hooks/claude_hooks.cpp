/*
 * Puts Pelko's hook entries into Claude's settings JSON, takes them out and tells whether they are
 * up to date. Connecting and disconnecting both read the file, change a copy and write only if it
 * differs. Installing strips our old entries first, so doing it twice gives the same result. The
 * presence check relies on that: it installs into a copy and compares.
 */
#include "core/agent_files/hooks/claude_hooks.h"

#include "base/clock.h"
#include "base/time.h"
#include "core/agent_files/hooks/settings_file.h"

namespace pelko::hook_files {
namespace {

enum class Subject { Tool, Session };
enum class Pace { AgentWaits, Background };

struct HookEntry {
    std::string_view event;
    Subject subject;
    std::chrono::seconds timeout;
    Pace pace;
};

constexpr std::chrono::seconds until_the_user_answers = 24h;

// Any change to this table makes `agent_hooks_present` false for files written before it, until
// they are connected again.
constexpr HookEntry hook_entries[] = {
    {"PermissionRequest", Subject::Tool, until_the_user_answers, Pace::AgentWaits},
    {"PreToolUse", Subject::Tool, 10s, Pace::AgentWaits},
    {"Stop", Subject::Session, 30s, Pace::AgentWaits},
    {"StopFailure", Subject::Session, 30s, Pace::Background},
    {"PostToolUse", Subject::Tool, 30s, Pace::Background},
    {"PostToolUseFailure", Subject::Tool, 30s, Pace::Background},
    {"PermissionDenied", Subject::Tool, 30s, Pace::Background},
    {"SessionStart", Subject::Session, 30s, Pace::Background},
    {"SessionEnd", Subject::Session, 30s, Pace::Background},
    {"UserPromptSubmit", Subject::Session, 30s, Pace::Background},
};

json::Object handler(std::string_view command, std::chrono::seconds timeout, Pace pace) {
    json::Object handler{{"type", "command"}, {"command", command}, {"timeout", timeout.count()}};
    if (pace == Pace::Background) handler.set("async", true);
    return handler;
}

/// Stays connected after a turn, so that a reply typed later can wake the session.
json::Object waiting_handler(std::string_view command) {
    // Runs the same program with the argument `wait`, in the background because it may last as
    // long as the timeout.
    auto waiting =
        handler(fmt::format("{} wait", command), until_the_user_answers, Pace::Background);
    waiting.set("asyncRewake", true);
    return waiting;
}

json::Object group_for(const HookEntry& entry, std::string_view command) {
    json::Object group;
    // Tool events are matched for every tool; session events get no matcher.
    if (entry.subject == Subject::Tool) group.set("matcher", "*");
    auto& handlers = group.ensure_array("hooks");
    handlers.emplace_back(handler(command, entry.timeout, entry.pace));
    if (entry.event == "Stop") handlers.emplace_back(waiting_handler(command));
    return group;
}

/// Removes from an array the elements that `goes` picks, which may change the ones that it keeps.
/// Gives whether that emptied the array.
bool empties(json::Value* array, auto goes) {
    auto* elements = array ? array->as_array() : nullptr;
    // An array that was empty already does not count as emptied, so the user's own empty lists
    // stay.
    if (!elements || elements->empty()) return false;
    for (auto element = elements->begin(); element != elements->end();) {
        element = goes(*element) ? elements->erase(element) : std::next(element);
    }
    return elements->empty();
}

// Looks for the program's name anywhere in the command, so entries that point to another path of
// it are ours too.
bool is_our_handler(const json::Value& handler) {
    return handler["command"].string_or().contains(hook_program_name);
}

// Removes our handlers from a group and tells whether the group should go. A group that also holds
// the user's handlers stays with those.
bool strip_group(json::Value& group) {
    return empties(group.find("hooks"), is_our_handler);
}

json::Object with_our_entries(json::Object settings, const HookProgram& program) {
    install_agent_hooks(settings, hook_shell_command(program, AgentKind::Claude));
    return settings;
}

Result<bool> write_if_changed(const Path& path, const SettingsFile& found,
                              const json::Object& wanted, const Path& backups) {
    // False means that the file already had the wanted content, and neither a backup nor a write
    // took place.
    if (wanted == found.object) return false;
    // The backup comes first, and if it fails nothing is written. Without earlier text there is
    // nothing to back up.
    if (found.text) TRY(backup_settings_file(path, *found.text, backups / "claude", wall_now()));
    TRY(write_settings_json(path, wanted));
    return true;
}

}  // namespace

void install_agent_hooks(json::Object& settings, std::string_view command) {
    // Without this, each connect would add another group to every event.
    strip_hook_entries(settings);
    auto& events = settings.ensure_object("hooks");
    for (const auto& entry : hook_entries) {
        events.ensure_array(entry.event).emplace_back(group_for(entry, command));
    }
}

void strip_hook_entries(json::Object& settings) {
    auto* hooks = settings.find("hooks");
    if (!hooks || !hooks->is_object()) return;
    auto& events = hooks->as_object()->members();
    for (auto event = events.begin(); event != events.end();) {
        // An event goes only when stripping emptied its list of groups, which in turn lose only
        // our handlers.
        event = empties(&event->value, strip_group) ? events.erase(event) : std::next(event);
    }
    if (events.empty()) settings.erase("hooks");
}

bool agent_hooks_present(const Path& settings_file, const HookProgram& program) {
    // Entries that an older Pelko wrote for such a path name a program that is not there.
    if (!check_hook_program(program)) return false;
    const auto found = read_json_object_file(settings_file);
    // Equal means that installing again would change nothing; a missing or outdated entry makes
    // the two differ. An unreadable file counts as not present.
    return found && with_our_entries(found->object, program) == found->object;
}

Result<bool> connect_claude_hooks(const Path& settings_file, const HookProgram& program,
                                  const Path& backups) {
    // A file that cannot be read as a JSON object ends the call here, before anything is written
    // over it.
    const auto found = TRY(read_json_object_file(settings_file));
    return write_if_changed(settings_file, found, with_our_entries(found.object, program), backups);
}

Result<bool> disconnect_claude_hooks(const Path& settings_file, const Path& backups) {
    const auto found = TRY(read_json_object_file(settings_file));
    auto stripped = found.object;
    strip_hook_entries(stripped);
    return write_if_changed(settings_file, found, stripped, backups);
}

}  // namespace pelko::hook_files
