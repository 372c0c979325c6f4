#include <map>
#include <tuple>

#include "app/commands/families.h"
#include "base/variants.h"
#include "remote/bridge/bridge.h"

namespace pelko::commands {
namespace {

using bridge::ComputerOutcome;
namespace command = wire::command;
namespace request = wire::request;

/// Reads that come this close together share one round trip.
constexpr auto deck_read_gathering = 12ms;
constexpr size_t most_waiting_deck_reads = 32;

/// The windows that ask for the same computer's deck at nearly the same moment, so that one request
/// serves them all. Its lock "pending deck reads" is held only to count, add and take readers.
struct DeckReads {
    /// The account, the computer, and the relay connection that was current when the read came.
    using Key = std::tuple<std::string, std::string, std::uint64_t>;

    std::mutex mutex;
    std::map<Key, std::vector<Promise<ComputerOutcome>>> waiting;
};

bool is_deck_read(const wire::ComputerCommand& asked) {
    const auto* rpc = std::get_if<command::Rpc>(&asked);
    return rpc && std::holds_alternative<request::Deck>(rpc->request);
}

/// A deck may be read from every window; a card answered from the main window and the popout;
/// and all else only from the main window.
bool window_may_send(std::string_view window, const wire::ComputerCommand& asked) {
    if (window == "main") return true;
    if (is_deck_read(asked)) return window == "edge" || window == "popout";
    return window == "popout" && !std::holds_alternative<command::Rpc>(asked);
}

ComputerOutcome reconnected() {
    return fail("That computer reconnected. Refresh the deck.");
}

/// Waits for the readers that gather, then asks once for all that still wait.
void serve_deck_reads(bridge::Bridge& bridge, DeckReads& reads, const DeckReads::Key& key) {
    sleep_for(deck_read_gathering);
    std::vector<Promise<ComputerOutcome>> readers;
    {
        std::lock_guard lock(reads.mutex);
        if (const auto entry = reads.waiting.find(key); entry != reads.waiting.end()) {
            readers = std::move(entry->second);
            reads.waiting.erase(entry);
        }
    }
    if (std::ranges::none_of(readers, &Promise<ComputerOutcome>::is_awaited)) return;

    const auto& [account_id, machine_id, generation] = key;
    const auto is_current = [&] { return bridge.computer_requests.generation() == generation; };
    ComputerOutcome outcome = reconnected();
    if (is_current()) {
        outcome = computer_request(bridge, account_id, machine_id,
                                   wire::ComputerCommand{command::Rpc{request::Deck{}}});
        if (!is_current()) outcome = reconnected();
    }
    for (Promise<ComputerOutcome>& reader : readers) {
        if (reader.is_awaited()) reader.fulfil(outcome);
    }
}

ComputerOutcome read_deck(bridge::Bridge& bridge, const std::shared_ptr<DeckReads>& reads,
                          const std::string& account_id, const std::string& machine_id) {
    DeckReads::Key key{account_id, machine_id, bridge.computer_requests.generation()};
    Promise<ComputerOutcome> reader;
    auto answer = reader.future();
    bool is_first = false;
    {
        std::lock_guard lock(reads->mutex);
        size_t waiting = 0;
        for (const auto& [_, readers] : reads->waiting) waiting += readers.size();
        if (waiting >= most_waiting_deck_reads) {
            return fail("Too many requests. Please try again in a moment.");
        }
        auto& readers = reads->waiting[key];
        is_first = readers.empty();
        readers.push_back(std::move(reader));
    }
    if (is_first) {
        bridge.tasks.spawn("deck read",
                           [&bridge, reads, key] { serve_deck_reads(bridge, *reads, key); });
    }
    auto outcome = answer.wait();
    if (!outcome) return fail("Deck read interrupted. Refresh to retry.");
    return *std::move(outcome);
}

Result<JsonText> shaped(const ComputerOutcome& outcome) {
    const auto& result = TRY(outcome);
    return JsonText{result ? json::to_text(*result) : "null"};
}

}  // namespace

void add_computer_commands(Dispatcher& commands, bridge::Bridge& bridge) {
    commands.add(
        "computer_command",
        [&bridge, reads = std::make_shared<DeckReads>()](
            const Call& call, std::string account_id, std::string machine_id,
            wire::ComputerCommand asked) -> Result<JsonText> {
            if (!window_may_send(call.window, asked)) {
                return fail("Open the main window to control another computer.");
            }
            if (is_deck_read(asked))
                return shaped(read_deck(bridge, reads, account_id, machine_id));
            return shaped(computer_request(bridge, account_id, machine_id, asked));
        },
        "accountId", "machineId", "command");
}

}  // namespace pelko::commands
