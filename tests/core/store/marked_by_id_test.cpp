/*
 * Checks what a MarkedById collection tells a reader who remembers when it last looked. The reader
 * takes now(), the collection is changed, and changed_since gives the keys to look at again, or
 * nothing when every value must be looked at. Access that can reach any value and changes of the
 * whole collection give nothing, as do more changes than the log holds.
 */
#include "core/store/marked_by_id.h"

#include <functional>
#include <set>

namespace pelko::test {
namespace {

using Keys = std::set<std::string>;

/// The keys that the collection says changed, each once, or nothing where it cannot tell.
std::optional<Keys> changed(const MarkedById<int>& values, std::uint64_t since) {
    // The two kinds of empty answer must stay apart: an empty set means that no key changed, while
    // an empty optional means that any may have. The set also drops repeats, as one key can be
    // changed many times.
    const auto keys = values.changed_since(since);
    if (!keys) return std::nullopt;
    return Keys(keys->begin(), keys->end());
}

TEST(MarkedById, NamesTheKeysThatAnAccessCouldHaveChangedSinceAReaderLooked) {
    // Each step is one kind of access; it names the keys that a reader who looked just before must
    // look at again, or nothing where the reader must look at every value.
    const std::tuple<const char*, std::function<void(MarkedById<int>&)>, std::optional<Keys>>
        steps[] = {
            {"read", [](auto& v) { std::ignore = std::as_const(v).at("a"); }, Keys{}},
            {"by index", [](auto& v) { v["a"] = 2; }, Keys{"a"}},
            {"put in", [](auto& v) { v.try_emplace("d", 4); }, Keys{"d"}},
            {"by at", [](auto& v) { v.at("b") += 1; }, Keys{"b"}},
            {"by find", [](auto& v) { v.find("c")->second = 0; }, Keys{"c"}},
            {"by lookup", [](auto& v) { *lookup(v, "a") = 9; }, Keys{"a"}},
            {"replaced", [](auto& v) { v.insert_or_assign("b", 7); }, Keys{"b"}},
            {"erased", [](auto& v) { v.erase("c"); }, Keys{"c"}},
            {"erased by predicate",
             [](auto& v) { erase_if(v, [](const auto& entry) { return entry.first == "d"; }); },
             Keys{"d"}},
            {"two changes",
             [](auto& v) {
                 v["a"] = 1;
                 v["b"] = 1;
             },
             Keys{"a", "b"}},
            {"changing iteration", [](auto& v) { std::ignore = v.begin(); }, std::nullopt},
            {"assigned whole",
             [](auto& v) {
                 v = ById<int>{{"a", 1}};
             },
             std::nullopt},
            {"assigned a copy", [](auto& v) { v = MarkedById<int>(v); }, std::nullopt},
            {"cleared", [](auto& v) { v.clear(); }, std::nullopt},
            {"put in again", [](auto& v) { v["a"] = 1; }, Keys{"a"}},
            {"moved away", [](auto& v) { const auto moved = std::move(v); }, std::nullopt},
            {"put in after that", [](auto& v) { v["b"] = 2; }, Keys{"b"}},
            {"moved away by assignment",
             [](auto& v) {
                 MarkedById<int> moved;
                 moved = std::move(v);
             },
             std::nullopt},
            {"more changes than the log keeps",
             [](auto& v) {
                 // The loop runs log_limit + 1 times, one change more than the log holds, though
                 // all are to one key.
                 for (size_t i = 0; i <= MarkedById<int>::log_limit; ++i) v["a"] = int(i);
             },
             std::nullopt},
            {"after those, one more", [](auto& v) { v["z"] = 1; }, Keys{"z"}},
        };
    MarkedById<int> values(ById<int>{{"a", 1}, {"b", 2}, {"c", 3}});
    for (const auto& [what, step, expected] : steps) {
        // Taken anew before each step, so only that step counts. This is why the write after the
        // clearing names just a, although the clearing itself gave no keys. The values do carry
        // over: the d put in early is the one erased by predicate later.
        const auto since = MarkedById<int>::now();
        step(values);
        EXPECT_EQ(changed(values, since), expected) << what;
    }
}

TEST(MarkedById, AReaderWhoLookedLongAgoIsToldThatItCannotKnow) {
    MarkedById<int> values(ById<int>{{"a", 1}});
    const auto long_ago = MarkedById<int>::now();
    // Exactly log_limit changes still fit, so the reader gets a full answer: the single key a,
    // however often it was written.
    for (size_t i = 0; i < MarkedById<int>::log_limit; ++i) values["a"] = int(i);
    EXPECT_EQ(changed(values, long_ago), Keys{"a"});
    values["b"] = 1;  // The first change after the reader looked leaves the log.
    EXPECT_EQ(changed(values, long_ago), std::nullopt);
}

}  // namespace
}  // namespace pelko::test
