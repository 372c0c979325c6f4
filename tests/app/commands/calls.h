#pragma once

#include "app/commands/dispatcher.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::commands {

/// Calls the command as the page would, with arguments written with ' for ", and waits for its
/// answer: its JSON text, or its error.
inline Result<std::string> call_command(Dispatcher& commands, std::string name,
                                        std::string_view arguments) {
    Promise<Reply> reply;
    auto future = reply.future();
    commands.dispatch(
        {std::move(name), test::must(json::parse(test::json_text(arguments)))},
        [reply = std::move(reply)](Reply given) mutable { reply.fulfil(std::move(given)); });
    auto answered = *future.wait();
    if (!answered) return std::unexpected(std::move(answered.error()));
    return std::get<JsonText>(*answered).text;
}

}  // namespace pelko::commands
