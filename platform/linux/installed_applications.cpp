/*
 * Finds the application entry that starts a given program, and the program that a given entry
 * starts. Both go through read_key_file and take the Exec line of the "Desktop Entry" group to
 * command_program, which passes over a leading `env`. The order of the folders matters:
 * application_entry takes the first file of each name and ignores later ones, and data_folders
 * puts the user's folder ahead of the shared ones.
 */
#include "platform/installed_applications.h"

#include <set>

#include "base/files.h"
#include "base/text.h"
#include "platform/linux/key_file.h"

namespace pelko::platform {
namespace {

constexpr std::string_view entry_group = "Desktop Entry";
constexpr std::string_view entry_extension = ".desktop";
/// An application entry is a few kilobytes; a larger file is read no further.
constexpr size_t longest_entry_bytes = 256 * 1024;

/// The first word of a command line as the entry format quotes it.
std::string first_argument(std::string_view command) {
    command = text::trim_start(command);
    if (!command.starts_with('"')) return std::string(command.substr(0, command.find(' ')));
    std::string argument;
    for (size_t index = 1; index < command.size() && command[index] != '"'; ++index) {
        // A backslash inside quotes stands for the character after it, so `"a\"b"` yields `a"b`
        // instead of ending at the inner quote.
        if (command[index] == '\\' && index + 1 < command.size()) ++index;
        argument += command[index];
    }
    return argument;
}

/// The command without its first word.
std::string_view rest_of(std::string_view command) {
    command = text::trim_start(command);
    const size_t end = command.starts_with('"') ? command.find('"', 1) : command.find(' ');
    // Empty when nothing follows, which also ends the loop in command_program: an empty word is
    // neither a setting nor an option.
    return end == std::string_view::npos ? std::string_view{} : command.substr(end + 1);
}

bool is_setting(std::string_view word) {
    return word.contains('=') && !word.starts_with('=');
}

/// The program that a command line starts, past any `env` with its options and settings.
std::optional<std::string> command_program(std::string_view command) {
    std::string program = first_argument(command);
    if (program == "env") {
        // For `env -u LANG A=1 /usr/bin/foo` the loop passes `-u`, then LANG because `-u` takes a
        // value, then the setting `A=1`, and stops at `/usr/bin/foo`.
        bool takes_value = false;
        do {
            // The options of `env` that are followed by a value of their own.
            takes_value = program == "-u" || program == "-C";
            command = rest_of(command);
            program = first_argument(command);
        } while (takes_value || is_setting(program) || program.starts_with('-'));
    }
    if (program.empty()) return std::nullopt;
    return program;
}

bool is_listed_entry(std::string_view text, std::string_view program) {
    bool hidden = false;
    std::optional<std::string> exec;
    for (const auto& entry : read_key_file(text)) {
        if (entry.group != entry_group) continue;
        // A hidden entry is one that the user has removed.
        if (entry.key == "Hidden") hidden = entry.value == "true";
        // The first Exec counts, as in entry_program.
        if (entry.key == "Exec" && !exec) exec = entry.value;
    }
    const auto started = exec && !hidden ? command_program(*exec) : std::nullopt;
    // Compares the file name alone: `/usr/bin/foo` matches "foo", while a `program` that holds a
    // slash matches nothing.
    return started && Path(*started).filename() == program;
}

}  // namespace

std::vector<Path> data_folders(const Path& user_home, const std::optional<Path>& data_home,
                               std::optional<std::string_view> data_dirs) {
    std::vector<Path> folders{data_home && data_home->is_absolute() ? *data_home
                                                                    : user_home / ".local/share"};
    // An empty variable counts as unset.
    const auto shared = data_dirs && !data_dirs->empty()
                            ? *data_dirs
                            : std::string_view("/usr/local/share:/usr/share");
    for (const auto folder : text::split(shared, ":")) {
        // Drops empty and relative parts: "/a::b:/c" adds /a and /c.
        if (folder.starts_with('/')) folders.emplace_back(folder);
    }
    return folders;
}

std::optional<std::string> entry_program(std::string_view entry_text) {
    for (const auto& entry : read_key_file(entry_text)) {
        if (entry.group == entry_group && entry.key == "Exec") return command_program(entry.value);
    }
    return std::nullopt;
}

std::optional<Path> application_entry(std::span<const Path> data_folders,
                                      std::string_view program) {
    std::set<Path> seen;
    for (const Path& folder : data_folders) {
        for (const auto& file : files::entries(folder / "applications")) {
            const Path name = file.path.filename();
            // The name is noted before the text is looked at, so a hidden or unreadable entry in
            // an earlier folder still masks the file of that name in a later one. Without that, an
            // application the user has removed would turn up again from the shared folders.
            if (!name.native().ends_with(entry_extension) || !seen.insert(name).second) continue;
            const auto text = files::read_head(file.path, longest_entry_bytes);
            if (text && is_listed_entry(*text, program)) return file.path;
        }
    }
    return std::nullopt;
}

}  // namespace pelko::platform
