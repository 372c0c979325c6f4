/*
 * Answers questions about the lid, the power supply and the heat from attribute files under
 * /sys/class. Nothing is kept between calls, so each answer reflects the files as they are read.
 * An attribute that cannot be read counts as empty text.
 */
#include "platform/linux/laptop.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::platform {
namespace {

// Trimmed because sysfs ends values with a line break, which has_lid_switch would otherwise take
// for the last digit.
std::string attribute(const Path& device, std::string_view name) {
    return std::string(text::trim(files::read(device / name).value_or("")));
}

template <class Predicate>
bool any_device(std::string_view device_class, Predicate matches) {
    return std::ranges::any_of(files::entries(Path("/sys/class") / device_class), matches,
                               &files::Entry::path);
}

bool is_overheated(const Path& zone) {
    const auto now = text::parse_number<int64_t>(attribute(zone, "temp"));
    for (int trip = 0; now; ++trip) {
        const std::string type = attribute(zone, fmt::format("trip_point_{}_type", trip));
        // Trip points are numbered from 0, and the first one without a type ends the list.
        if (type.empty()) break;
        // Trip points that are switched off hold zero or less. An "active" one only starts a fan.
        const auto limit =
            text::parse_number<int64_t>(attribute(zone, fmt::format("trip_point_{}_temp", trip)));
        // A limit that is missing compares as less than 0 and never matches. With a "passive"
        // limit of 95000, a reading of 95000 already counts.
        if (type != "active" && limit > 0 && now >= limit) return true;
    }
    return false;
}

}  // namespace

bool has_lid_switch() {
    return any_device("input", [](const Path& device) {
        // A bit mask in hexadecimal, whose lowest bit is the lid.
        const std::string switches = attribute(device, "capabilities/sw");
        // An odd last digit means that the lowest bit is set: "21" has a lid, "20" has none.
        return !switches.empty() && std::string_view("13579bdf").contains(switches.back());
    });
}

bool is_on_external_power() {
    const auto is_own_battery = [](const Path& supply) {
        // The scope "Device" marks the battery of a peripheral, such as a wireless mouse, which
        // does not power the machine.
        return attribute(supply, "type") == "Battery" && attribute(supply, "scope") != "Device";
    };
    const auto is_plugged_in = [](const Path& supply) {
        return attribute(supply, "type") != "Battery" &&
               !is_one_of(attribute(supply, "online"), {"", "0"});
    };
    return any_device("power_supply", is_plugged_in) || !any_device("power_supply", is_own_battery);
}

bool is_cool() {
    return !any_device("thermal", is_overheated);
}

}  // namespace pelko::platform
