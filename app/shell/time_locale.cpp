#include "app/shell/time_locale.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace pelko::shell {
namespace {

/// English, with the hours of "%H:%M" that the C locale writes times by.
constexpr std::string_view c_locale_tag = "en-US-u-hc-h23";

bool is_language(std::string_view part) {
    return part.size() >= 2 && part.size() <= 3 && std::ranges::all_of(part, text::is_ascii_lower);
}

/// Two letters, or three digits for a region such as Latin America.
bool is_territory(std::string_view part) {
    return (part.size() == 2 && std::ranges::all_of(part, text::is_ascii_upper)) ||
           (part.size() == 3 && std::ranges::all_of(part, text::is_ascii_digit));
}

/// The variable that decides the locale of times: the first that is set and not empty.
std::string_view deciding_value(const Environment& environment) {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const auto found = environment.find(name);
        if (found != environment.end() && !found->second.empty()) return found->second;
    }
    return {};
}

}  // namespace

std::optional<std::string> time_locale_tag(const Environment& environment) {
    // language[_territory][.codeset][@modifier]; the codeset and the modifier change no clock.
    std::string_view name = deciding_value(environment);
    name = name.substr(0, name.find_first_of(".@"));
    // Without this, the page would write the web view's own default, a twelve-hour clock.
    if (name.empty() || name == "C" || name == "POSIX") return std::string(c_locale_tag);
    const auto halves = text::split_first(name, "_");
    const std::string_view language = halves ? halves->before : name;
    if (!is_language(language)) return std::nullopt;
    if (!halves) return std::string(language);
    if (!is_territory(halves->after)) return std::nullopt;
    return fmt::format("{}-{}", language, halves->after);
}

}  // namespace pelko::shell
