/*
 * Describes a few types by forms, then reads JSON into them and compares what is written back, or
 * the error, with an exact string. Text goes through from_text, whose errors carry a line and
 * column; values parsed beforehand go through from_value, where the source decides how repeated
 * members and the like are treated. The types build on each other: a Step holds a Note, a
 * TimedStep spreads a Step into its own object, and a Book keeps Notes that may be dropped when
 * bad. The last tests turn to writing sections and measuring sizes.
 */
#include "base/json/form.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/results.h"

namespace pelko::json {
namespace {

using test::must;

enum class Tone { Calm, Loud };

struct Note {
    std::string id;
    Tone tone = Tone::Calm;
    bool on = true;
    std::optional<std::uint32_t> count;
    // A pointer, since a record cannot hold itself by value; it lets replies nest to any depth the
    // reader allows.
    std::unique_ptr<Note> reply;
};

struct Stop {};
struct Move {
    std::int8_t by = 0;
};
using Step = std::variant<Stop, Move, Note>;

struct TimedStep {
    std::uint64_t at = 0;
    Step step;
};

struct Book {
    std::map<std::string, Note> notes;
    std::optional<Note> cover;
    std::vector<std::string> tags;
};

// clang-format off
Form json_form(Tag<Tone>) {
    return enumeration<Tone>({{Tone::Calm, "calm"}, {Tone::Loud, "loud"}});
}

Form json_form(Tag<Note>) {
    // This order, not the struct's, is the order of writing and of the elements when a Note is
    // given as an array. In an array the place of count must be filled, with null for unset: three
    // elements fail with "invalid length 3", while four pass and leave reply unset.
    return record("Note",
                  defaulted("on", &Note::on).or_null(),
                  required("id", &Note::id),
                  required("tone", &Note::tone),
                  if_set("count", &Note::count).positional(),
                  if_set("reply", &Note::reply));
}

Form json_form(Tag<Step>) {
    // Inside a Step a Note has just these two members, so "on" is not written there, although the
    // Note's own form writes it.
    return tagged<Step>("Step", "kind",
                        alternative<Stop>("stop", "Stop"),
                        alternative<Move>("move", "Move", required("by", &Move::by)),
                        alternative<Note>("note", "Note",
                                          required("id", &Note::id),
                                          required("tone", &Note::tone)));
}

Form json_form(Tag<TimedStep>) {
    // The step has no name of its own: "kind" and the variant's members stand beside "at".
    return record("TimedStep",
                  required("at", &TimedStep::at).usize(),
                  flattened(&TimedStep::step));
}

Form json_form(Tag<Book>) {
    // With tolerant_entries a bad note is dropped alone, and with tolerant a bad cover is dropped
    // whole. The tags have neither, so a bad one would fail the book.
    return record("Book",
                  if_set("notes", &Book::notes).tolerant_entries(),
                  if_set("cover", &Book::cover).tolerant(),
                  if_set("tags", &Book::tags));
}
// clang-format on

/// An input, and what is written back after reading it, or else the error.
using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

template <class T>
std::string outcome_of(const Result<T>& read) {
    // Gives one string for success and failure alike, so a case needs just one expected text.
    return read ? to_text(*read) : read.error().message;
}

template <class T>
void expect_from_text(Cases cases) {
    for (const auto& [input, outcome] : cases) {
        EXPECT_EQ(outcome_of(from_text<T>(input)), outcome) << input;
    }
}

template <class T>
void expect_from_value(Source source, Cases cases) {
    for (const auto& [input, outcome] : cases) {
        // The input has to parse first, so cases with broken syntax belong in expect_from_text.
        EXPECT_EQ(outcome_of(from_value<T>(must(parse(input)), source)), outcome) << input;
    }
}

TEST(JsonForm, ReadsRecordsFromObjectsAndArrays) {
    expect_from_text<Note>({
        {R"({"tone":"loud","":1,"other":{"id":[]},"\u0069d":"a","count":0,"reply":null})",
         R"({"on":true,"id":"a","tone":"loud","count":0})"},
        {R"([false,"a",{"loud":null},null,[null,"b","calm",7]])",
         R"({"on":false,"id":"a","tone":"loud","reply":{"on":true,"id":"b","tone":"calm","count":7}})"},
    });
}

TEST(JsonForm, ANameMayHoldNullOrAnEmptyObjectFromAnySource) {
    const Cases cases = {
        {R"({"id":"a","tone":{"loud":{ }}})", R"({"on":true,"id":"a","tone":"loud"})"},
        {R"({"id":"a","tone":{"loud":null}})", R"({"on":true,"id":"a","tone":"loud"})"},
    };
    expect_from_text<Note>(cases);
    for (const auto source : {Source::Parsed, Source::Buffered})
        expect_from_value<Note>(source, cases);
    // A name written as an object may hold nothing of substance: {"x":1} is refused at its opening
    // brace, column 26.
    expect_from_text<Note>({
        {R"({"id":"a","tone":{"loud":{"x":1}}})",
         "invalid type: map, expected unit at line 1 column 26"},
    });
}

TEST(JsonForm, ErrorsInTextSayWhatAndWhere) {
    // A repeated name fails before its value is looked at: the second "id" holds 1, which is no
    // string either, yet the error is the duplicate. For "[]" the length given is 1 because "on"
    // falls back to its default and "id", at index 1, is the first that cannot.
    expect_from_text<Note>({
        {"{\n}", "missing field `id` at line 2 column 1"},
        {R"({"id":"a","id":1})", "duplicate field `id` at line 1 column 15"},
        {R"({"other":[1,]})", "trailing comma at line 1 column 13"},
        {R"("a")", R"(invalid type: string "a", expected struct Note at line 1 column 3)"},
        {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"tone":1})", "expected value at line 1 column 9"},
        {R"({"tone":{}})", "expected value at line 1 column 10"},
        {R"({"tone":{"calm":null,"loud":null}})", "expected value at line 1 column 20"},
        {R"({"tone":{"Calm":null,"loud":null}})",
         "unknown variant `Calm`, expected `calm` or `loud` at line 1 column 16"},
        {"[]", "invalid length 1, expected struct Note with 5 elements at line 1 column 2"},
        {R"([true,"a","calm",1,null,0])", "trailing characters at line 1 column 25"},
    });
}

TEST(JsonForm, ErrorsInValuesHaveNoPosition) {
    // 4294967296 is 2 to the power 32, one more than a u32 holds, and 2e0 is refused as a floating
    // point number although it is whole. Surplus array elements are reported here by the full
    // length, 7, where text reports trailing characters at the first of them.
    expect_from_value<Note>(
        Source::Parsed,
        {
            {R"({"on":{}})", "invalid type: map, expected a boolean"},
            {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
            {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
            {R"({"count":2e0})", "invalid type: floating point `2.0`, expected u32"},
            {R"({"tone":"Calm"})", "unknown variant `Calm`, expected `calm` or `loud`"},
            {R"({"tone":false})", "invalid type: boolean `false`, expected string or map"},
            {R"({"tone":{}})", "invalid value: map, expected map with a single key"},
            {R"({"tone":{"calm":1}})", "invalid type: integer `1`, expected unit"},
            {R"([true,"a","calm"])", "invalid length 3, expected struct Note with 5 elements"},
            {R"([true,"a","calm",1,null,0,[]])",
             "invalid length 7, expected fewer elements in array"},
        });
}

TEST(JsonForm, ARepeatedMemberOfAValueWinsOrFailsBySource) {
    const auto* repeated = R"({"id":1,"tone":"calm","id":"b"})";
    // In a parsed value the last member wins, so the earlier id, a number, is not an error. From
    // the buffered source even two equal members fail.
    expect_from_value<Note>(Source::Parsed, {{repeated, R"({"on":true,"id":"b","tone":"calm"})"}});
    expect_from_value<Note>(Source::Buffered, {{R"({"id":"a","id":"a"})", "duplicate field `id`"}});
}

TEST(JsonForm, TaggedVariants) {
    // The tag may come after the members it governs, so they cannot be judged until it is found. A
    // member the alternative does not know is ignored, as "by" is for "stop". The values -128 and
    // 128 lie on either side of what an i8 can hold.
    expect_from_value<Step>(
        Source::Buffered,
        {
            {R"({"by":-128,"kind":"move"})", R"({"kind":"move","by":-128})"},
            {R"({"kind":"stop","by":"ignored"})", R"({"kind":"stop"})"},
            {R"({"id":"a","kind":"note","tone":{"calm":{}}})",
             R"({"kind":"note","id":"a","tone":"calm"})"},
            {R"({"by":1})", "missing field `kind`"},
            {R"({"kind":"stop","kind":"stop"})", "duplicate field `kind`"},
            {R"({"kind":"go"})", "unknown variant `go`, expected one of `stop`, `move`, `note`"},
            {R"({"kind":"move","by":128})", "invalid value: integer `128`, expected i8"},
            {"null", "invalid type: null, expected internally tagged enum Step"},
        });
    // The tag alone is enough to make a variant and to name it again. Names match by exact case,
    // so "Loud" finds nothing.
    EXPECT_EQ(name_of(from_name<Step>("move").value()), "move");
    EXPECT_EQ(from_name<Tone>("Loud"), std::nullopt);
}

/// A tag is read by its name alone: its place among the alternatives never stands for it, and a
/// parsed value gives the record as an object.
TEST(JsonForm, ATaggedVariantIsAnObjectThatNamesIt) {
    // The numbers 0 and 1 would be valid places among the three alternatives and 3 is just past
    // them; all get the same error.
    const Cases cases = {
        {R"({"kind":0})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"by":1,"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {R"({"kind":["move"]})", "invalid type: sequence, expected variant identifier"},
        {R"(["move",1])", "invalid type: sequence, expected internally tagged enum Step"},
        {R"([1,1])", "invalid type: sequence, expected internally tagged enum Step"},
        {"[]", "invalid type: sequence, expected internally tagged enum Step"},
    };
    for (const auto source : {Source::Parsed, Source::Buffered, Source::Arguments}) {
        expect_from_value<Step>(source, cases);
    }
    expect_from_text<Step>({
        {R"({"kind":1,"by":1})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
    });
}

/// A document read from text, such as a file or a relay's frame, may give a tagged record as an
/// array: its first element names the alternative and the rest are its members in order.
TEST(JsonForm, ATaggedVariantInTextMayBeAnArrayThatStartsWithItsName) {
    // The length in an error leaves out the name: ["move"] has length 0 because the one member of
    // Move is missing.
    expect_from_text<Step>({
        {R"(["stop"])", R"({"kind":"stop"})"},
        {R"(["move",-3])", R"({"kind":"move","by":-3})"},
        {R"(["note","a",{"calm":null}])", R"({"kind":"note","id":"a","tone":"calm"})"},
        {"[]", "missing field `kind` at line 1 column 2"},
        {R"([1,-3])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {R"(["go"])",
         "unknown variant `go`, expected one of `stop`, `move`, `note` at line 1 column 5"},
        {R"(["move"])",
         "invalid length 0, expected struct variant Step::Move with 1 element at line 1 column 8"},
    });
    // A record with a flattened member has no array form, even in text, where the step alone could
    // be one.
    expect_from_text<std::vector<TimedStep>>({
        {R"([[1,"stop"]])", "invalid type: sequence, expected struct TimedStep at line 1 column 2"},
    });
}

TEST(JsonForm, FlattenedMembersShareTheirRecordsObject) {
    // Members may come in any order but are written as "at", then the tag, then the rest. With no
    // tag the step fails, and the record with it.
    expect_from_value<std::vector<TimedStep>>(
        Source::Parsed,
        {
            {R"([{"by":2,"at":1,"kind":"move"},{"kind":"stop","at":3}])",
             R"([{"at":1,"kind":"move","by":2},{"at":3,"kind":"stop"}])"},
            {R"([{"at":-1}])", "invalid value: integer `-1`, expected usize"},
            {R"([{"at":1}])", "missing field `kind`"},
            {R"([[1,"stop"]])", "invalid type: sequence, expected struct TimedStep"},
        });
}

TEST(JsonForm, ABadTolerantValueCostsOnlyItself) {
    // The fault deep in the cover's reply costs the whole cover. In the second case the last "z"
    // is bad, and the good one before it does not come back. The repeated id in "a" is settled by
    // the last, unlike in a Note read straight from text. Broken syntax still fails the whole
    // book.
    expect_from_text<Book>({
        {R"({"cover":{"id":"a","reply":{"id":[[1]]}},"notes":[],"tags":["t"]})",
         R"({"tags":["t"]})"},
        {R"({"notes":{"z":[true,"z","calm",null],"bad":7,"z":{},)"
         R"("\u0061":{"id":1,"tone":"loud","id":"\u0062"}}})",
         R"({"notes":{"a":{"on":true,"id":"b","tone":"loud"}}})"},
        {R"({"notes":{"a":{"id":1 2}}})", "expected `,` or `}` at line 1 column 23"},
    });
}

TEST(JsonForm, RecursiveRecordsStopAtTheNestingLimit) {
    std::string text;
    // Each level adds 9 characters, so 127 levels fill 1143 columns and the error falls on the
    // 128th opening brace, at column 1144. The depth is far beyond that, so the reader must stop
    // early instead of recursing on.
    for (int level = 0; level < 100'000; ++level) text += R"({"reply":)";
    EXPECT_EQ(test::error_of(from_text<Note>(text)),
              "recursion limit exceeded at line 1 column 1144");
}

TEST(JsonWriter, ASectionWrittenApartFitsIntoItsDocument) {
    const std::vector<Step> steps = [] {
        // Both elements start as Stop, the first type of the variant; the second is then made a
        // Move.
        std::vector<Step> steps(2);
        steps[1] = Move{1};
        return steps;
    }();
    // The 1 is the depth at which the section will stand, so its lines are indented for that
    // place. The document takes the text in raw, and the result must equal the same object written
    // in one go.
    Writer section(Style::Pretty, 1);
    write(section, steps);

    Writer document(Style::Pretty);
    document.begin_object();
    document.name("steps");
    document.raw(section.take());
    write_member(document, "done", true);
    document.end_object();
    EXPECT_EQ(document.take(), to_pretty_text(Object{{"steps", to_value(steps)}, {"done", true}}));
}

TEST(JsonWriter, MeasuresEachItemAsTheWholeListHoldsIt) {
    // Quotes and escapes count towards a size: "a" takes 3 bytes and the item with a quote inside
    // takes 6.
    const std::vector<std::string> items = {"a", "b\"c", "", "é\n"};
    const auto sizes = item_sizes(items);
    // Stops the test on a mismatch, since the loop indexes sizes by the number of items.
    ASSERT_EQ(sizes.size(), items.size());
    for (size_t index = 0; index < items.size(); ++index)
        EXPECT_EQ(sizes[index], text_size(items[index])) << index;
    EXPECT_EQ(text_size(items), to_text(items).size());
    EXPECT_THAT(item_sizes(std::vector<std::string>()), testing::IsEmpty());
}

}  // namespace
}  // namespace pelko::json
