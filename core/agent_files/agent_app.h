#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Chats that live in another application, and the targets by which the opener reaches them.
namespace pelko::agent_files {

struct AgentAppEntry {
    std::string app;     ///< Its name as shown: "Claude", "Codex".
    std::string target;  ///< A link, a `RunningCopy` as text, or the application's path.
    std::optional<std::string> folder;     ///< The Claude desktop data folder that holds the chat.
    std::optional<std::string> label;      ///< Without one: "Open in " and the name.
    std::optional<std::uint32_t> app_pid;  ///< Its process, while one is known.
    bool operator==(const AgentAppEntry&) const = default;
};

/// Whether the entry opens the very chat in the Claude desktop application.
bool is_claude_desktop_chat(const AgentAppEntry& entry);

/// The link that opens a chat of the Claude desktop application, for an id of the right form.
std::optional<std::string> claude_desktop_continue_link(std::string_view desktop_chat_id);

/// One running copy of an application, and the chat that it should show.
struct RunningCopy {
    std::uint32_t pid = 0;
    std::optional<std::string> link;
    bool operator==(const RunningCopy&) const = default;
};

/// "pid:42", followed by a space and the link if there is one.
std::string running_copy_target(const RunningCopy& copy);
/// Accepts only a Claude continue link, and no process id below 2.
std::optional<RunningCopy> parse_running_copy(std::string_view target);

/// "application:" and the path of an application to start: a desktop entry, or a program.
std::string application_target(std::string_view path);
/// Accepts only an absolute path.
std::optional<std::string> parse_application_target(std::string_view target);

/// Whether the text is made of ASCII letters, digits and the `extra` characters, and is not empty.
bool is_id_token(std::string_view text, std::string_view extra);

}  // namespace pelko::agent_files
