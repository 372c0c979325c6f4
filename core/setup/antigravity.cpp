/*
 * Reports whether the Antigravity tool and plugin are in place, and starts the tool's set-up by
 * writing a shell script into the data folder and running it in a terminal. File work goes through
 * run_blocking, outside the core lock.
 */
#include "core/setup/antigravity.h"

#include "base/data_file.h"
#include "base/json/form.h"
#include "base/text.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agents/antigravity/cli/catalog.h"
#include "core/agents/antigravity/state.h"
#include "core/state/search_path.h"
#include "platform/running_program.h"
#include "platform/terminal.h"

namespace pelko::setup {

AntigravityTools antigravity_tools(Core& core) {
    const CoreConfig& config = core.config;
    const bool is_installed = run_blocking([&] {
        return antigravity_files::antigravity_bridge_installed(config.gemini_home,
                                                               config.data_home);
    });
    return {antigravity::recheck_agy_cli(core), is_installed};
}

Result<void> open_antigravity_setup(Core& core) {
    const auto search_path = agent_child_path(core);
    const Path script = core.config.data_home / "pelko-antigravity.command";
    // The script has to be on disk before the terminal is asked to run it. A failed path lookup or
    // save returns here, and no terminal opens.
    TRY(run_blocking([&]() -> Result<void> {
        const std::string program = TRY(platform::running_program());
        if (!text::is_valid_utf8(program)) return fail("Pelko needs a valid application path.");
        // Quoting keeps a path with spaces as one shell word, and exec replaces the shell with the
        // program. The script is saved with mode 0700, so its owner can execute it.
        const auto text = fmt::format("#!/bin/sh\nexec {} --host-cli agent antigravity\n",
                                      text::shell_quoted(program));
        // Through the data folder that the start checked: never into a folder that took its place.
        TRY(save_data_file(script, text, 0700));
        return {};
    }));
    // A terminal that fails at once has not opened; waiting for it here costs this task no thread.
    if (platform::run_in_terminal(script, search_path)) return {};
    return fail("The terminal could not open. Try again from Settings.");
}

bool bridge_restarted(Core& core) {
    // The temporary lock lasts until the end of this statement, so the flag is read under it.
    return core.lock()->antigravity->editor.bridge_restarted;
}

json::Form json_form(json::Tag<AntigravityTools>) {
    return json::record("AntigravityTools", json::required("cli", &AntigravityTools::cli),
                        json::required("pluginConnected", &AntigravityTools::plugin_connected));
}

}  // namespace pelko::setup
