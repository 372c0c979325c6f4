/*
 * Works out which application a Claude Code session runs in and builds the entry that opens the
 * chat there. For a running session, the process table gives a chain of ancestors, the chain gives
 * the host, and the host gives the entry. For a chat known only from the desktop application's
 * records, `ClaudeDesktops` builds the entry instead, and looks for a running copy if the data
 * folder is a custom one.
 */
#include "core/chats/claude_hosts.h"

#include "base/text.h"
#include "base/utility.h"

namespace pelko::chats {
namespace {

using agent_files::AgentAppEntry;
using agent_files::running_copy_target;

constexpr size_t ancestry_limit = 64;
// The leading slash makes the match cover the whole folder name, so a program in `MyClaude.app`
// does not count.
constexpr std::string_view desktop_program = "/Claude.app/Contents/MacOS/Claude";

std::vector<ClaudeDesktops::Process> running_desktops() {
    std::vector<ClaudeDesktops::Process> found;
    for (const auto& row : platform::process_table()) {
        if (row.executable.ends_with(desktop_program)) {
            found.push_back({row.pid, platform::process_arguments(row.pid)});
        }
    }
    return found;
}

bool uses_data_folder(std::span<const std::string> arguments, const Path& folder) {
    // Starts after the program's name and accepts both spellings, `--user-data-dir /x` as two
    // arguments and `--user-data-dir=/x` as one.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const auto value = arguments[i - 1] == "--user-data-dir"
                               ? arguments[i]
                               : text::strip_prefix(arguments[i], "--user-data-dir=");
        if (value && paths::same_components(*value, folder)) return true;
    }
    return false;
}

}  // namespace

std::vector<sessions::Ancestor> ancestry(std::span<const platform::ProcessRow> table,
                                         std::uint32_t pid) {
    std::vector<sessions::Ancestor> chain;
    // Stops below process 1, at the limit, or at a process that is in the chain already, which a
    // table with reused ids could otherwise turn into a loop. With 500 started by 400 and 400 by
    // 1, the chain is 500, 400.
    while (pid > 1 && chain.size() < ancestry_limit &&
           !contains(chain, pid, &sessions::Ancestor::pid)) {
        const auto row = std::ranges::lower_bound(table, pid, {}, &platform::ProcessRow::pid);
        // The binary search gives the next higher id when `pid` is absent, so the id has to be
        // compared too.
        if (row == table.end() || row->pid != pid) break;
        chain.push_back({pid, row->executable});
        pid = row->ppid;
    }
    return chain;
}

std::optional<HostApp> host_app_of(std::span<const sessions::Ancestor> chain) {
    std::optional<std::string> folder;
    std::optional<HostApp> host;
    for (const auto& process : chain) {
        const auto bundle = sessions::app_bundle_of(process.comm);
        if (host) {
            // Once a host is found, the climb goes on only through the same bundle. If 300 and its
            // parent 200 both lie in one application, the host's process becomes 200; a parent
            // outside it ends the search.
            if (bundle != host->bundle) break;
            host->pid = process.pid;
            continue;
        }
        if (!folder) folder = sessions::claude_app_support_path(process.comm);
        // The desktop application's own copy of Claude Code lies in a bundle too.
        if (bundle && &process != &chain.front() && !process.comm.contains("/claude-code")) {
            host = {*bundle, process.pid, folder};
        }
    }
    return host;
}

AgentAppEntry claude_app_entry(const HostApp& host,
                               const std::optional<claude_files::DesktopSession>& chat) {
    AgentAppEntry entry{.app = Path(host.bundle).stem(),
                        .target = host.bundle,
                        .folder = host.folder,
                        .app_pid = host.pid};
    // Other applications are opened by their bundle alone and keep the default label.
    if (entry.app != "Claude") return entry;

    const auto link = chat ? agent_files::claude_desktop_continue_link(chat->id) : std::nullopt;
    entry.label = link ? "Open in Claude" : "Open Claude";
    // A copy with a custom folder is addressed by its process, with or without a link. Otherwise
    // the link replaces the bundle as target, and without a link the bundle stays.
    if (host.folder && claude_files::is_custom_claude_folder(*host.folder)) {
        entry.target = running_copy_target({host.pid, link});
    } else if (link) {
        entry.target = *link;
    }
    return entry;
}

std::optional<std::uint32_t> ClaudeDesktops::find_claude_desktop_pid(const Path& folder) {
    // The processes are read once and then kept, so this object does not notice a copy that starts
    // or quits later.
    if (!processes_) processes_ = running_desktops();
    for (const auto& [pid, arguments] : *processes_) {
        if (uses_data_folder(arguments, folder)) return pid;
    }
    return std::nullopt;
}

std::optional<AgentAppEntry> ClaudeDesktops::claude_desktop_open_target(
    const claude_files::DesktopSession& chat) {
    const auto link = agent_files::claude_desktop_continue_link(chat.id);
    if (!link) return std::nullopt;
    AgentAppEntry entry{"Claude", *link, chat.folder.native(), "Open in Claude"};
    // Only a custom folder needs a running copy. For any other, the link is the target and
    // `app_pid` stays unset.
    if (claude_files::is_custom_claude_folder(chat.folder.native())) {
        entry.app_pid = find_claude_desktop_pid(chat.folder);
        if (!entry.app_pid) return std::nullopt;
        entry.target = running_copy_target({*entry.app_pid, link});
    }
    return entry;
}

bool is_app_installed(const Path& applications, std::string_view name) {
    // An application is a folder on macOS, so a plain file of that name does not count.
    return files::is_folder(applications / fmt::format("{}.app", name));
}

}  // namespace pelko::chats
