/*
 * Locates the agy program and works out whether it is usable by running its own help and status
 * commands. find_agy_tool picks a program from the configuration or the disk and bundles it with
 * the home folder and search path; ToolProbe then runs it through AgyTool and keeps the verdict
 * for a while. Missing comes from probe_agy_cli when no program was found, while the other states
 * come from the check itself.
 */
#include "core/agents/antigravity/cli/tool.h"

#include "base/files.h"
#include "base/json/form.h"
#include "core/agents/antigravity/runtime.h"
#include "core/agents/programs.h"
#include "core/state/search_path.h"

namespace pelko::antigravity {
namespace {

constexpr Duration check_timeout = 4s;
// An unready verdict ages faster, so a sign-in or an update shows up soon: Ready found at second
// 10 holds until 40, SignedOut only until 12.
constexpr Duration ready_lifetime = 30s;
constexpr Duration unready_lifetime = 2s;

// Goes from what the program can do to whether someone is signed in, and stops at the first answer
// that settles it. A command that gives no result means Unknown. One that exits with failure means
// Incompatible, except the last, where it means SignedOut.
AgyProbeStatus check_tool(const AgyTool& tool) {
    using enum AgyProbeStatus;
    const auto protocol = tool.run({"acp", "--help"}, check_timeout);
    if (!protocol) return Unknown;
    if (!protocol->status.succeeded()) return Incompatible;

    const auto login = tool.run({"login", "--help"}, check_timeout);
    if (!login) return Unknown;
    // Help may arrive on either stream. The line break keeps the end of one and the start of the
    // other from joining into a flag.
    const auto help = login->output + "\n" + login->errors;
    if (!login->status.succeeded() || !help.contains("--status") ||
        !help.contains("--no-browser")) {
        return Incompatible;
    }

    const auto account = tool.run({"login", "--status"}, check_timeout);
    if (!account) return Unknown;
    return account->status.succeeded() ? Ready : SignedOut;
}

}  // namespace

std::string probe_advice(AgyProbeStatus status) {
    switch (status) {
        case AgyProbeStatus::Missing:
            return "Install the Antigravity CLI (agy) on this computer.";
        case AgyProbeStatus::Incompatible:
            return "Update Antigravity CLI with agy update for ACP and terminal sign-in.";
        case AgyProbeStatus::Unknown:
            return "Couldn't check Antigravity CLI. Check key ring access and run agy login "
                   "--status.";
        case AgyProbeStatus::SignedOut:
            return "Sign in on this computer with agy acp --login.";
        case AgyProbeStatus::Ready:
            return {};
    }
    std::unreachable();
}

std::optional<Path> find_agy_binary(const CoreConfig& config, std::string_view search_path) {
    // A configured path is final: if it is relative or can't be executed, the PATH is not searched
    // instead.
    if (config.agy_bin) {
        const Path& named = *config.agy_bin;
        if (named.is_absolute() && files::is_executable(named)) return named;
        return std::nullopt;
    }
    // The first copy on the PATH, as a shell would run it; where the installer puts it only after.
    // No copy is run to choose, so that a probe inside its cache's lifetime starts nothing.
    const Path installer_folder[] = {config.user_home / ".local/bin/agy"};
    const auto copies = agents::program_copies("agy", search_path, installer_folder);
    if (copies.empty()) return std::nullopt;
    return copies.front();
}

Command AgyTool::command(std::vector<std::string> arguments) const {
    Command command = agents::agent_command(program, search_path);
    command.arguments = std::move(arguments);
    command.environment["HOME"] = home;
    command.unset = {"PELKO_GUIDED_SETUP", "PELKO_UI_TOKEN", "PELKO_EXPECT_ACCOUNT"};
    return command;
}

Result<ProgramOutput> AgyTool::run(std::vector<std::string> arguments, Duration timeout) const {
    Command at_home = command(std::move(arguments));
    at_home.folder = home;
    return run_program(std::move(at_home), {.timeout = timeout});
}

std::optional<AgyTool> find_agy_tool(Core& core) {
    if (!core.config.serves(AgentKind::Antigravity)) return std::nullopt;
    const auto search_path = agent_child_path(core);
    const auto program = run_blocking([&] { return find_agy_binary(core.config, search_path); });
    if (!program) return std::nullopt;
    return AgyTool{*program, core.config.user_home, search_path};
}

AgyProbeStatus ToolProbe::status(const AgyTool& tool) {
    const auto turn = turn_.acquire();
    // exchange stands first so that it runs on each probe and clears the mark; behind another true
    // condition it would be skipped and force one more check later. A mark set while a check runs
    // survives it, so the next probe checks again.
    if (is_stale_.exchange(false) || program_ != tool.program || steady_now() >= valid_until_) {
        program_.clear();  // In case the check is cut short.
        status_ = check_tool(tool);
        program_ = tool.program;
        valid_until_ =
            steady_now() + (status_ == AgyProbeStatus::Ready ? ready_lifetime : unready_lifetime);
    }
    return status_;
}

AgyProbeStatus probe_agy_cli(Core& core) {
    const auto tool = find_agy_tool(core);
    return tool ? core.antigravity->probe.status(*tool) : AgyProbeStatus::Missing;
}

json::Form json_form(json::Tag<AgyProbeStatus>) {
    return json::enumeration<AgyProbeStatus>({
        {AgyProbeStatus::Missing, "missing"},
        {AgyProbeStatus::Incompatible, "incompatible"},
        {AgyProbeStatus::Unknown, "unknown"},
        {AgyProbeStatus::SignedOut, "signedOut"},
        {AgyProbeStatus::Ready, "ready"},
    });
}

}  // namespace pelko::antigravity
