#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shell/assets.h"
#include "base/paths.h"

namespace pelko::shell {

using OpenDesktop = Result<std::unique_ptr<platform::Desktop>>(platform::DesktopOptions);

/// What a build for tests runs in place of /usr/bin/ssh, and sends in place of its own installer,
/// when it sets another computer up over SSH.
struct SshStandIns {
    std::optional<Path> ssh_program;
    std::optional<std::string> installer;
};

/// Runs the desktop application until it is quit, and gives the process's exit status.
int run_desktop_app(const std::vector<std::string>& arguments, AssetTable assets,
                    OpenDesktop& open_desktop, SshStandIns ssh = {});

}  // namespace pelko::shell
