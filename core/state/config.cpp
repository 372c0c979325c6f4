/*
 * Builds the core's configuration from environment variables, with a default for what is not set.
 * The user's home is settled first, then the data folder, and the agents' folders are derived from
 * them, so the order of the steps matters. It fails when no home folder is found or when the data
 * folder is not a full path; other values that cannot be used fall back to a default.
 */
#include "core/state/config.h"

#include <algorithm>

#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"
#include "platform/installed_applications.h"
#include "platform/login_item.h"
#include "platform/running_program.h"

namespace pelko::inline state {
namespace {

/// Long enough to mean "never", and short enough to add to any time of our day.
constexpr std::chrono::seconds longest_lifetime = std::chrono::years{100};

// Holds the environment by reference, so it must not outlive it. The readers differ in what they
// make of an empty value or of one that is not UTF-8.
class Variables {
public:
    explicit Variables(const Environment& environment) : environment_(environment) {}

    /// Nothing for an empty value.
    std::optional<Path> path(std::string_view name) const {
        const auto* value = lookup(environment_, name);
        return value && !value->empty() ? std::optional<Path>(*value) : std::nullopt;
    }

    /// The bytes as they are, which the system takes for a path whatever they are; an empty value
    /// too.
    std::optional<std::string> bytes(std::string_view name) const {
        const auto* value = lookup(environment_, name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }

    /// Nothing for a value that is not UTF-8.
    std::optional<std::string> text(std::string_view name) const {
        const auto* value = lookup(environment_, name);
        return value && text::is_valid_utf8(*value) ? std::optional(*value) : std::nullopt;
    }

    // The value is capped in its own type before it becomes signed, since a huge unsigned number
    // would otherwise turn negative. 10000000000 seconds becomes 3155695200, which is 100 years,
    // and a signed type is held to the same length below zero.
    template <class Number>
    std::optional<std::chrono::seconds> lifetime(std::string_view name) const {
        const auto number = text::parse_decimal<Number>(text(name).value_or(""));
        if (!number) return std::nullopt;
        const auto capped = std::min(*number, Number(longest_lifetime.count()));
        return std::max(std::chrono::seconds(std::int64_t(capped)), -longest_lifetime);
    }

private:
    const Environment& environment_;
};

// The file lies beside a folder called .claude but inside a folder of another name:
// /home/u/.claude gives /home/u/.claude.json, and /data/c gives /data/c/claude.json. A path that
// ends in a slash has no file name, so one `parent_path` only drops the slash, and a second one is
// needed to reach the folder above.
Path default_claude_json(const Path& claude_home) {
    if (paths::file_name(claude_home) != ".claude") return claude_home / "claude.json";
    const Path folder = claude_home.has_filename() ? claude_home : claude_home.parent_path();
    return folder.parent_path() / ".claude.json";
}

Path default_hook_program() {
    return platform::running_program().value_or(Path()).parent_path() / "pelko-hook";
}

// `home` is the system's home, while `config.user_home` may have been replaced by PELKO_USER_HOME.
// Claude's own files follow the second, and the places to look for installed programs follow the
// first.
void read_claude(const Variables& variables, const Path& home, CoreConfig& config) {
    const auto claude_home = variables.path("PELKO_CLAUDE_HOME");
    config.claude_home = claude_home.value_or(config.user_home / ".claude");
    config.claude_settings =
        variables.path("PELKO_CLAUDE_SETTINGS").value_or(config.claude_home / "settings.json");
    config.claude_json =
        variables.path("PELKO_CLAUDE_JSON").value_or(default_claude_json(config.claude_home));
    config.claude_bin = variables.path("PELKO_CLAUDE_BIN");
    // An empty model counts as none.
    config.model = text::non_empty(variables.text("PELKO_MODEL"));
    config.permission_mode = variables.text("PELKO_PERMISSION_MODE").value_or("default");

    const Path support = home / "Library/Application Support";
    config.claude_code_dirs = {support / "Claude/claude-code", support / "Claude-Alt/claude-code"};
    // The usual places are listed only when neither Claude's home nor its program was given, so a
    // copy set up with its own home does not pick up the user's installed program by this list.
    if (!claude_home && !config.claude_bin) {
        config.claude_bin_candidates = {home / ".local/bin/claude", "/opt/homebrew/bin/claude",
                                        "/usr/local/bin/claude"};
    }
}

void read_codex(const Variables& variables, CoreConfig& config) {
    using Words = std::vector<std::string>;
    config.codex_home = variables.path("PELKO_CODEX_HOME").value_or(config.user_home / ".codex");
    config.codex_bin = variables.path("PELKO_CODEX_BIN");
    // The arguments are a JSON list of strings, such as ["--flag", "value"]. Text that does not
    // parse as one gives no arguments rather than an error.
    config.codex_args =
        json::from_text<Words>(variables.text("PELKO_CODEX_ARGS").value_or("")).value_or(Words());
    config.codex_hold =
        variables.lifetime<std::uint64_t>("PELKO_CODEX_HOLD_SECS").value_or(config.codex_hold);
    // On unless the value is exactly 0; a missing variable leaves it on too.
    config.codex_frontmost = variables.text("PELKO_CODEX_FRONTMOST") != "0";
}

void read_antigravity(const Variables& variables, CoreConfig& config) {
    config.gemini_home = variables.path("PELKO_GEMINI_HOME").value_or(config.user_home / ".gemini");
    config.agy_bin = variables.path("PELKO_AGY_BIN");
    // The other way round: off unless the value is exactly 1.
    config.agy_cli_only = variables.text("PELKO_AGY_CLI_ONLY") == "1";
}

}  // namespace

// No list means every agent, whereas an empty list means none.
bool CoreConfig::serves(AgentKind agent) const {
    return !agents || contains(*agents, agent);
}

Result<CoreConfig> core_config_from_env(const Environment& environment) {
    const Variables variables(environment);
    // A home whose name is not UTF-8 is still the user's, where their agents keep their files.
    const Path home = TRY(home_folder(variables.bytes("HOME")));
    const auto data_home = variables.path("PELKO_HOME");
    // Its hooks would find it from each agent's project instead.
    if (data_home && !data_home->is_absolute()) {
        return fail(
            "PELKO_HOME is set to {}, which is not a full path from the root folder. Set "
            "PELKO_HOME to the full path of Pelko's data folder and start Pelko again.",
            data_home->string());
    }

    CoreConfig config;
    // Set before the rest, as the data folder, the login folder and the agents' homes start from
    // it.
    config.user_home = variables.path("PELKO_USER_HOME").value_or(home);
    config.data_home = data_home.value_or(config.user_home / ".pelko");
    // A second copy with a data folder of its own must not touch the user's login items. The
    // desktop's configuration folder belongs to its own home, not to one given to Pelko alone.
    const auto config_home =
        variables.path("PELKO_USER_HOME") ? std::nullopt : variables.path("XDG_CONFIG_HOME");
    // A folder given by name comes first, then one inside a data folder that was given, and last
    // the desktop's own: with PELKO_HOME as /tmp/p and no PELKO_LOGIN_DIR it is /tmp/p/login.
    config.login_dir =
        variables.path("PELKO_LOGIN_DIR")
            .value_or(data_home ? *data_home / "login"
                                : platform::login_folder(config.user_home, config_home));
    config.hook_bin = variables.path("PELKO_HOOK_BIN").value_or(default_hook_program());
    config.applications = variables.path("PELKO_APPLICATIONS").value_or(config.applications);
    // XDG_DATA_HOME belongs to the real home and is passed over when Pelko was given another,
    // while XDG_DATA_DIRS names folders shared by all users and is read either way.
    config.data_folders = platform::data_folders(
        config.user_home,
        variables.path("PELKO_USER_HOME") ? std::nullopt : variables.path("XDG_DATA_HOME"),
        variables.text("XDG_DATA_DIRS"));
    config.helper = variables.text("PELKO_HELPER") != "0";
    // Read as a signed number, so a negative lifetime is kept, unlike the unsigned hold time of
    // Codex.
    config.card_ttl =
        variables.lifetime<std::int64_t>("PELKO_CARD_TTL_SECS").value_or(config.card_ttl);
    config.shell_path = variables.text("PELKO_SHELL_PATH");
    config.shell = variables.path("SHELL").value_or(config.shell);
    config.process_path = variables.text("PATH");

    read_claude(variables, home, config);
    read_codex(variables, config);
    read_antigravity(variables, config);
    return config;
}

}  // namespace pelko::inline state
