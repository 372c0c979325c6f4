#include "core/sessions/origin.h"

#include <algorithm>

#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::sessions {
namespace {

using Chain = std::span<const Ancestor>;

/// Login shells put a dash before their name.
std::string_view name_of(const Ancestor& process) {
    const auto name = std::string_view(process.comm).substr(process.comm.rfind('/') + 1);
    return text::strip_prefix(name, "-").value_or(name);
}

/// Claude Code's own installer names the program after its version, and links "claude" to that.
bool is_claude(const Ancestor& process) {
    return is_one_of(name_of(process), {"claude", "claude.exe"}) ||
           process.comm.contains("/claude/versions/");
}

bool is_codex(const Ancestor& process) {
    return name_of(process) == "codex" || name_of(process).starts_with("codex-");
}

bool is_script_host(const Ancestor& process) {
    return is_one_of(name_of(process), {"node", "deno", "bun"});
}

/// Of a language server that shows no path, the processes above it tell whose it is.
bool starts_with_antigravity_server(Chain chain) {
    if (!name_of(chain.front()).starts_with("language_server")) return false;
    if (chain.front().comm.contains('/')) return is_antigravity_path(chain.front().comm);
    return std::ranges::any_of(chain, is_antigravity_path, &Ancestor::comm);
}

bool is_other_application(const Ancestor& process) {
    const auto& path = process.comm;
    return app_bundle_of(path) && !path.contains("/claude-code") && !path.contains(".framework/") &&
           !path.contains("/Contents/Resources/codex-cli");
}

/// Codex keeps the background server that runs the turns of its interactive program, and the
/// processes that look after that server, among its own packages.
bool is_codex_server(const Ancestor& process) {
    return is_codex(process) && process.comm.contains("/app-server-daemon/");
}

/// What adopts a background service once the program that started it has gone.
bool is_service_manager(const Ancestor& process) {
    return name_of(process) == "systemd";
}

/// Claude Code's background service runs each session in a terminal that it keeps for it.
constexpr size_t claude_service_layers = 2;

/// Above a session of Claude Code's background service stand the terminal that the service keeps
/// for it and the service, then nothing but the system once the program that started the service
/// has gone, else that program and whatever runs it. Gives what stands above these layers; nothing
/// for a chain of another shape, as where one of them started a Claude Code itself.
std::optional<Chain> above_claude_service(Chain above) {
    if (above.size() < claude_service_layers ||
        !std::ranges::all_of(above.first(claude_service_layers), is_claude)) {
        return std::nullopt;
    }
    const auto rest = above.subspan(claude_service_layers);
    if (std::ranges::all_of(rest, is_service_manager)) return rest;
    const bool has_starter = rest.size() > 1 && is_claude(rest[0]) && !is_claude(rest[1]) &&
                             !is_service_manager(rest[1]);
    return has_starter ? std::optional(rest.subspan(1)) : std::nullopt;
}

/// Only a shell or two stand between an agent and its hook. Right above the agent's own process may
/// stand its own layers, which are one agent with it: the interactive Codex that started the
/// background server which runs its turns, or the background service of Claude Code and the
/// terminal that it keeps for a session, with the program that started the service while that
/// runs. An agent that another one started from a shell can stand right above it too, as a shell
/// that runs a lone command hands it its own process, so no more layers than these count.
std::optional<size_t> own_process_index(AgentKind agent, Chain chain) {
    const auto nearest = chain.first(std::min<size_t>(chain.size(), 3));
    auto own = std::ranges::find_if(nearest, agent == AgentKind::Codex ? is_codex : is_claude);
    const auto host = std::ranges::find_if(nearest, is_script_host);
    // A program named `claude` that starts the script host, rather than becoming it, is a
    // launcher: the agent that the script host runs is the one that waits for its hook.
    const bool is_launched = agent == AgentKind::Claude && own != nearest.end() &&
                             host != nearest.end() && host + 1 == own;
    if (own == nearest.end() || is_launched) own = host;
    if (own == nearest.end()) return std::nullopt;
    return size_t(own - nearest.begin());
}

/// Whether the agent's own process is a script host that a launcher of the agent's name started.
bool is_launched_agent(AgentKind agent, Chain chain, size_t own) {
    return agent == AgentKind::Claude && is_script_host(chain[own]) && own + 1 < chain.size() &&
           is_claude(chain[own + 1]);
}

std::optional<Chain> above_own_process(AgentKind agent, Chain chain) {
    const auto index = own_process_index(agent, chain);
    if (!index) return std::nullopt;
    const auto launcher = is_launched_agent(agent, chain, *index) ? 1 : 0;
    const auto above = chain.subspan(*index + 1 + launcher);
    if (agent == AgentKind::Codex) {
        if (!is_codex_server(chain[*index])) return above;
        auto rest =
            above.subspan(size_t(std::ranges::find_if_not(above, is_codex_server) - above.begin()));
        return !rest.empty() && is_codex(rest.front()) ? rest.subspan(1) : rest;
    }
    return above_claude_service(above).value_or(above);
}

/// An agent's own variables say nothing about who runs it, so they are passed over.
std::optional<OriginVerdict> environment_verdict(AgentKind agent, const HookEnv& env) {
    struct Sign {
        bool seen;
        AgentKind runner;
        const char* evidence;
    };
    const bool of_claude = agent == AgentKind::Claude;
    const Sign signs[] = {
        {of_claude && env.codex_sandbox, AgentKind::Codex, "env:codex_sandbox"},
        {of_claude && env.codex_thread, AgentKind::Codex, "env:codex_thread"},
        {!of_claude && env.codex_other_thread, AgentKind::Codex, "env:codex_other_thread"},
        {!of_claude && env.claude_code, AgentKind::Claude, "env:claudecode"},
        {env.antigravity_agent, AgentKind::Antigravity, "env:antigravity_agent"},
        {env.antigravity_conversation, AgentKind::Antigravity, "env:antigravity_conversation"},
    };
    std::optional<OriginVerdict> verdict;
    for (const auto& sign : signs) {
        if (!sign.seen) continue;
        if (!verdict) verdict = OriginVerdict{.runner = sign.runner};
        if (verdict->runner == sign.runner) verdict->evidence.emplace_back(sign.evidence);
    }
    return verdict;
}

}  // namespace

Attendance claude_attendance(const HookOrigin& origin) {
    if (origin.env.claude_attended) return Attendance::Attended;
    if (origin.env.claude_unattended || origin.claude_print) return Attendance::Unattended;
    return Attendance::Unknown;
}

std::optional<Ancestor> agent_own_process(AgentKind agent, Chain ancestors) {
    const auto index = own_process_index(agent, ancestors);
    return index ? std::optional(ancestors[*index]) : std::nullopt;
}

ProcessOrigin process_origin_kind(AgentKind agent, Chain ancestors) {
    const auto above = above_own_process(agent, ancestors);
    if (!above) return ProcessOrigin::NoChain;
    for (auto rest = *above; !rest.empty(); rest = rest.subspan(1)) {
        if (starts_with_antigravity_server(rest)) return ProcessOrigin::Antigravity;
        if (is_claude(rest.front())) return ProcessOrigin::Claude;
        if (is_codex(rest.front())) return ProcessOrigin::Codex;
    }
    return std::ranges::any_of(*above, is_other_application) ? ProcessOrigin::OtherApp
                                                             : ProcessOrigin::NoRunner;
}

std::optional<AgentKind> runner_of(ProcessOrigin origin) {
    if (origin == ProcessOrigin::Claude) return AgentKind::Claude;
    if (origin == ProcessOrigin::Codex) return AgentKind::Codex;
    if (origin == ProcessOrigin::Antigravity) return AgentKind::Antigravity;
    return std::nullopt;
}

std::optional<OriginVerdict> hook_origin_kind(AgentKind agent, const HookOrigin& origin,
                                              Attendance attendance) {
    const auto chain = process_origin_kind(agent, origin.ancestors);
    auto verdict = environment_verdict(agent, origin.env);
    if (const auto runner = runner_of(chain)) {
        if (!verdict || verdict->runner != *runner) verdict = OriginVerdict{.runner = *runner};
        verdict->evidence.insert(verdict->evidence.begin(),
                                 "chain:" + std::string(json::name_of(*runner)));
    } else if (!verdict || attendance == Attendance::Attended) {
        return std::nullopt;
    } else if (chain != ProcessOrigin::OtherApp) {
        const bool has_chain = chain == ProcessOrigin::NoRunner;
        verdict->evidence.emplace_back(has_chain ? "chain:no_runner" : "chain:no_chain");
    } else if (attendance == Attendance::Unknown) {
        // An agent may have opened that application, which then keeps the agent's variables.
        return std::nullopt;
    }
    if (attendance == Attendance::Unattended) verdict->evidence.emplace_back("headless");
    return verdict;
}

HookOrigin hook_origin_with_pid(HookOrigin origin, std::uint32_t pid) {
    auto& chain = origin.ancestors;
    chain.erase(std::ranges::find(chain, pid, &Ancestor::pid), chain.end());
    return origin;
}

bool is_antigravity_path(std::string_view path) {
    const auto lower = text::ascii_lower(path);
    return lower.contains("antigravity.app/") || lower.contains("/.antigravity/") ||
           lower.contains("/antigravity/");
}

std::optional<std::string> app_bundle_of(std::string_view path) {
    const auto halves = text::split_first(path, ".app/");
    if (!halves) return std::nullopt;
    return std::string(halves->before) + ".app";
}

std::optional<std::string> claude_app_support_path(std::string_view path) {
    const auto halves = text::split_first(path, "/claude-code");
    if (!halves || !halves->after.contains('/')) return std::nullopt;
    if (!halves->before.contains("/Application Support/")) return std::nullopt;
    return std::string(halves->before);
}

}  // namespace pelko::sessions
