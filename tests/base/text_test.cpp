/*
 * Pins down the small text helpers and their neighbours for encoding, hashing, ids and web
 * addresses, mostly by exact input and output. The cases gather around the edges: characters of
 * several bytes, broken UTF-8, characters that cannot be seen, and input that a strict parser must
 * refuse. Tables of cases print the input that failed where the result alone would not tell it. No
 * state is shared between the tests, so they can run in any order.
 */
#include "base/text.h"

#include <gmock/gmock.h>

#include "base/encoding.h"
#include "base/hash.h"
#include "base/ids.h"
#include "base/url.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;

TEST(Text, CountsAndCutsByCharacters) {
    EXPECT_EQ(text::char_count("aé😀"), 3);
    EXPECT_EQ(text::first_chars("aé😀b", 3), "aé😀");
    EXPECT_EQ(text::last_chars("aé😀b", 2), "😀b");
    // The three characters take 1, 2 and 4 bytes. A limit of 5 falls inside the last one, so the
    // cut moves back to byte 3 and leaves no half character.
    EXPECT_EQ(text::first_bytes("aé😀", 5), "aé");
    EXPECT_EQ(text::trim("\u00a0\t x y\u3000\n"), "x y");
    EXPECT_EQ(text::trim("“x.”", U"“”."), "x");
    EXPECT_EQ(text::to_lower("ÀΣ İ"), "àς i̇");
    // A carriage return is dropped only before a line feed, so the one that ends the text stays.
    // The final piece counts as a line without a line feed of its own.
    EXPECT_THAT(text::lines("a\r\n\nb\r"), ElementsAre("a", "", "b\r"));
    EXPECT_THAT(text::words(" a\u2003b\n"), ElementsAre("a", "b"));
}

TEST(Text, MeasuresTheColumnsOfATerminal) {
    EXPECT_EQ(text::display_width(""), 0);
    EXPECT_EQ(text::display_width("Codex"), 5);
    EXPECT_EQ(text::display_width("Zoë"), 3);
    EXPECT_EQ(text::display_width("Zoë"), 3);
    EXPECT_EQ(text::display_width("日本語"), 6);
    EXPECT_EQ(text::display_width("ｆｕｌｌ"), 8);
    EXPECT_EQ(text::display_width("ok 😀"), 5);
    EXPECT_EQ(text::display_width("a‍b"), 2);
}

TEST(Text, ReplacesEachInvalidSequenceOnce) {
    EXPECT_TRUE(text::is_valid_utf8("a\uFFFD"));
    // The number of marks depends on the bytes: F0 9F 98 is the start of a real character and
    // gives one, C0 can start nothing so C0 AF gives two, and the encoded surrogate ED A0 80 gives
    // three.
    EXPECT_EQ(text::lossy_utf8("a\xF0\x9F\x98 \xC0\xAF \xED\xA0\x80"), "a� �� ���");
}

TEST(Text, EscapesControlCharactersAndKeepsTheRest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {R"(plain "quoted" 'text' ~)", R"(plain "quoted" 'text' ~)"},
        {"é 😀 ‘x’ \u2027", "é 😀 ‘x’ \u2027"},
        {"a\nb\r\nc\td", R"(a\nb\r\nc\td)"},
        {std::string_view("\x1b[2J\x7f\0.", 7), R"(\u001b[2J\u007f\u0000.)"},
        {"\u0085 \u009b", R"(\u0085 \u009b)"},
        {"bad \xC0 byte\n", R"(bad � byte\n)"},
        // What was sent as an escape cannot pass for one that was made here.
        {R"(C:\dir \n \u001b)", R"(C:\\dir \\n \\u001b)"},
        {"line\u2028separator\u2029paragraph", R"(line\u2028separator\u2029paragraph)"},
        // Format characters, which would turn the line round or hide a part of it.
        {"evil\u202Etxt.exe \u200Bzero\uFEFF \u00AD\u2066",
         R"(evil\u202etxt.exe \u200bzero\ufeff \u00ad\u2066)"},
        {"tag \U000E0041 note \U0001D173", R"(tag \udb40\udc41 note \ud834\udd73)"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(text::escaped_controls(text), escaped);
}

TEST(Text, EscapesOnlyWhatCannotBeSeen) {
    EXPECT_EQ(text::unseen_escaped(R"({"a":"b\\n\u0041 é"})"), R"({"a":"b\\n\u0041 é"})");
    EXPECT_EQ(text::unseen_escaped("a\u202E\u2029\x7f\u0085\U0001D173\tb"),
              R"(a\u202e\u2029\u007f\u0085\ud834\udd73\u0009b)");
}

TEST(Encoding, Base64IsStrict) {
    EXPECT_EQ(to_base64("\xfb\xff"), "+/8=");
    EXPECT_EQ(to_base64("\xfb\xff", Base64::UrlUnpadded), "-_8");
    EXPECT_EQ(from_base64("+/8="), "\xfb\xff");
    EXPECT_EQ(from_base64(""), "");
    // Refused in turn are missing padding, a last digit with leftover bits set (9 stands for
    // 111101, of which the low two bits belong to no byte), a trailing space, the URL alphabet,
    // and a byte that is in no alphabet.
    for (const char* bad : {"+/8", "+/9=", "+/8= ", "-_8=",
                            "+\xff"
                            "8="}) {
        EXPECT_EQ(from_base64(bad), std::nullopt) << bad;
    }
}

TEST(Hash, MatchesKnownValues) {
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(siphash13("abc"), 0xc03bc3a0042630f2u);
    EXPECT_EQ(siphash13("more than eight bytes"), 0x77a32356e194c2b5u);
}

TEST(Ids, AreVersionFourAndDistinct) {
    // The 4 that opens the third group is the version, and the fourth group starts with 8, 9, a or
    // b because its top two bits are fixed at 10.
    EXPECT_THAT(new_uuid(),
                testing::MatchesRegex(
                    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_NE(new_uuid(), new_uuid());
    EXPECT_NE(new_record_id("card"), new_record_id("card"));
}

TEST(Url, TellsSafeWebAddresses) {
    for (const char* good : {"http://a", "https://a.b/c%20d?e@f#g", "https://a?x"}) {
        EXPECT_TRUE(is_web_url(good)) << good;
    }
    // An @ is refused before the host but allowed in the query, as the good cases show. The scheme
    // has to be in lower case, and characters outside ASCII must come percent-encoded.
    for (const char* bad : {"https://", "https:///a", "https://u@a/", "https://a/b c", "HTTP://a",
                            "https://a/é", "https://a/`b`", "ftp://a"}) {
        EXPECT_FALSE(is_web_url(bad)) << bad;
    }
}

TEST(Url, FindsThePathOfAFileAddress) {
    // Only complete escapes are decoded: %20 becomes a space, while %zz and %4 stay as they stand.
    // The query and the fragment are cut off first.
    EXPECT_EQ(media_file_url_path("file:///a%20b/%zz%4?q#f"), "/a b/%zz%4");
    EXPECT_EQ(media_file_url_path("file://LocalHost/a"), "/a");
    // An encoded zero byte is refused, since a path handed to the system would end there.
    for (const char* bad : {"file://", "file://host/a", "file:///a%00b", "/a"}) {
        EXPECT_EQ(media_file_url_path(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace pelko::test
