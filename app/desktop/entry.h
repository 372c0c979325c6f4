#pragma once

/// The desktop application as a module of `pelko`, which opens it only to show its window, so that
/// the other modes load none of the desktop's libraries. The module takes the rest of Pelko from
/// the program that opened it.
namespace pelko::desktop {

/// Where the module lies, from the folder that holds the program's own folder.
inline constexpr const char* module_path = "lib/pelko/pelko-desktop.so";

/// The module's entry, which runs the desktop application with the program's arguments (those
/// after the program's name) until it is quit, and gives the process's exit status.
using Entry = int(int argc, char** argv);
inline constexpr const char* entry_name = "pelko_desktop_main";

}  // namespace pelko::desktop

extern "C" pelko::desktop::Entry pelko_desktop_main;
