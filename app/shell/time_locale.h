#pragma once

#include <optional>
#include <string>

#include "base/environment.h"

namespace pelko::shell {

/// The language tag ("en-GB") of the locale by which the user has times written: that of LC_ALL,
/// else LC_TIME, else LANG, as the C library takes them. The C or POSIX locale, which is also the
/// one where none of them is set, writes English with a clock of the whole day. None for a value
/// that names no language and territory, so that the page keeps its own.
std::optional<std::string> time_locale_tag(const Environment& environment);

}  // namespace pelko::shell
