#include "platform/login_item.h"

#include "base/distribution.h"
#include "base/files.h"

namespace pelko::platform {
namespace {

/// One argument of a desktop entry's Exec line. It is escaped twice: as an argument, and then as
/// the value of a key.
std::string exec_argument(std::string_view word) {
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '\\') {
            quoted += R"(\\\\)";
        } else if (c == '"' || c == '`' || c == '$') {
            quoted.append(R"(\\)").push_back(c);
        } else if (c == '\n') {
            quoted += R"(\n)";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

/// The system's own words for a failure, without the path that the files' code put in front.
std::string system_text(const Error& error) {
    return error.code ? std::generic_category().message(error.code) : error.message;
}

Result<void> write_login_item(const Path& folder, const Path& file, std::string_view text) {
    if (const auto made = files::create_folders(folder); !made) {
        return fail("could not create {}: {}", folder, system_text(made.error()));
    }
    if (const auto written = files::replace(file, text); !written) {
        return fail("could not write {}: {}", file, system_text(written.error()));
    }
    return {};
}

/// Nothing is there to remove: neither the file, nor a folder that could hold it.
bool is_absent(const Error& error) {
    return error.is_not_found() || error.code == ENOTDIR;
}

}  // namespace

Path login_folder(const Path& user_home, const std::optional<Path>& config_home) {
    const bool is_named = config_home && config_home->is_absolute();
    return (is_named ? *config_home : user_home / ".config") / "autostart";
}

Path login_item_file(const Path& folder) {
    return folder / fmt::format("{}.login.desktop", distribution::identifier);
}

std::string login_item_text(const Path& program) {
    return fmt::format("[Desktop Entry]\nType=Application\nName=Pelko\nExec={} {}\n",
                       exec_argument(program.native()), login_argument);
}

Result<void> set_login_item(const Path& folder, const Path& program, bool enabled) {
    const Path file = login_item_file(folder);
    if (enabled) return write_login_item(folder, file, login_item_text(program));
    if (auto removed = files::remove(file); !removed && !is_absent(removed.error())) {
        return fail("could not remove {}: {}", file, removed.error());
    }
    return {};
}

}  // namespace pelko::platform
