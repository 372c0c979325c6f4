#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/desktop/glib_support.h"

namespace pelko::platform {

using SecondStartHandler = std::function<void(const std::vector<std::string>&)>;

/// Takes the identifier as a name on the session bus, for as long as the result is kept. Null when
/// another copy has it, which was then given the arguments. Without a bus every copy is the first.
Ref<GApplication> claim_bus_name(const std::string& identifier,
                                 const std::vector<std::string>& arguments,
                                 SecondStartHandler on_second_start);

}  // namespace pelko::platform
