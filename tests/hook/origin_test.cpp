/*
 * Tables of short command lines check three decisions: which near ancestor process is the agent,
 * whether an argv is a print run of claude, and which kind of run a codex argv is. Each line goes
 * through words_of, so spaces only separate words, and a mismatch prints the line that caused it.
 */
#include "hook/origin.h"

#include <gtest/gtest.h>

#include "hook/agent_argv.h"
#include "hook/text.h"

namespace pelko::hook {
namespace {

std::vector<std::string> words_of(std::string_view line) {
    const auto words = split_words(line);
    return {words.begin(), words.end()};
}

TEST(HookOrigin, FindsTheAgentAmongTheNearestAncestors) {
    struct Case {
        Agent agent;
        std::string_view programs;
        std::optional<Pid> position;
    };
    // Programs stand nearest first. An agent's own name wins over a nearer runtime, as in the
    // first row, where node comes first but 3 is expected; in fourth place it is no longer found.
    // Without the name, a runtime can stand for the agent, also past a shell: "-zsh deno" gives 2.
    const Case cases[] = {
        {Agent::Claude, "node sh /opt/-claude", 3},
        {Agent::Claude, "/usr/bin/dash /lib/claude-code/bin/claude.exe", 2},
        {Agent::Claude, "/home/ada/.local/share/claude/versions/2.1.0 node", 1},
        {Agent::Claude, "sh sh sh claude", std::nullopt},
        {Agent::Claude, "claude-next", std::nullopt},
        {Agent::Codex, "/bin/codex-x86_64 node", 1},
        {Agent::Claude, "/usr/bin/bun node", 1},
        {Agent::Codex, "-zsh deno", 2},
        {Agent::Codex, "python node", std::nullopt},
        {Agent::Antigravity, "node antigravity", std::nullopt},
        {Agent::Claude, "", std::nullopt},
    };
    for (const auto& [agent, programs, position] : cases) {
        std::vector<Ancestor> chain;
        // The pid is the place in the chain, counted from 1, so the expected number names both.
        for (const auto& comm : words_of(programs)) chain.push_back({Pid(chain.size() + 1), comm});
        EXPECT_EQ(find_agent_ancestor(agent, chain), position) << programs;
    }
}

TEST(HookOrigin, RecognisesAPrintRunOfClaude) {
    // A flag that is another option's value does not count: in "--model -p" the model takes the
    // -p, while "--resume -p" leaves it a flag. Nor does one after "--".
    const std::pair<std::string_view, bool> cases[] = {
        {"claude hello --print", true},
        {"claude -cpv", true},
        {"claude --resume -p", true},
        {"claude --model=opus -p", true},
        {"node --require x.js /lib/claude-code/cli.js --model opus -p", true},
        {"bun run Claude.js -p", true},
        {"deno --config c.json -- /claude/main.ts -p", true},
        {"claude -p --verbose --input-format stream-json --output-format stream-json", true},
        {"claude --input-format=stream-json --print", true},
        {"claude --input-format stream-json", false},
        {"claude -px", false},
        {"claude --model -p", false},
        {"claude --resume name -- -p", false},
        {"node --require claude.js server.js -p", false},
        {"node -e claude.js -p", false},
        {"node --", false},
        {"", false},
    };
    for (const auto& [line, prints] : cases) {
        EXPECT_EQ(is_claude_print_run(words_of(line)), prints) << line;
    }
}

TEST(HookOrigin, ClassifiesCodexRuns) {
    using enum CodexRun;
    // In "-m exec" the word is the option's value, so the run stays interactive. After an unknown
    // option nothing can be told, so the answer is Other.
    const std::pair<std::string_view, CodexRun> cases[] = {
        {"codex -m gpt exec prompt", Exec},
        {"node /bin/Codex.js --color=never e", Exec},
        {"codex", Interactive},
        {"codex --full-auto prompt", Interactive},
        {"codex -c a=b resume", Interactive},
        {"codex -m exec", Interactive},
        {"codex -- exec", Interactive},
        {"codex login", Other},
        {"codex --unheard-of exec", Other},
        {"codex --unheard-of", Other},
        {"node /bin/other.js exec", Other},
    };
    for (const auto& [line, run] : cases)
        EXPECT_EQ(classify_codex_argv(words_of(line)), run) << line;
}

}  // namespace
}  // namespace pelko::hook
