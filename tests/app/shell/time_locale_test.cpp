/*
 * Checks how the locale variables of an environment become a language tag for showing times.
 */
#include "app/shell/time_locale.h"

#include <gtest/gtest.h>

namespace pelko::shell {
namespace {

TEST(TimeLocale, IsTheLanguageAndTerritoryOfTheVariableThatDecidesTimes) {
    // `LC_ALL` goes before `LC_TIME`, and that before `LANG`; an empty value is skipped. `C`,
    // `POSIX` or no variable gives English with hours 0 to 23, and `POSIX` does not fall through
    // to `LANG`. A malformed name gives no tag.
    const std::pair<Environment, std::optional<std::string>> cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, "en-US"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}}, "en-GB"},
        {{{"LC_ALL", "de_DE@euro"}, {"LC_TIME", "en_GB.UTF-8"}}, "de-DE"},
        {{{"LC_ALL", ""}, {"LC_TIME", "fi_FI.utf8"}, {"LANG", "en_US"}}, "fi-FI"},
        {{{"LANG", "es_419.UTF-8"}}, "es-419"},
        {{{"LANG", "ast"}}, "ast"},
        {{}, "en-US-u-hc-h23"},
        {{{"LANG", "C.UTF-8"}}, "en-US-u-hc-h23"},
        {{{"LC_TIME", "POSIX"}, {"LANG", "en_GB"}}, "en-US-u-hc-h23"},
        {{{"LC_ALL", "C"}, {"LC_TIME", "en_US.UTF-8"}}, "en-US-u-hc-h23"},
        {{{"LANG", "en_us"}}, std::nullopt},
        {{{"LANG", "en_US\",\"x"}}, std::nullopt},
        {{{"LANG", "/usr/share/locale/en"}}, std::nullopt},
    };
    for (const auto& [environment, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(environment));
        EXPECT_EQ(time_locale_tag(environment), expected);
    }
}

}  // namespace
}  // namespace pelko::shell
