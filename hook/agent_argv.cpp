#include "hook/agent_argv.h"

#include <optional>

#include "hook/text.h"

namespace pelko::hook {

namespace {

// clang-format off
constexpr std::string_view node_value_options[] = {"-r", "-C", "--require", "--import", "--loader",
    "--conditions", "--env-file", "--env-file-if-exists", "--diagnostic-dir", "--redirect-warnings",
    "--heapsnapshot-signal", "--experimental-loader"};
constexpr std::string_view deno_value_options[] = {"-c", "-P", "--ext", "--cert", "--seed",
    "--lock", "--config", "--inspect", "--location", "--v8-flags", "--env-file", "--import-map",
    "--inspect-brk", "--inspect-wait", "--permission-set", "--node-modules-dir"};
constexpr std::string_view bun_value_options[] = {"-r", "-c", "--cwd", "--config", "--preload",
    "--env-file", "--conditions", "--main-fields"};

constexpr std::string_view claude_value_options[] = {"-m", "--add-dir", "--agent", "--agents",
    "--allowedTools", "--append-system-prompt", "--betas", "--cwd", "--disallowedTools", "--effort",
    "--fallback-model", "--file", "--input-format", "--json-schema", "--max-budget-usd",
    "--max-turns", "--mcp-config", "--model", "--output-format", "--permission-mode",
    "--plugin-dir", "--session-id", "--setting-sources", "--settings", "--system-prompt",
    "--tools"};

constexpr std::string_view codex_value_options[] = {"-C", "-a", "-c", "-i", "-m", "-o", "-p", "-s",
    "--cd", "--color", "--image", "--model", "--config", "--enable", "--listen", "--remote",
    "--add-dir", "--disable", "--profile", "--sandbox", "--ws-auth", "--approval", "--ws-issuer",
    "--ws-audience", "--download-url", "--output-schema", "--thread-source", "--ws-token-file",
    "--code-mode-host", "--local-provider", "--ws-token-sha256", "--ask-for-approval",
    "--output-last-message", "--startup-client-info", "--cyber-access-program",
    "--cloud-skills-snapshot", "--remote-auth-token-env", "--ws-shared-secret-file",
    "--ws-max-clock-skew-seconds"};
constexpr std::string_view codex_switches[] = {"-V", "-h", "--oss", "--help", "--json", "--yolo",
    "--search", "--version", "--ephemeral", "--full-auto", "--no-alt-screen",
    "--skip-git-repo-check", "--dangerously-bypass-approvals-and-sandbox"};
constexpr std::string_view codex_chatless_subcommands[] = {"agents", "app", "app-server", "apply",
    "archive", "cloud", "completion", "debug", "doctor", "exec-server", "features", "help", "login",
    "logout", "mcp", "mcp-server", "queue", "remote-control", "sandbox"};
// clang-format on

using ScriptTest = bool (*)(std::string_view lower_case_path);

bool is_claude_script(std::string_view path) {
    const auto name = after_last_slash(path);
    return name.starts_with("claude.") || name.starts_with("claude-") ||
           path.contains("claude-code") || is_listed("claude", split(path, '/'));
}

bool is_codex_script(std::string_view path) {
    return after_last_slash(path).starts_with("codex.") ||
           std::ranges::any_of(split(path, '/'), [](std::string_view part) {
               return part == "codex" || part.starts_with("codex-");
           });
}

bool takes_value(std::string_view runtime, std::string_view option) {
    if (runtime == "node") return is_listed(option, node_value_options);
    if (runtime == "deno") return is_listed(option, deno_value_options);
    return is_listed(option, bun_value_options);
}

/// Where the script stands on a runtime's command line; past the end when it runs none.
std::size_t script_index(std::string_view runtime, Words argv) {
    std::size_t index = runtime == "bun" && argv.size() > 1 && argv[1] == "run" ? 2 : 1;
    while (index < argv.size() && argv[index].starts_with('-')) {
        const std::string_view option = argv[index];
        if (option == "--") return index + 1;
        if (is_listed(option, {"-e", "-p", "--eval", "--print"})) return argv.size();
        index += takes_value(runtime, option) ? 2 : 1;
    }
    return index;
}

/// The agent's own arguments, or nothing when a runtime runs some other script.
std::optional<Words> agent_arguments(Words argv, ScriptTest is_agent_script) {
    if (argv.empty()) return std::nullopt;
    const auto name = program_name(argv.front());
    if (!is_javascript_runtime(name)) return argv.subspan(1);
    const auto script = script_index(name, argv);
    if (script >= argv.size() || !is_agent_script(lower_ascii(argv[script]))) return std::nullopt;
    return argv.subspan(script + 1);
}

/// Short switches behind one dash, `p` among them: "-p", "-cp".
bool is_print_cluster(std::string_view word) {
    return word.starts_with('-') && word.contains('p') &&
           word.find_first_not_of("cdpv", 1) == std::string_view::npos;
}

/// Any word that is no subcommand is the prompt of an interactive session.
CodexRun run_of_subcommand(std::string_view word) {
    if (word == "exec" || word == "e") return CodexRun::Exec;
    return is_listed(word, codex_chatless_subcommands) ? CodexRun::Other : CodexRun::Interactive;
}

}  // namespace

std::string_view program_name(std::string_view path) {
    const auto name = after_last_slash(path);
    return name.starts_with('-') ? name.substr(1) : name;
}

bool is_javascript_runtime(std::string_view name) {
    return is_listed(name, {"node", "bun", "deno"});
}

bool is_claude_print_run(Words argv) {
    const auto words = agent_arguments(argv, is_claude_script).value_or(Words());
    // An optional value, as of `--resume`, never begins with a dash, so it needs no stepping over.
    for (std::size_t index = 0; index < words.size() && words[index] != "--"; ++index) {
        if (words[index] == "--print" || is_print_cluster(words[index])) return true;
        if (is_listed(words[index], claude_value_options)) ++index;
    }
    return false;
}

CodexRun classify_codex_argv(Words argv) {
    const auto words = agent_arguments(argv, is_codex_script);
    if (!words) return CodexRun::Other;
    for (std::size_t index = 0; index < words->size() && (*words)[index] != "--"; ++index) {
        const std::string_view word = (*words)[index];
        if (!word.starts_with('-')) return run_of_subcommand(word);
        if (is_listed(word, codex_value_options)) {
            ++index;
        } else if (!word.contains('=') && !is_listed(word, codex_switches)) {
            // An unknown option may take a value, so nothing behind it can be trusted.
            return CodexRun::Other;
        }
    }
    return CodexRun::Interactive;
}

}  // namespace pelko::hook
