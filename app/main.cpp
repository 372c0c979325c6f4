#include <string>
#include <vector>

#include "app/shell/desktop_app.h"

int main(int argc, char** argv) {
    using namespace pelko;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return shell::run_desktop_app(arguments, shell::embedded_assets(), platform::open_desktop);
}
