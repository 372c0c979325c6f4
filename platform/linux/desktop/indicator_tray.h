#pragma once

#include <optional>

#include "base/files.h"
#include "platform/desktop_services.h"
#include "platform/linux/desktop/glib_support.h"

struct _AppIndicator;

namespace pelko::platform {

/// A status notifier item, which falls back to the older X tray where a desktop has only that.
class IndicatorTray : public Tray {
public:
    void show(TrayItem item) override;
    bool is_displayed() const override;

private:
    Result<Path> save_icon(const TemplateIcon& icon);

    /// The tray reads icons from files.
    std::optional<files::TemporaryFolder> icons_;
    Ref<_AppIndicator> indicator_;
};

}  // namespace pelko::platform
