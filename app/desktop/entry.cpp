/*
 * Passes the arguments, the embedded assets and the desktop's opener to the shell, and returns its
 * exit status.
 */
#include "app/desktop/entry.h"

#include "app/shell/desktop_app.h"

extern "C" int pelko_desktop_main(int argc, char** argv) {
    using namespace pelko;
    // `argv` already starts after the program's name, so the whole range is taken.
    return shell::run_desktop_app({argv, argv + argc}, shell::embedded_assets(),
                                  platform::open_desktop);
}
