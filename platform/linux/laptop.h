#pragma once

/// What /sys says about the machine.
namespace pelko::platform {

bool has_lid_switch();
/// Also true for a machine without a battery.
bool is_on_external_power();
/// No thermal zone has reached a temperature at which the kernel slows the machine down.
bool is_cool();

}  // namespace pelko::platform
