/*
 * Answers a request of the terminal chat list with one line of JSON text. The command's name picks
 * a branch, which reads its arguments by name, calls the core function and turns the result into
 * JSON. The first failure on that path, be it a bad argument or a refusal by the core, leaves the
 * branch at once and becomes the error reply.
 */
#include "core/chats/chats_mode.h"

#include "base/json/codec.h"
#include "core/chats/archive.h"
#include "core/chats/chat_list.h"

namespace pelko::chats {
namespace {

using OptionalText = std::optional<std::string>;

// Puts the argument's name before the reason, so that the message tells which of several was
// wrong.
std::unexpected<Error> refuse(std::string_view argument, const Error& why) {
    return fail("argument `{}`: {}", argument, why);
}

// A null reaches the codec like any other value, so whether an argument may be left out depends on
// `T`: the optional ones are asked for as `std::optional`.
template <class T>
Result<T> argument(const json::Value& arguments, std::string_view name) {
    auto value = json::from_value<T>(arguments[name]);
    if (!value) return refuse(name, value.error());
    return value;
}

// Null gives the fallback, while a value that is there but is no count is an error and never falls
// back. The value is written out as text and read again as an unsigned number, with the whole
// 64-bit range allowed.
Result<std::uint64_t> count_argument(const json::Value& arguments, std::string_view name,
                                     std::uint64_t fallback) {
    if (arguments[name].is_null()) return fallback;
    const auto text = json::to_text(arguments[name]);
    json::Reader reader(text, json::Source::Parsed);
    std::uint64_t count = 0;
    if (!reader.read_unsigned(count, UINT64_MAX, "usize")) return refuse(name, reader.error());
    return count;
}

/// The result as JSON text.
Result<std::string> dispatch_chats_command(Core& core, std::string_view command,
                                           const json::Value& arguments) {
    if (command == "search_sessions") {
        const auto query = TRY(argument<OptionalText>(arguments, "query"));
        const auto limit = TRY(count_argument(arguments, "limit", default_search_limit));
        return json::to_text(core_search_sessions(core, query.value_or(""), limit));
    }
    if (command == "search_archived") {
        const auto query = TRY(argument<OptionalText>(arguments, "query"));
        const auto offset = TRY(count_argument(arguments, "offset", 0));
        const auto limit = TRY(count_argument(arguments, "limit", default_search_limit));
        return json::to_text(core_search_archived(core, query.value_or(""), offset, limit));
    }
    // All four arguments are read before the core is called, so a bad one leaves the archive as it
    // was.
    if (command == "set_archived") {
        const auto chat_id = TRY(argument<std::string>(arguments, "sessionId"));
        const auto archived = TRY(argument<bool>(arguments, "archived"));
        const auto card = TRY(argument<std::optional<ArchiveCard>>(arguments, "expectedCard"));
        const auto undo_id = TRY(argument<OptionalText>(arguments, "undoId"));
        return json::quoted(TRY(core_set_archived(core, chat_id, archived, card, undo_id)));
    }
    return fail("Unknown chats command.");
}

}  // namespace

std::string answer_chats_request(Core& core, const json::Value& event) {
    const auto result = dispatch_chats_command(core, event["cmd"].string_or(), event["args"]);
    // The result is JSON already and goes in unquoted, whereas the error is plain text and must be
    // quoted here. Doubled braces stand for single ones in the format, so a result of `[]` gives
    // `{"ok":[]}`.
    return result ? fmt::format(R"({{"ok":{}}})", *result)
                  : fmt::format(R"({{"error":{}}})", json::quoted(result.error().message));
}

}  // namespace pelko::chats
