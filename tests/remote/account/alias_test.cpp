/*
 * Runs a table of device names through validation and compares the cleaned alias, or else the
 * error message, with what is expected.
 */
#include <gmock/gmock.h>

#include "remote/account/device_list.h"

namespace pelko::account {
namespace {

std::string times(size_t count, std::string_view piece) {
    std::string text;
    while (count-- > 0) text += piece;
    return text;
}

TEST(DeviceAlias, IsOneShortLineThatCanBeSeen) {
    const std::string not_a_line = "Use a single line without control or direction characters.";
    const std::string not_visible = "Use a visible device name up to 64 characters.";
    // The limit counts characters, not bytes: 64 emoji of four bytes each pass. A joiner inside an
    // emoji is kept, but joiners and selectors alone show nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"  Phone\u3000", "Phone"},       {"   ", "(none)"},
        {times(64, "😀"), times(64, "😀")}, {"👩\u200D💻", "👩\u200D💻"},
        {times(65, "a"), not_visible},    {"\uFE0F\u200C", not_visible},
        {"Phone\n", not_a_line},          {"a\u200Eb", not_a_line},
        {"a\u2060b", not_a_line},
    };
    for (const auto& [given, expected] : cases) {
        const auto alias = validate_device_alias(given);
        // Blank input is a success without an alias, printed here as (none).
        EXPECT_EQ(alias ? alias->value_or("(none)") : alias.error().message, expected) << given;
    }
}

}  // namespace
}  // namespace pelko::account
