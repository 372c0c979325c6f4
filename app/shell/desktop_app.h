#pragma once

#include <string>
#include <vector>

#include "app/shell/assets.h"

namespace pelko::shell {

using OpenDesktop = Result<std::unique_ptr<platform::Desktop>>(platform::DesktopOptions);

/// Runs the desktop application until it is quit, and gives the process's exit status.
int run_desktop_app(const std::vector<std::string>& arguments, AssetTable assets,
                    OpenDesktop& open_desktop);

}  // namespace pelko::shell
