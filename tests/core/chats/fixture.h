/*
 * Leaves chats on a test's disk as the agents would: Claude transcripts, session files of the
 * desktop application, and Codex rollouts with their rows in the threads table. Those helpers
 * write files only, so the core knows nothing of them until a pass reads them, as listed() has
 * refresh_catalog do before it builds the list. The last helpers reach into the core's store
 * instead, each under its lock.
 */
#pragma once

#include <gmock/gmock.h>

#include "base/utility.h"
#include "core/agent_files/claude/locations.h"
#include "core/chats/chat_list.h"
#include "core/state/opener.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/test_core.h"
#include "tests/support/database.h"
#include "tests/support/results.h"
#include "tests/support/rollout_lines.h"

namespace pelko::chats {

using test::ClaudeTranscript;
using test::error_of;
using test::ids_of;
using test::must;
using test::sample_card;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

/// A core on a home into which a test writes what the agents would.
class ChatsTest : public testing::Test, public test::TestCore {
protected:
    // Appends, so a second call with the same id carries that chat's transcript on.
    Path add_transcript(std::string_view id, ClaudeTranscript& chat) {
        return home.append(claude_files::usual_transcript_path(config.claude_home, "/srv/app", id),
                           chat.take());
    }
    // `folder` goes into the transcript alone: the file lies under the path for /srv/app whatever
    // it is.
    Path add_claude_chat(std::string_view id, std::string_view prompt,
                         std::string_view reply = "Done.", const Path& folder = "/srv/app") {
        return add_transcript(id, ClaudeTranscript(folder).prompt(prompt).reply(reply));
    }

    void add_desktop_chat(std::string_view id, json::Object members = {},
                          std::string_view application = "Claude") {
        members.set("cliSessionId", id);
        home.write(
            fmt::format("Library/Application Support/{}/claude-code-sessions/a/b/local_{}.json",
                        application, id),
            json::to_text(members));
    }
    void archive_in_desktop(std::string_view id) { add_desktop_chat(id, {{"isArchived", true}}); }

    /// `changes` is SQL for the thread's row, such as "archived = 1".
    Path add_codex_thread(std::string_view id, std::string_view title, std::string_view lines,
                          std::string_view changes = "archived = 0") {
        const auto rollout = home.write(
            config.codex_home /
                fmt::format("sessions/2025/01/02/rollout-2025-01-02T03-04-05-{}.jsonl", id),
            lines);
        // The update runs after the insert, so `changes` can replace what the insert left to a
        // default: "cwd = '/x'" moves the thread out of /srv/shop. The values go into the SQL as
        // they are, so a title must hold no single quote.
        test::run_sql(
            config.codex_home / "state_5.sqlite",
            fmt::format(
                "create table if not exists threads (id, title, rollout_path, name, source, "
                "thread_source, archived default 0, archived_at, updated_at default 1, "
                "updated_at_ms, cwd default '/srv/shop', originator, first_user_message);"
                "insert into threads (id, title, rollout_path) values ('{0}', '{1}', '{2}');"
                "update threads set {3} where id = '{0}';",
                id, title, rollout, changes));
        return rollout;
    }

    std::vector<SessionSummary> listed(ChatListRequest request = {}) {
        refresh_catalog(core());
        return build_chat_list(core(), request).sessions;
    }

    // Gives a copy, since the lock goes at the return and a pointer into the store must not
    // outlive it.
    std::optional<SessionRecord> record(std::string_view id) {
        const auto state = lock();
        const auto* found = state->store.sessions.find(id);
        return found ? std::optional(*found) : std::nullopt;
    }
    void add_card(Card card) { lock()->store.deck.push_back(std::move(card)); }
    std::vector<Card> deck() { return lock()->store.deck; }
};

}  // namespace pelko::chats
