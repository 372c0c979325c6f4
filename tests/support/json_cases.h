#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json/codec.h"

/// Checks of a record's JSON form by tables of texts. The texts are written with ' for " so that
/// they need no escapes, and may be broken over lines.
namespace pelko::test {

inline std::string json_text(std::string_view sketch) {
    std::string text;
    bool is_indentation = false;
    for (const char character : sketch) {
        is_indentation = character == '\n' || (is_indentation && character == ' ');
        if (!is_indentation) text += character == '\'' ? '"' : character;
    }
    return text;
}

/// What a text becomes when it is read and written again, or the error without its position.
template <class T>
std::string rewritten(std::string_view sketch) {
    const auto record = json::from_text<T>(json_text(sketch));
    if (record) return json::to_text(*record);
    return record.error().message.substr(0, record.error().message.rfind(" at line "));
}

/// Each text is read, and written back byte for byte.
template <class T>
void expect_canonical(std::initializer_list<std::string_view> sketches) {
    for (const auto sketch : sketches) EXPECT_EQ(rewritten<T>(sketch), json_text(sketch));
}

struct JsonCase {
    std::string given;
    std::string expected;  ///< The text that is written back, or the error.
};

template <class T>
void expect_readings(std::initializer_list<JsonCase> cases) {
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(rewritten<T>(given), json_text(expected)) << "given " << json_text(given);
    }
}

}  // namespace pelko::test
