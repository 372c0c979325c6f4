#include "hook/origin.h"

#include "hook/agent_argv.h"
#include "hook/json.h"
#include "hook/system.h"
#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr std::size_t origin_ancestor_limit = 64;
constexpr std::size_t agent_search_depth = 3;
constexpr const char* attended_variable = "CLAUDE_CODE_SESSION_ATTENDED";

/// Nearest first, and without the system's first process.
std::vector<Ancestor> ancestor_chain() {
    std::vector<Ancestor> chain;
    std::vector<Pid> visited;
    auto pid = static_cast<Pid>(::getppid());
    while (pid > 1 && visited.size() < origin_ancestor_limit && !std::ranges::count(visited, pid)) {
        visited.push_back(pid);
        auto process = look_up_process(pid);
        if (!process) break;
        if (!process->program.empty()) chain.push_back({pid, std::move(process->program)});
        pid = process->parent;
    }
    return chain;
}

/// The system reports where a link leads: "claude" is a link to "claude.exe" when npm installed it,
/// and to a file named after the version when its own installer did.
bool is_agent_program(Agent agent, std::string_view path) {
    const auto name = program_name(path);
    if (agent == Agent::Codex) return name == "codex" || name.starts_with("codex-");
    return is_listed(name, {"claude", "claude.exe"}) || path.contains("/claude/versions/");
}

bool is_shell(std::string_view name) {
    return is_listed(name, {"bash", "dash", "fish", "zsh", "ksh", "sh"});
}

bool is_set(const char* variable) {
    return !trim(environment_text(variable)).empty();
}

void append_item(std::string& list, std::string_view item) {
    list.append(list.empty() ? "" : ",").append(item);
}

std::string ancestors_json(std::span<const Ancestor> ancestors) {
    std::string list;
    for (const auto& [pid, comm] : ancestors) {
        append_item(list,
                    R"({"pid":)" + std::to_string(pid) + R"(,"comm":)" + json_quoted(comm) + "}");
    }
    return "[" + list + "]";
}

bool is_other_codex_thread(std::string_view event) {
    if (!is_set("CODEX_THREAD_ID")) return false;
    const auto session_id = find_json_string_field(event, "session_id").value_or("");
    return !session_id.empty() && session_id != environment_text("CODEX_THREAD_ID");
}

std::string environment_json(std::string_view event) {
    const std::pair<std::string_view, bool> flags[] = {
        {"claudeCode", is_set("CLAUDECODE")},
        {"codexThread", is_set("CODEX_THREAD_ID")},
        {"codexOtherThread", is_other_codex_thread(event)},
        {"codexSandbox", is_set("CODEX_SANDBOX")},
        {"antigravityAgent", is_set("ANTIGRAVITY_AGENT")},
        {"antigravityConversation",
         is_set("ANTIGRAVITY_CONVERSATION_ID") || is_set("ANTIGRAVITY_TRAJECTORY_ID")},
        {"claudeAttended", environment_text(attended_variable) == "1"},
        {"claudeUnattended", is_unattended()},
    };
    std::string members;
    for (const auto& [name, is_true] : flags) {
        if (is_true) append_item(members, json_quoted(name) + ":true");
    }
    return "{" + members + "}";
}

/// The command line of the agent's own process; empty when it is not found.
std::vector<std::string> agent_argv(Agent agent, std::span<const Ancestor> ancestors) {
    const auto pid = find_agent_ancestor(agent, ancestors);
    return pid ? read_process_argv(*pid) : std::vector<std::string>();
}

/// The name of the flag that the agent's command line earns, if any.
std::optional<std::string_view> run_flag(Agent agent, std::span<const Ancestor> ancestors) {
    const auto argv = agent_argv(agent, ancestors);
    if (agent == Agent::Claude) {
        if (is_claude_print_run(argv)) return "claudePrint";
    } else if (const auto run = classify_codex_argv(argv); run != CodexRun::Other) {
        return run == CodexRun::Exec ? "codexExec" : "codexInteractive";
    }
    return std::nullopt;
}

}  // namespace

std::string build_origin(Agent agent, std::string_view event) {
    const auto ancestors = ancestor_chain();
    auto members =
        R"("ancestors":)" + ancestors_json(ancestors) + R"(,"env":)" + environment_json(event);
    if (const auto flag = run_flag(agent, ancestors)) {
        append_item(members, json_quoted(*flag) + ":true");
    }
    return "{" + members + "}";
}

std::optional<Pid> find_agent_ancestor(Agent agent, std::span<const Ancestor> ancestors) {
    if (agent == Agent::Antigravity) return std::nullopt;
    for (const auto& near : ancestors.first(std::min(ancestors.size(), agent_search_depth))) {
        if (is_agent_program(agent, near.comm)) return near.pid;
    }
    const auto name_at = [&](std::size_t index) {
        return index < ancestors.size() ? program_name(ancestors[index].comm) : "";
    };
    // An agent that is a script starts its hooks itself, or through a shell.
    const std::size_t starter = is_shell(name_at(0)) ? 1 : 0;
    if (is_javascript_runtime(name_at(starter))) return ancestors[starter].pid;
    return std::nullopt;
}

std::optional<Pid> claude_print_run_above() {
    const auto pid = find_agent_ancestor(Agent::Claude, ancestor_chain());
    if (!pid || !is_claude_print_run(read_process_argv(*pid))) return std::nullopt;
    return pid;
}

bool is_unattended() {
    return environment_text(attended_variable) == "0";
}

}  // namespace pelko::hook
