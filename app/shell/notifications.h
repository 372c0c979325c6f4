#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "app/shell/main_window.h"
#include "core/state/core.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// Tells the user of new cards, and puts the newest on top when they then turn to the application.
class Notifications {
public:
    Notifications(platform::Desktop& desktop, Core& core, MainWindow& main)
        : desktop_(desktop), core_(core), main_(main) {}

    /// Waits for the desktop. Says nothing when notifications are off, or while the user is looking
    /// at the application in which the card's chat runs.
    void notify_card(const Card& card);

    /// Does not wait.
    void on_activated();

private:
    struct Last {
        std::string card_id;
        Instant shown_at;
    };

    platform::Desktop& desktop_;
    Core& core_;
    MainWindow& main_;

    std::mutex mutex_;
    std::optional<Last> last_;
};

}  // namespace pelko::shell
