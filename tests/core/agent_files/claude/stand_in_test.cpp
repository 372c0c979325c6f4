/*
 * Feeds JSON lines to a StandIn in pieces of several sizes and compares the shortened copy it
 * hands back with the one expected. The table of cases covers texts, names, numbers, depth, the
 * size of the whole line and damaged or unfinished input. Each copy also goes through the
 * transcript reader, so that a table entry that is no JSON itself cannot pass.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/json/view.h"
#include "core/agent_files/claude/stand_in.h"
#include "core/agent_files/claude/transcript_line.h"

namespace pelko::claude_files {
namespace {

/// The copy of `line`, read in pieces of `piece_bytes`.
std::string copy_of(std::string_view line, size_t piece_bytes) {
    StandIn stand_in(StandIn::lean_sizes);
    // A last piece may be shorter, since substr stops at the end of the line. For a line that is
    // not empty `piece_bytes` must be above zero, or the loop would not move on.
    for (size_t at = 0; at < line.size(); at += piece_bytes) {
        stand_in.read(line.substr(at, piece_bytes));
    }
    return stand_in.take_copy();
}

std::string times(std::string_view text, size_t count) {
    std::string repeated;
    for (size_t made = 0; made < count; ++made) repeated += text;
    return repeated;
}

// `given` is the line as it is fed in and `copy` what must come out, byte for byte; `name` tells
// the failing case in the test's trace.
struct CopyCase {
    std::string name;
    std::string given;
    std::string copy;
};

std::vector<CopyCase> copy_cases() {
    // The sizes in the cases are derived from this one, so they follow when the lean size changes.
    const auto text = StandIn::lean_sizes.text;
    // Three times the size, so that the cut falls well inside the text.
    const std::string long_text(3 * text, 'a');
    // What stays of a long text. The ellipsis that marks the cut comes on top of this size.
    const std::string kept(text, 'a');
    // Past the copy's line size a text keeps 256 bytes.
    const std::string short_kept(256, 'a');
    return {
        {"a short line keeps its shape without its spaces",
         R"({"type": "user", "message": {"content": [{"type": "text", "text": "hi \"you\" \u00e9"}]},)"
         R"( "n": -1.5e3, "ok": true, "no": false, "none": null, "list": [1, [], {}]})",
         R"({"type":"user","message":{"content":[{"type":"text","text":"hi \"you\" \u00e9"}]},)"
         R"("n":-1.5e3,"ok":true,"no":false,"none":null,"list":[1,[],{}]})"},
        {"a long text is cut", fmt::format(R"({{"text":"{}","id":"x"}})", long_text),
         fmt::format(R"({{"text":"{}…","id":"x"}})", kept)},
        {"a text is cut after an escape that reaches past its size",
         fmt::format(R"({{"text":"{}\u00e9{}"}})", kept.substr(4), long_text),
         fmt::format(R"({{"text":"{}\u00e9…"}})", kept.substr(4))},
        {"a text is cut after both escapes of one character",
         fmt::format(R"({{"text":"{}\uD83D\uDE00{}"}})", kept.substr(6), long_text),
         fmt::format(R"({{"text":"{}\uD83D\uDE00…"}})", kept.substr(6))},
        {"a text is cut before an escape that begins at its size",
         fmt::format(R"({{"text":"{}\"{}"}})", kept, long_text),
         fmt::format(R"({{"text":"{}…"}})", kept)},
        {"a text of bytes that continue no character is cut",
         fmt::format(R"({{"text":"{}"}})", std::string(3 * text, '\x80')),
         fmt::format(R"({{"text":"{}…"}})", std::string(text, '\x80'))},
        {"a long name is cut", fmt::format(R"({{"{}":1,"text":"b"}})", long_text),
         fmt::format(R"({{"{}…":1,"text":"b"}})", kept)},
        {"a long number is left out",
         fmt::format(R"({{"n":1{},"text":"b"}})", std::string(3 * text, '0')),
         R"({"n":null,"text":"b"})"},
        {"a number of up to 256 bytes is kept",
         fmt::format(R"({{"n":[-1.5e3,0.{}]}})", std::string(254, '5')),
         fmt::format(R"({{"n":[-1.5e3,0.{}]}})", std::string(254, '5'))},
        {"a long number with a fraction and an exponent is left out",
         fmt::format(R"({{"n":[1.{}e-5,2]}})", std::string(300, '5')), R"({"n":[null,2]})"},
        {"a whole number that does not fit 64 bits is left out",
         R"({"n":[123456789012345678901234567890,-9223372036854775808,18446744073709551615]})",
         R"({"n":[null,-9223372036854775808,18446744073709551615]})"},
        {"a word that JSON does not have is left out",
         fmt::format(R"({{"ok":tru{},"no":nope,"text":"b"}})", std::string(3 * text, 'e')),
         R"({"ok":null,"no":null,"text":"b"})"},
        {"deep arrays are kept 32 levels deep",
         fmt::format(R"({{"a":{}1{},"text":"b"}})", std::string(5000, '['), std::string(5000, ']')),
         fmt::format(R"({{"a":{}{},"text":"b"}})", std::string(31, '['), std::string(31, ']'))},
        {"deep objects are kept 32 levels deep",
         fmt::format(R"({{"a":{}1{},"text":"b"}})", times(R"({"a":)", 5000),
                     std::string(5000, '}')),
         fmt::format(R"({{"a":{}{{}}{},"text":"b"}})", times(R"({"a":)", 30),
                     std::string(30, '}'))},
        {"past the line size, members that hold objects or arrays and further elements go",
         fmt::format(R"({{"list":["{0}","{0}","{0}","{0}","{0}"],"t":"{0}","id":"x",)"
                     R"("input":{{"k":1}},"more":[1],"is_error":true}})",
                     long_text),
         fmt::format(R"({{"list":["{0}…","{0}…","{0}…","{0}…"],"t":"{1}…","id":"x",)"
                     R"("is_error":true}})",
                     kept, short_kept)},
        {"past the line size, a long number is left out too",
         fmt::format(R"({{"list":["{0}","{0}","{0}","{0}"],"n":{1},"id":"x"}})", long_text,
                     std::string(300, '7')),
         fmt::format(R"({{"list":["{0}…","{0}…","{0}…","{0}…"],"n":null,"id":"x"}})", kept)},
        {"what follows the line's value is left out", R"({"a":1} "b" {"c":2})", R"({"a":1})"},
        {"a line cut short is closed",
         R"({"type":"user","message":{"content":[{"type":"text","text":"abc)",
         R"({"type":"user","message":{"content":[{"type":"text","text":"abc"}]}})"},
        {"a line cut short after a name or in an escape is closed", R"({"a":[1,{"b":"x\u00)",
         R"({"a":[1,{"b":"x"}]})"},
        {"a line cut after a name gets a value", R"({"a":[1,{"b":)", R"({"a":[1,{"b":null}]})"},
        {"damaged punctuation is written anew", R"({"a":1 "b":[2 3},,"c" :,"d"} ])",
         R"({"a":1,"b":[2,3],"c":null,"d":null})"},
        {"a name that is no text goes with its value", R"({"a":1,2:[3],"b":4})",
         R"({"a":1,"b":4})"},
        {"control characters and unknown escapes in a text are escaped",
         "{\"t\":\"a\tb\\x\\u12G4\"}", R"({"t":"a\u0009b\\x\ufffdG4"})"},
    };
}

// Whatever the line holds and however it is cut into pieces, the copy reads as JSON and keeps what
// is short enough to keep.
TEST(StandIn, IsAlwaysJsonThatKeepsTheShortValues) {
    // One parser serves all the cases, one copy after the other.
    json::Parser parser;
    for (const auto& [name, given, expected] : copy_cases()) {
        SCOPED_TRACE(name);
        for (const size_t piece_bytes : {size_t{1}, size_t{7}, given.size()}) {
            SCOPED_TRACE(piece_bytes);
            const auto copy = copy_of(given, piece_bytes);
            EXPECT_EQ(copy, expected);
            EXPECT_TRUE(parse_transcript_line(copy, parser).exists());
        }
    }
}

}  // namespace
}  // namespace pelko::claude_files
