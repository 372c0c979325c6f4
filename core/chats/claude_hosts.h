#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/agent_files/agent_app.h"
#include "core/agent_files/claude/desktop_sessions.h"
#include "core/sessions/origin.h"
#include "platform/processes.h"

/// Which application a Claude Code session lives in, and how to show the chat there.
namespace pelko::chats {

/// The process and those above it, the nearest first. `table` is ordered by process id.
std::vector<sessions::Ancestor> ancestry(std::span<const platform::ProcessRow> table,
                                         std::uint32_t pid);

struct HostApp {
    std::string bundle;
    std::uint32_t pid = 0;              ///< Of its topmost process.
    std::optional<std::string> folder;  ///< Of the Claude desktop application that ships the agent.
    bool operator==(const HostApp&) const = default;
};

/// The application that started the session whose ancestry this is.
std::optional<HostApp> host_app_of(std::span<const sessions::Ancestor> chain);

/// How to open a session that runs in `host`. `chat` is what the host keeps of it, if it is Claude.
agent_files::AgentAppEntry claude_app_entry(
    const HostApp& host, const std::optional<claude_files::DesktopSession>& chat);

/// The running copies of the Claude desktop application. Each further account has one of its own,
/// with its own data folder.
class ClaudeDesktops {
public:
    struct Process {
        std::uint32_t pid;
        std::vector<std::string> arguments;  ///< The program first.
    };

    /// Looks at the processes when it is first asked.
    ClaudeDesktops() = default;
    explicit ClaudeDesktops(std::vector<Process> processes) : processes_(std::move(processes)) {}

    /// The copy that was started with this data folder.
    std::optional<std::uint32_t> find_claude_desktop_pid(const Path& folder);

    /// How to open a desktop chat; nothing while its copy of the application is not running.
    std::optional<agent_files::AgentAppEntry> claude_desktop_open_target(
        const claude_files::DesktopSession& chat);

private:
    std::optional<std::vector<Process>> processes_;
};

bool is_app_installed(const Path& applications, std::string_view name);

}  // namespace pelko::chats
