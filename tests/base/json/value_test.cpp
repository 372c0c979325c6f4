/*
 * Parses, writes, edits and skims small JSON texts and compares the results with exact strings.
 * Parsed text is read in three ways: as an owning value from `parse`, as a view from a reusable
 * `Parser`, and through a `Skimmer` that calls back for members. Many tests go round trip, from
 * text to value and back by `to_text`, so that lost order, repeats or number spelling show up as a
 * changed string. Values and views run through one shared set of reading checks, and damaged input
 * is expected to give an error, an absent value or a false result, depending on the reader.
 */
#include "base/json/value.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <fmt/format.h>

#include <fstream>

#include "base/json/skim.h"
#include "base/json/view.h"
#include "tests/support/results.h"

namespace pelko::json {
namespace {

using test::error_of;
using test::must;

// The depth counts brackets, not the zero inside: 2 gives `[[0]]`.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + '0' + std::string(depth, ']');
}

// Numbers must keep their spelling: `1.50` would come back as 1.5 from a double, `1E400` would
// overflow and the 30-digit integer would lose digits. Both members named "z" stay, each in its
// place.
TEST(JsonValue, RewritingADocumentKeepsOrderRepeatsAndNumbers) {
    const std::string text =
        R"({"z":1.50,"a":[1E400,-0,123456789012345678901234567890,true,null],"z":{},"é":"/"})";
    EXPECT_EQ(to_text(must(parse(text))), text);
}

TEST(JsonValue, MalformedTextIsAnErrorWithItsPosition) {
    // Columns start at 1 and count bytes: in the broken UTF-8 case the quote is 1, é takes 2 and
    // 3, and the stray byte is reported at 4. Where the text ends too early, the column is that of
    // the last byte read, so `[1` gives 2 and empty text gives 0. The last two rows fix the depth
    // limit: 127 arrays are read, and the 128th opening bracket is refused.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"a\": x}", "expected value at line 2 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[[] 2]", "expected `,` or `]` at line 1 column 5"},
        {R"({"a":1])", "expected `,` or `}` at line 1 column 7"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"("a\)", "EOF while parsing a string at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"[1.]", "invalid number at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u+123")", "invalid escape at line 1 column 7"},
        {R"("\ud83d.")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"é\xC3(\"", "invalid unicode code point at line 1 column 4"},
        {"\"a\tb\"",
         R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 3)"},
        {nested_arrays(127), "(no error)"},
        {nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
    };
    // One parser serves all cases, so a failed text must leave nothing behind that spoils the
    // next. It reports failure by a view that does not exist, where `parse` returns an error with
    // a message.
    Parser parser;
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(error_of(parse(text)), error) << text;
        EXPECT_EQ(parser.parse(text).exists(), error == "(no error)") << text;
    }
}

TEST(JsonValue, EscapesAreFoundAtEveryPlaceInAString) {
    const std::pair<std::string, std::string> escapes[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
        {"\x1f", R"(\u001f)"},
        {std::string(1, '\0'), R"(\u0000)"},
        {"/\x7f😀", "/\x7f😀"},
    };
    for (const auto& [bytes, written] : escapes) {
        // The fillers add up to 17 characters whatever the place, so the escape moves from the
        // first position to the last while the length stays the same. At place 3, three `!` come
        // before it and fourteen `]` after. In ASCII `!` is next to the quote and `]` next to the
        // backslash, so a comparison that is off by one would escape the filler too.
        for (std::size_t place = 0; place < 18; ++place) {
            const std::string before(place, '!'), after(17 - place, ']');
            const auto text = json::quoted(before + bytes + after);
            EXPECT_EQ(text, '"' + before + written + after + '"');
            EXPECT_EQ(must(parse(text)).as_string(), before + bytes + after);
        }
    }
    // These forms are accepted although the writer does not produce them: an escaped slash,
    // upper-case hex digits, and a surrogate pair that joins into one character.
    EXPECT_EQ(must(parse(R"("\/\u00E9\ud83d\ude00")")).as_string(), "/é😀");
}

/// The most memory that this process has held since `forget_peak_memory`, in bytes.
std::size_t peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives this line in kB after some blanks. `stoul` skips the blanks and stops
        // at the unit, and the factor turns the number into bytes.
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    return SIZE_MAX;
}

void forget_peak_memory() {
    // Writing 5 sets the peak back to what the process holds now. The temporary stream is closed
    // at the end of the statement, so the reset has reached the kernel before this returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A request may carry the whole of a file, with a line break escaped on every line of it.
TEST(JsonValue, ALongTextWithEscapesIsHeldOnceBesideItsSource) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps the memory that is freed";
#endif
    // As the application does, so that freed blocks leave the count.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::string written;
    std::size_t lines = 0;
    // Each line ends in a backslash and an `n`, two characters that become one when read. The loop
    // stops at the first line that reaches 48 MiB.
    for (; written.size() < (std::size_t{48} << 20); ++lines) {
        written += fmt::format("Line {} of a file.\\n", lines);
    }
    const std::string text = R"({"content":")" + written + R"(","after":"a\tb"})";
    // The peak is reset only after the source text is complete, so the memory spent on building it
    // is left out and the text itself is part of the baseline.
    forget_peak_memory();
    const std::size_t before = peak_memory();
    const auto value = must(parse(text));
    const std::size_t added = peak_memory() - before;
    const auto content = value["content"].string_or();
    // Unescaping takes one character off each line, so the difference is exactly the number of
    // lines.
    EXPECT_EQ(content.size(), written.size() - lines);
    EXPECT_TRUE(content.starts_with("Line 0 of a file.\nLine 1 "));
    EXPECT_EQ(value["after"].as_string(), "a\tb");
    // Its text, and room to grow into while it is unescaped; not a copy of it besides.
    EXPECT_LT(added, content.size() * 3 / 2);
}

TEST(JsonValue, WhatIsWrittenCanAlwaysBeRead) {
    // Bytes that are not UTF-8 are replaced in names and values alike. The cut-off sequence of two
    // bytes gives one replacement character, not two.
    EXPECT_EQ(to_text(Object{{"a\xFF", "b\xE2\x82"}}), "{\"a\uFFFD\":\"b\uFFFD\"}");
    // A double that is whole keeps its `.0`, so that it reads back as a fraction and not as an
    // integer. JSON has no infinity, so that becomes null.
    EXPECT_EQ(to_text(Value(Array{2.0, 0.1, 1e21, 1e-7, 1 / 0.0})), "[2.0,0.1,1e21,1e-7,null]");
}

TEST(JsonValue, PrettyTextIndentsByTwoAndKeepsEmptyContainersOnOneLine) {
    EXPECT_EQ(to_pretty_text(must(parse(R"({"a":[1,{"b":[]}],"c":{}})"))), R"({
  "a": [
    1,
    {
      "b": []
    }
  ],
  "c": {}
})");
}

TEST(JsonValue, BuildsMessagesFromLists) {
    const std::optional<std::string> unset;
    // An unset optional becomes null. The nested `Array{Array{-1, "b"}}` must stay a list that
    // holds one row; taken as a copy of the inner array it would print as `[-1,"b"]`.
    const Value message = Object{{"id", 7u},
                                 {"params", Object{{"on", true}, {"note", unset}}},
                                 {"words", std::vector<std::string>{"a"}},
                                 {"rows", Array{Array{-1, "b"}}},
                                 {"copied", Value()["missing"]}};
    EXPECT_EQ(to_text(message),
              R"({"id":7,"params":{"on":true,"note":null},"words":["a"],"rows":[[-1,"b"]],)"
              R"("copied":null})");
    // Looking up "missing" gives a value that does not exist, but once stored as a member it is a
    // null that does.
    EXPECT_TRUE(message["copied"].exists());
}

TEST(JsonValue, EditsInPlace) {
    auto value = must(parse(R"({"b":1,"gone":1,"hooks":7,"gone":2,"a":{"y":1,"x":2,"y":3}})"));
    // `set` keeps the member in its place, and `erase` takes out both members named "gone".
    value.set("b", 2);
    EXPECT_TRUE(value.erase("gone"));
    // The 7 under "hooks" is not an object, so it is replaced by an empty one before "Stop" is
    // made inside it.
    value.ensure_object().ensure_object("hooks").ensure_array("Stop").push_back("run");
    // `set` hands back the stored member, and pushing to a null turns it into an array.
    value.set("new", nullptr).push(1);
    // The repeats in nested objects go too. The first place is kept with the last value: y:1, x:2,
    // y:3 becomes y:3, x:2.
    value.drop_repeated_members();
    EXPECT_EQ(to_text(value), R"({"b":2,"hooks":{"Stop":["run"]},"a":{"y":3,"x":2},"new":[1]})");

    // Objects are equal whatever the order of their members, at the top and further down.
    EXPECT_TRUE(value ==
                must(parse(R"({"a":{"x":2,"y":3},"b":2,"hooks":{"Stop":["run"]},"new":[1]})")));

    // Here and in the next line the source lies inside the value that is being overwritten. The
    // assignment must take it out before it lets go of the old content, or it would read freed
    // memory.
    value = value["hooks"];
    value = std::move(*value.find("Stop"));
    EXPECT_EQ(to_text(value), R"(["run"])");
}

TEST(JsonValue, NumbersCompareByValueWithinTheirKind) {
    EXPECT_TRUE(must(parse("1.50")) == must(parse("15e-1")));
    EXPECT_FALSE(must(parse("1")) == must(parse("1.0")));
    // These are 2^53 + 1 and 2^53, which are the same number once turned into doubles, so integers
    // must be compared as integers.
    EXPECT_FALSE(must(parse("9007199254740993")) == must(parse("9007199254740992")));
}

TEST(JsonValue, KnowsWhereEachValueBegan) {
    const auto value = must(parse(R"( {"a": [true, "b"]})"));
    // Offsets count bytes from the start of the source, the leading blank included. A string
    // begins at its opening quote: here the array opens at 7 and "b" at 14.
    EXPECT_EQ(value.offset(), 1u);
    EXPECT_EQ(value["a"][1].offset(), 14u);
}

/// Values and views answer the same questions in the same way.
void expect_lenient_reading(const auto& root) {
    EXPECT_EQ(root["list"][1]["text"].as_string(), "a\nb");
    // Lookup by name takes the last of the repeated members, so this is -2 and not 1, while
    // `members()` further down still lists both.
    EXPECT_EQ(root["twice"].as_int(), -2);
    EXPECT_EQ(root["twice"].as_uint(), std::nullopt);
    // The largest unsigned 64-bit number does not fit a signed one, so `as_int` gives nothing
    // rather than wrapping to -1.
    EXPECT_EQ(root["big"].as_uint(), UINT64_MAX);
    EXPECT_EQ(root["big"].as_int(), std::nullopt);
    // The kind decides, not the amount: 2.0 is whole but was written as a fraction. The other way
    // round is allowed, and an integer can be read as a double.
    EXPECT_EQ(root["fraction"].as_int(), std::nullopt);
    EXPECT_EQ(root["fraction"].as_double(), 2.0);
    EXPECT_EQ(root["twice"].as_double(), -2.0);
    EXPECT_TRUE(root["list"][0].is_true());
    EXPECT_EQ(root["list"].elements().size(), 2u);
    EXPECT_EQ(root.members()[1].name, "twice");

    EXPECT_TRUE(root["null"].exists() && root["null"].is_null());
    EXPECT_EQ(root["twice"].string_or("other kind"), "other kind");
    // An index past the end, a name asked of an array and an index asked of an object all give an
    // absent value, and a lookup on an absent value gives another, so chains need no checks
    // between steps.
    EXPECT_FALSE(root["list"][2].exists() || root["list"]["name"].exists() || root[0].exists());
    EXPECT_FALSE(root["nowhere"]["deeper"][3].exists());
    EXPECT_TRUE(root.elements().empty() && root["nowhere"].members().empty());
}

TEST(JsonValue, ValuesAndViewsReadLeniently) {
    const std::string text = R"({"list":[true,{"text":"a\nb"}],"twice":1,"twice":-2,)"
                             R"("big":18446744073709551615,"fraction":2.0,"null":null})";
    expect_lenient_reading(must(parse(text)));
    Parser parser;
    // A failure comes first, to show that the same parser can go on to read a good text.
    EXPECT_FALSE(parser.parse("{").exists());
    // The string passed in is a temporary that has ended before the view is read, so the parser
    // must keep what the view refers to.
    const auto view = parser.parse(std::string(text));
    expect_lenient_reading(view);
    EXPECT_EQ(to_text(view), text);
}

// Within limits, a text that fails only by a whole number beyond 64 bits or by its depth reads
// with that number as a fraction and that value as null; whatever else is wrong with it still is.
TEST(JsonValue, AViewWithinLimitsTakesBigNumbersAndDeepValuesAlone) {
    // With the bracket that the cases add outside, this makes 201 levels. The outer 127 are kept
    // and the next reads as null: hence one bracket, 126 more and `null`. What lies below is
    // dropped from the result but still checked, so `1 2` or a bad escape down there makes the
    // whole text fail.
    const auto deep = [](std::string_view inside) {
        return std::string(200, '[') + std::string(inside) + std::string(200, ']');
    };
    // Of a value nested too deep, the levels that the reader takes stay, and the next reads as
    // null.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"n":123456789012345678901234567890,"t":"12345678901234567890"})",
         R"({"n":1.2345678901234568e29,"t":"12345678901234567890"})"},
        {R"([-9223372036854775809,-9223372036854775808,18446744073709551615])",
         R"([-9.223372036854776e18,-9223372036854775808,18446744073709551615])"},
        {"[1" + std::string(400, '0') + "]", "[null]"},
        {nested_arrays(127), nested_arrays(127)},
        {R"({"a":)" + nested_arrays(127) + R"(,"b":"\"]"})",
         R"({"a":)" + std::string(126, '[') + "null" + std::string(126, ']') + R"(,"b":"\"]"})"},
        {"[" + deep(R"({"a":[1.5e3,-0,"\u00e9\"\n",true,null]},{})") + "]",
         "[" + std::string(126, '[') + "null" + std::string(126, ']') + "]"},
        // Broken besides.
        {"[123456789012345678901234567890,]", ""},
        {"[0123456789012345678901234567890]", ""},
        {"[123456789012345678901234567890", ""},
        {"[1.2.3]", ""},
        {"[" + deep("") + ",]", ""},
        {"[" + deep("1,") + "]", ""},
        {"[" + deep("[1:2]") + "]", ""},
        {"[" + deep(R"({"a"})") + "]", ""},
        {"[" + deep(R"({1:2})") + "]", ""},
        {"[" + deep(R"("\q")") + "]", ""},
        {"[" + deep(R"("\u12")") + "]", ""},
        {"[" + deep("\"\x01\"") + "]", ""},
        {"[" + deep("nul") + "]", ""},
        {"[" + deep("01") + "]", ""},
        {"[" + deep("1 2") + "]", ""},
        {"[" + std::string(200, '['), ""},
        {"[" + deep("") + "]]", ""},
    };
    Parser parser;
    for (const auto& [text, read] : cases) {
        const auto view = parser.parse_within_limits(text);
        // An empty string stands for a text that was refused. It cannot be mistaken for a result,
        // since no JSON value is written as nothing.
        EXPECT_EQ(view.exists() ? to_text(view) : "", read) << text.substr(0, 80);
    }
}

/// The members that a skim saw, as "name=value" with the value read as text or flag.
std::string skimmed(Skimmer& skimmer, std::string_view text) {
    std::string seen;
    const auto describe = [&](std::string_view name, Skim value) {
        // A flag of another kind reads as false, and other members that are not strings show as
        // `?`.
        if (name == "flag")
            return seen += fmt::format("{}={} ", name, value.as_bool().value_or(false));
        if (name != "list")
            return seen += fmt::format("{}={} ", name, value.as_string().value_or("?"));
        seen += "list=[";
        // On a value that is not an array this calls nothing, so an object under "list" gives
        // `list=[] `. In the same way the 7 among the elements has no members and leaves no trace.
        value.elements([&](Skim element) {
            element.members([&](std::string_view inner, Skim value) {
                seen += fmt::format("{}={} ", inner, value.as_string().value_or("?"));
            });
        });
        return seen += "] ";
    };
    // What was gathered counts only if the whole text is sound: a second object after a complete
    // first one gives "damaged".
    return skimmer.skim(text, describe) ? seen : "damaged";
}

TEST(JsonSkim, ReadsTheMembersAskedForAndStepsOverTheRest) {
    Skimmer skimmer;
    // Repeated members are reported each time, in the order of the text, and the members inside
    // "b" are not reported at all.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":"x\u00e9","b":{"deep":[1,{"c":2}]},"a":"y","flag":true})",
         "a=xé b=? a=y flag=true "},
        {R"({"list":[{"t":"u","n":5},7,{"t":"v"}],"flag":"yes"})",
         "list=[t=u n=? t=v ] flag=false "},
        {R"({"list":{"t":"u"}})", "list=[] "},
        {"{} \n", ""},
        {R"({"a":"x"} {"a":"y"})", "damaged"},
        {"[1,2]", "damaged"},
        {"", "damaged"},
        {R"({"a":"unfinished)", "damaged"},
        {"{\"a\":\"\xff\"}", "damaged"},
        {R"({"a":"x","b":[)", "damaged"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(skimmed(skimmer, text), expected) << text;
    }
}

}  // namespace
}  // namespace pelko::json
