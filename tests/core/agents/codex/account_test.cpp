/*
 * Checks how Pelko questions a Codex binary in one short exchange: which installed copy it picks,
 * what models, limits and sign-in it reads, and the exact lines it writes. Shell scripts in a
 * scratch home play Codex, reading requests line by line and echoing canned replies. Their reads
 * must match the lines the client sends, in order: the handshake takes id 1, the question id 2,
 * and an account question after refused limits id 3.
 */
#include "core/agents/codex/account.h"

#include "core/agents/codex/program.h"
#include "core/agents/runtime.h"
#include "tests/core/agents/codex/fake_app_server.h"
#include "tests/support/core/test_core.h"

namespace pelko::codex {
namespace {

/// A Codex of that version which answers its one request with `answer`.
Path install_codex(const test::Scratch& home, const Path& path, std::string_view version,
                   std::string_view answer) {
    // The three reads take initialize, the initialized notification, which gets no reply, and the
    // request itself. The chatter line is not JSON, so the client has to skip it to reach the
    // reply to id 1.
    return home.write_script(path, fmt::format(R"([ "$1" = --version ] && echo codex {} && exit
        read line; echo 'chatter'; echo '{{"id":1,"result":{{}}}}'
        read line; read line; echo '{{"id":2,{}}}')",
                                               version, answer));
}

TEST(CodexAccount, TakesItsModelsFromTheNewestCopyThatListsAny) {
    test::TestCore test;
    test.config.agents = {AgentKind::Codex};
    test.config.codex_bin.reset();
    // The relative entry and the repeated a must add no candidates: the list expected below is a,
    // b, c, in path order.
    test.config.shell_path = fmt::format("relative:{0}/a:{0}/b:{0}/a:{0}/c", test.home.path());
    const auto old =
        install_codex(test.home, "a/codex", "1.0.0", R"("result":{"data":[{"id":"old"}]})");
    const auto good =
        install_codex(test.home, "b/codex", "2.0.0", R"("result":{"data":[{"id":"new"}]})");
    // The newest copy answers with an error, so the choice falls to 2.0.0, the newest of the two
    // that list models.
    const auto broken = install_codex(test.home, "c/codex", "3.0.0", R"("error":{})");
    EXPECT_THAT(codex_binary_candidates(test.config, *test.config.shell_path),
                testing::ElementsAre(old, good, broken));

    refresh_codex_models_if_stale(test, agents::Refresh::IfStale);
    // The refresh may still be running when its call returns, so the choice of binary is checked
    // only once the new model is on disk.
    ASSERT_TRUE(test::eventually(
        [&] { return test.home.read(".pelko/agent-options.json").contains("new"); }));
    EXPECT_EQ(choose_codex_binary(test, *test.config.shell_path), good);

    test.stop();
    // The answer marks no model as the default, so the only one listed becomes it.
    EXPECT_EQ(test.core().agents->options.codex_catalog().value().default_model, "new");
}

TEST(CodexAccount, SaysThatItsLimitsCouldNotBeReadWhenCodexIsMissingOrRefuses) {
    test::TestCore test;
    const AgentUsage unread{.agent = AgentKind::Codex, .status = UsageStatus::Unavailable};
    EXPECT_THAT(read_codex_rate_limits(test), testing::ElementsAre(unread));
    install_codex(test.home, "bin/codex", "1.0.0", R"("error":{"message":"not signed in"})");
    EXPECT_THAT(read_codex_rate_limits(test), testing::ElementsAre(unread));
    // Replaces the refusing script at the same path: an earlier failure must not stick to the next
    // read.
    install_codex(test.home, "bin/codex", "1.0.0",
                  R"("result":{"rateLimits":{"primary":{"usedPercent":40}}})");
    EXPECT_EQ(read_codex_rate_limits(test).at(0).windows.at(0).used_percent, 40);

    // The exec makes sleep the process itself, so ending that process leaves no child behind. It
    // never answers, and the 50ms limit has to end the wait.
    const auto silent = test.home.write_script("silent", "exec sleep 600");
    EXPECT_FALSE(codex_app_server_oneshot(app_server_command(test.config, silent, "/usr/bin:/bin"),
                                          "model/list", 50ms));
}

TEST(CodexAccount, SaysSignedOutWhereCodexHasNoSignIn) {
    test::TestCore test;
    const AgentUsage unread{.agent = AgentKind::Codex, .status = UsageStatus::Unavailable};
    const AgentUsage signed_out{.agent = AgentKind::Codex, .status = UsageStatus::SignedOut};
    // Signed out takes both an account that is present and null, and a required sign-in. A missing
    // account key, as in the fourth case, is not a null one.
    const std::pair<std::string_view, AgentUsage> cases[] = {
        {R"("result":{"account":null,"requiresOpenaiAuth":true})", signed_out},
        {R"("result":{"account":{"type":"apiKey"},"requiresOpenaiAuth":true})", unread},
        {R"("result":{"account":null,"requiresOpenaiAuth":false})", unread},
        {R"("result":{"requiresOpenaiAuth":true})", unread},
        {R"("error":{"message":"unknown method"})", unread},
    };
    for (const auto& [account, row] : cases) {
        // Refuses the limits at id 2, then reads one more line, the account question, and answers
        // it as id 3.
        test.home.write_script("bin/codex", fmt::format(R"([ "$1" = --version ] && exit
            read line; echo '{{"id":1,"result":{{}}}}'
            read line; read line; echo '{{"id":2,"error":{{"message":"authentication required"}}}}'
            read line; echo '{{"id":3,{}}}')",
                                                        account));
        EXPECT_THAT(read_codex_rate_limits(test), testing::ElementsAre(row)) << account;
    }
}

TEST(CodexAccount, AsksItsOneQuestionWithEachIdBeforeTheMethod) {
    test::TestCore test;
    // The third line is written to the file before id 2 is answered, so the file is complete once
    // the call has its answer.
    const auto codex =
        test.home.write_script("codex", fmt::format(R"(cd {} && read line && echo "$line" > heard
            echo '{{"id":1,"result":{{}}}}'
            read line; echo "$line" >> heard; read line; echo "$line" >> heard
            echo '{{"id":2,"result":{{"data":[]}}}}')",
                                                    text::shell_quoted(test.home.path().native())));
    EXPECT_TRUE(codex_app_server_oneshot(app_server_command(test.config, codex, "/usr/bin:/bin"),
                                         "model/list", 10s));
    const auto written = test.home.read("heard");
    const auto heard = text::lines(written);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_THAT(heard[0], testing::StartsWith(R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                              R"("params":{)"));
    EXPECT_EQ(heard[1], R"({"jsonrpc":"2.0","method":"initialized"})");
    // Compared as text, not as parsed JSON, because the order of the keys is what is tested.
    EXPECT_EQ(heard[2], R"({"jsonrpc":"2.0","id":2,"method":"model/list","params":{}})");
}

}  // namespace
}  // namespace pelko::codex
