/*
 * Plays the Claude process of a chat that the app drives itself. Messages of the process go in
 * through `emit`, and the lines that the core writes to the process come out of `read`. The
 * constructor leaves the chat inside a running turn whose prompt has been echoed, so a test can go
 * on with replies, permission requests or the turn's end.
 */
#include "tests/support/core/own_claude_chat.h"

#include "base/json/codec.h"
#include "base/text.h"
#include "core/agents/claude/state.h"
#include "core/agents/claude/stream.h"
#include "core/agents/claude/turn_end.h"
#include "core/sessions/live_items.h"
#include "tests/support/results.h"

namespace pelko::test {

std::vector<std::string> thread_lines(Core& core, std::string_view chat_id) {
    std::vector<std::string> lines;
    const auto state = core.lock();
    for (const auto& item : sessions::live_items(state, chat_id)) {
        // An item still in progress ends in " …", so a test can tell it from a finished one with
        // the same text.
        lines.push_back(
            fmt::format("{}: {}{}", json::name_of(item.role), item.text, item.live ? " …" : ""));
    }
    return lines;
}

OwnClaudeChat::OwnClaudeChat(TestCore& test, std::string chat_id, std::string account_id)
    : HookedChat{.core = test.core(), .cwd = test.home.path(), .id = std::move(chat_id)} {
    // Has to come first, as the record is looked up below and used without a check.
    test.add_session(id);
    {
        const auto state = core.lock();
        state->store.sessions.find(id)->app_driven = true;
        state->claude->processes[id] = {.account_id = std::move(account_id), .input = input_};
        claude::DrivenChat::find(core, state, id)->begin_turn_with("Go");
    }
    // Beginning the turn must have written exactly one line, or this throws. Its echo is sent
    // after the block has released the lock.
    echoes(read_one());
}

void OwnClaudeChat::emit(std::string_view message) const {
    // Every single quote becomes a double one, so texts passed to the methods below cannot contain
    // an apostrophe: "it's" would end the JSON string early.
    claude::handle_claude_stream_message(core, id,
                                         must(json::parse(text::replace_all(message, "'", "\""))));
}

void OwnClaudeChat::says(std::string_view text) const {
    emit(fmt::format(
        "{{'type':'assistant','message':{{'content':[{{'type':'text','text':'{}'}}]}}}}", text));
}

void OwnClaudeChat::echoes(const json::Value& note) const {
    // The uuid ties the echo to the line that the core wrote.
    emit(fmt::format("{{'type':'user','isReplay':true,'uuid':'{}'}}", note["uuid"].string_or()));
}

void OwnClaudeChat::ends_turn(std::string_view text, bool is_error) const {
    emit(fmt::format("{{'type':'result','result':'{}','is_error':{}}}", text, is_error));
}

void OwnClaudeChat::asks_permission(std::string_view request_id, std::string_view tool) const {
    emit(fmt::format(
        "{{'type':'control_request','request_id':'{}','request':{{'subtype':'can_use_tool',"
        "'tool_name':'{}','input':{{'command':'make'}}}}}}",
        request_id, tool));
}

void OwnClaudeChat::exits(int code) const {
    claude::settle_ended_process(core, id, {.status = {.code = code}});
}

// Empties the input without waiting, so a second call gives just the lines written since.
std::vector<json::Value> OwnClaudeChat::read() const {
    std::vector<json::Value> lines;
    while (const auto line = input_.try_receive()) lines.push_back(must(json::parse(*line)));
    return lines;
}

json::Value OwnClaudeChat::read_one() const {
    auto lines = read();
    // None is as wrong as several. The lines are already taken from the input by then, which is
    // why the error quotes them.
    if (lines.size() != 1) throw std::runtime_error("not one line: " + json::to_text(lines));
    return std::move(lines.front());
}

}  // namespace pelko::test
