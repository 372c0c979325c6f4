/*
 * Gives the device kind and the notice preferences their JSON forms.
 */
#include "remote/wire/device.h"

#include "base/json/form.h"

namespace pelko::wire {

// Maps by enumerator, not by number, so reordering DeviceKind leaves the JSON texts as they are.
json::Form json_form(json::Tag<DeviceKind>) {
    return json::enumeration<DeviceKind>({
        {DeviceKind::Machine, "machine"},
        {DeviceKind::Phone, "phone"},
    });
}

json::Form json_form(json::Tag<NotifyPrefs>) {
    return json::record("NotifyPrefs",
                        json::required("needsYou", &NotifyPrefs::needs_you),
                        json::required("finished", &NotifyPrefs::finished),
                        json::required("routine", &NotifyPrefs::routine));
}

}  // namespace pelko::wire
