/*
 * Checks how the output of the ssh session is sorted into set-up messages, the other computer's
 * last words and noise. SetupOutput takes bytes in pieces of whatever size and joins them into
 * lines; a line with the mark and the right token is parsed as JSON and handed to a callback, and
 * other lines are searched for a "Pelko:" sentence. That sentence becomes the failure text, and
 * without one the errors of ssh decide it. TerminalFilter strips escapes and control characters.
 */
#include "app/shell/ssh_setup_output.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "tests/support/results.h"

namespace pelko::shell {
namespace {

using test::error_of;

constexpr std::string_view token = "00112233445566778899aabbccddeeff";
constexpr std::string_view words = "amber brook cedar delta ember frost";

// What came of the last piece that was fed, and the messages handed out up to then as JSON texts.
struct Fed {
    Result<void> outcome;
    std::vector<std::string> messages;
};

Fed feed(SetupOutput& output, std::initializer_list<std::string_view> pieces) {
    Fed fed;
    for (const auto piece : pieces) {
        fed.outcome = output.take_output(piece, [&](const json::Value& message) -> Result<void> {
            fed.messages.push_back(json::to_text(message));
            return {};
        });
        // Stops at the first failure, so that a later piece cannot overwrite its outcome.
        if (!fed.outcome) break;
    }
    return fed;
}

// Adds no line end, so that a test can choose its own or hold it back.
std::string line(std::string_view json) {
    return fmt::format("PELKO_UI:{}:{}", token, json);
}

TEST(SshSetupOutput, TakesMessagesAmongTerminalOutputAcrossPieces) {
    SetupOutput output{std::string(token), std::string(words)};
    const std::string first = line(R"({"kind":"progress","label":"x"})") + "\r\n";
    // The first cut falls three characters into the token, as "PELKO_UI:" has 9 of the 12. The
    // second message is split inside its JSON.
    const auto fed = feed(output, {"Welcome to the other computer\r\n", first.substr(0, 12),
                                   first.substr(12), "\n" + line(R"({"kind":"text",)"),
                                   R"("label":"Name","value":"desk"})"
                                   "\n"});
    ASSERT_TRUE(fed.outcome) << fed.outcome.error().message;
    EXPECT_THAT(fed.messages,
                testing::ElementsAre(R"({"kind":"progress","label":"x"})",
                                     R"({"kind":"text","label":"Name","value":"desk"})"));
    EXPECT_FALSE(output.completion());
}

TEST(SshSetupOutput, TreatsALineOfAnotherTokenAsTerminalOutput) {
    SetupOutput output{std::string(token), std::string(words)};
    const auto fed =
        feed(output, {"PELKO_UI:ffffffffffffffffffffffffffffffff:{\"kind\":\"progress\","
                      "\"label\":\"x\"}\n"});
    // A wrong token is no error: the line simply yields no message.
    ASSERT_TRUE(fed.outcome);
    EXPECT_TRUE(fed.messages.empty());
}

TEST(SshSetupOutput, RemembersWhatTheOtherComputerSaidLastBehindItsMark) {
    SetupOutput output{std::string(token), std::string(words)};
    output.take_errors("Connection to desk closed.\r\n");
    // The later "Pelko:" line replaces the earlier one, and "logout" has no such mark and changes
    // nothing. What ssh itself said counts for less, although it is there too.
    ASSERT_TRUE(feed(output, {"\x1b[31mPelko: Another installation is running.\x1b[0m\r\n",
                              "\x1b]0;title\x07  \x1b[1mPelko: Invalid account words.\x1b[0m\r\n",
                              "logout\r\n"})
                    .outcome);
    EXPECT_EQ(output.failure_text(), "Invalid account words.");

    SetupOutput long_one{std::string(token), std::string(words)};
    ASSERT_TRUE(feed(long_one, {"Pelko: " + std::string(600, 'e') + "\n"}).outcome);
    // The text is cut to 500 characters, counted without the mark.
    EXPECT_EQ(long_one.failure_text(), std::string(500, 'e'));
}

TEST(SshSetupOutput, CompletesOnVerifiedAndTakesNothingAfterIt) {
    SetupOutput output{std::string(token), std::string(words)};
    // The fingerprint repeats the words that the output was built with. The completion leaves it
    // out and keeps the flag.
    const auto verified = line(fmt::format(
        R"({{"kind":"verified","fingerprint":"{}","phoneTestUnconfirmed":true}})", words));
    auto fed = feed(output, {verified + "\n"});
    ASSERT_TRUE(fed.outcome);
    EXPECT_EQ(json::to_text(json::Value(*output.completion())),
              R"({"kind":"complete","phoneTestUnconfirmed":true})");
    fed = feed(output, {line(R"({"kind":"progress","label":"x"})") + "\n"});
    EXPECT_EQ(error_of(fed.outcome), "Unexpected setup response. Update Pelko on both computers.");
}

TEST(SshSetupOutput, EndsTheSetUpOnAMessageTooLargeOrNotJson) {
    SetupOutput large{std::string(token), std::string(words)};
    const std::string head = line("{\"kind\":\"progress\",\"label\":\"");
    // The limit of 16,384 bytes counts from the mark on. This piece makes 16,385 and fails at
    // once, without waiting for the line's end.
    EXPECT_EQ(error_of(feed(large, {head, std::string(16'384 - head.size() + 1, 'x')}).outcome),
              "Setup message too large.");

    SetupOutput fits{std::string(token), std::string(words)};
    const std::string body = "\"}";
    // Exactly 16,384 bytes pass, as the line end is not counted.
    const std::string exact = head + std::string(16'384 - head.size() - body.size(), 'x') + body;
    EXPECT_TRUE(feed(fits, {exact, "\n"}).outcome);

    SetupOutput broken{std::string(token), std::string(words)};
    EXPECT_EQ(error_of(feed(broken, {line("{kind:1}") + "\n"}).outcome), "Invalid setup response.");
}

TEST(SshSetupOutput, CutsLongPlainLinesWithoutSplittingACharacter) {
    SetupOutput output{std::string(token), std::string(words)};
    // The cut falls inside "é": its first byte waits for the next line, which it begins.
    ASSERT_TRUE(feed(output, {std::string(16'384, 'x') + "é", "Pelko: later\n"}).outcome);
    // The next line therefore reads "éPelko: later", which does not begin with the mark, so the
    // general text stands.
    EXPECT_EQ(output.failure_text(),
              "SSH ended before setup was verified. Check Devices and run 'pelko --host-cli "
              "status' on the other computer before trying again.");
    // Here the cut comes right after the 16,385 letters, so the rest begins a line with the mark
    // and is found.
    ASSERT_TRUE(feed(output, {std::string(16'385, 'x') + "Pelko: after a cut\n"}).outcome);
    EXPECT_EQ(output.failure_text(), "after a cut");
}

TEST(SshSetupOutput, FiltersEscapesAndControlsOfTheTerminal) {
    // An escape string ends at BEL or at an escape with a backslash; if another character follows
    // that escape, it ends too and the character is kept. Direction marks, C1 controls and DEL go,
    // while tab and line end stay. The window title is written as two literals because "\x07"
    // would swallow the hex digits at the start of "after".
    const std::pair<std::u32string_view, std::string_view> cases[] = {
        {U"plain\ttext\n", "plain\ttext\n"},
        {U"\x1b[1;31mred\x1b[0m", "red"},
        {U"\x1b]0;window title\x07"
         U"after",
         "after"},
        {U"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {U"\x1b]x\x1bkept", "kept"},
        {U"a\u202eb\u2066c\u0085d\x7f", "abcd"},
        // Only the escape and the one character after it go.
        {U"\x1b(Bz", "Bz"},
        {U"\x1b\x1b[2Jy", "y"},
    };
    for (const auto& [given, kept] : cases) {
        TerminalFilter filter;
        EXPECT_EQ(filter.filter(given), kept) << text::from_chars(given);
    }
    TerminalFilter across;
    // One filter keeps its place between calls: the sequence that opens here ends with the "m" of
    // the next piece.
    EXPECT_EQ(across.filter(U"a\x1b["), "a");
    EXPECT_EQ(across.filter(U"32mb"), "b");
}

TEST(SshSetupOutput, ReadsWhatSshSaidWhenTheOtherComputerSaidNothing) {
    // The phrases are found anywhere in the text and in either case, as the RESOLVE HOSTNAME row
    // shows. The last row matches none and gets the general text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Host key verification failed.",
         "SSH could not verify this computer’s host key. Verify its fingerprint in a terminal "
         "before trying again."},
        {"@@@ REMOTE HOST IDENTIFICATION HAS CHANGED! @@@",
         "SSH could not verify this computer’s host key. Verify its fingerprint in a terminal "
         "before trying again."},
        {"me@desk: Permission denied (publickey).",
         "SSH needs a working key or SSH agent. Try the same address in a terminal, or copy the "
         "installer command."},
        {"ssh: Could not RESOLVE HOSTNAME desk: Name or service not known",
         "SSH couldn’t reach this computer. Check the address, its SSH server and network."},
        {"ssh: connect to host 127.0.0.1 port 22: Connection refused",
         "SSH couldn’t reach this computer. Check the address, its SSH server and network."},
        {"Connection to desk closed.",
         "SSH ended before setup was verified. Check Devices and run 'pelko --host-cli status' "
         "on the other computer before trying again."},
    };
    for (const auto& [errors, failure] : cases) EXPECT_EQ(failure_from_ssh_errors(errors), failure);
}

}  // namespace
}  // namespace pelko::shell
