#include "tests/support/desktop/windowless_desktop.h"

namespace pelko::test {

void UnseenWindow::post_message(std::string text) {
    if (messages) messages->send(std::move(text));
}

}  // namespace pelko::test
