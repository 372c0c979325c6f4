#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/paths.h"
#include "base/result.h"

/// A program that the user's service manager runs in the background, at every login and again
/// after a crash: on Linux a systemd user unit.
namespace pelko::platform {

struct UserService {
    /// Also the name of its file, without ".service".
    std::string name;
    std::string description;
    Path program;
    std::vector<std::string> arguments;
    /// The variables that the program gets beside the manager's own.
    Environment environment;
};

/// The folder of the user's own units, as the environment names it.
Path user_service_folder(const Path& user_home, const Environment& environment);

/// The unit file's text.
std::string user_service_text(const UserService& service);

/// Whether a service manager runs the user's services now, and can be asked along this PATH.
/// Blocks for a moment.
bool has_user_service_manager(std::string_view search_path);

/// Writes the unit into the folder, and has the manager start it now and at every login. One that
/// runs already is started anew, with what the unit says now.
Result<void> install_user_service(const UserService& service, const Path& folder,
                                  std::string_view search_path);

/// Has the manager start the service anew, or start it when it is not running.
Result<void> restart_user_service(const std::string& name, std::string_view search_path);

}  // namespace pelko::platform
