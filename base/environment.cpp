/*
 * Reads the process's variables and finds the home folder and programs by them. `home_folder`
 * treats an unset HOME, which falls back to the user database, differently from an empty one,
 * which fails, so `environment_variable` has to keep the two apart.
 */
#include "base/environment.h"

#include <pwd.h>
#include <unistd.h>

#include "base/files.h"
#include "base/text.h"

namespace pelko {

Environment current_environment() {
    Environment variables;
    // The list itself can be null, as after `clearenv`. Of two entries with the same name the
    // first is kept, for `emplace` does not overwrite.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (const auto halves = text::split_first(*entry, "=")) {
            variables.emplace(halves->before, halves->after);
        }
    }
    return variables;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = getenv(name);
    if (!value) return std::nullopt;
    return value;
}

namespace {

/// The home folder that the user database gives for this user.
std::optional<Path> home_of_user() {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user gives 0 with `found` still null, so both are checked. The strings of `entry`
    // lie in `buffer`, so the path has to be copied out before this function returns.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !entry.pw_dir) {
        return std::nullopt;
    }
    return Path(entry.pw_dir);
}

}  // namespace

Result<Path> home_folder(const std::optional<std::string>& home_variable) {
    if (!home_variable) {
        const auto listed = home_of_user();
        if (!listed || !listed->is_absolute()) {
            return fail(
                "HOME is not set, and the user database gives no home folder for this user. Set "
                "HOME to your home folder and start Pelko again.");
        }
        return *listed;
    }
    if (home_variable->empty()) {
        return fail("HOME is set but empty. Set HOME to your home folder and start Pelko again.");
    }
    const Path home(*home_variable);
    if (!home.is_absolute()) {
        return fail(
            "HOME is set to {}, which is not a full path from the root folder. Set HOME to your "
            "home folder and start Pelko again.",
            home.string());
    }
    return home;
}

Result<Path> home_folder() {
    return home_folder(environment_variable("HOME"));
}

std::optional<Path> find_program(std::string_view name, std::string_view search_path) {
    for (std::string_view folder : text::split(search_path, ":")) {
        Path candidate = Path(folder) / name;
        // An empty folder, as in "/usr/local/bin::/usr/bin", would leave a candidate relative to
        // the current folder, so it is passed over.
        if (!folder.empty() && files::is_executable(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace pelko
