#pragma once

#include <cstdint>

#include "base/json/tag.h"

namespace pelko::wire {

enum class DeviceKind : std::uint8_t { Machine, Phone };

/// The kinds of notice that a phone wants.
struct NotifyPrefs {
    bool needs_you = false;
    bool finished = false;
    bool routine = false;
    bool operator==(const NotifyPrefs&) const = default;
};

json::Form json_form(json::Tag<DeviceKind>);
json::Form json_form(json::Tag<NotifyPrefs>);

}  // namespace pelko::wire
