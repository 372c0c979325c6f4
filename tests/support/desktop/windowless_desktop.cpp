/*
 * Stands in for a window's page and the desktop's services: posted messages and notifications go
 * to channels that a test has set up, and are dropped without them.
 */
#include "tests/support/desktop/windowless_desktop.h"

namespace pelko::test {

void UnseenWindow::post_message(std::string text) {
    std::lock_guard lock(messages_mutex_);
    if (messages_) messages_->send(std::move(text));
}

Channel<std::string> UnseenWindow::listen() {
    std::lock_guard lock(messages_mutex_);
    // A second call replaces the channel of the first.
    return messages_.emplace();
}

Result<void> UnseenServices::notify(const std::string& title, const std::string& body) {
    if (notifications) notifications->send(title + ": " + body);
    return {};
}

bool UnseenServices::take(const platform::Shortcut& wanted) {
    if (wanted.key != key_of_another_application) shortcut = wanted;
    return shortcut.has_value();
}

}  // namespace pelko::test
