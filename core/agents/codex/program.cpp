/*
 * Finds the Codex program and runs it for short jobs. One kind of job talks to an app-server over
 * pipes, with one JSON message per line; the other runs a single queue command that hands a
 * message to a thread. Both ways of choosing a program start from the same candidates and prefer
 * the one known to work, and differ only in what they fall back on. Much of this waits for files
 * or processes, so the callers wrap the blocking searches in run_blocking.
 */
#include "core/agents/codex/program.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/json_rpc.h"
#include "core/agents/programs.h"
#include "core/agents/runtime.h"
#include "core/state/search_path.h"

namespace pelko::codex {

namespace {

constexpr auto oneshot_exit_grace = 200ms;

constexpr std::string_view bundled_programs[] = {
    "ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
    "Codex.app/Contents/Resources/codex-cli/bin/codex",
    "Codex.app/Contents/Resources/codex",
};

// The remembered program counts only while it is still a candidate. If the configuration now names
// another one, that is the sole candidate, so the remembered one gives way.
std::optional<Path> known_to_work(const Core& core, const std::vector<Path>& candidates) {
    const auto program = core.agents->options.codex_program();
    return program && contains(candidates, *program) ? program : std::nullopt;
}

// Sends one request and reads until its answer comes. It has no time limit of its own and relies
// on the with_timeout around the session.
std::optional<json::Value> ask(Child& server, uint64_t id, std::string_view method,
                               json::Value params) {
    if (!server.input.write_line(agents::jsonrpc_request_text(agents::IdPlace::BeforeMethod, id,
                                                              method, std::move(params)))) {
        return std::nullopt;
    }
    // A failed read and the end of the output both end the loop. Lines that are not JSON, and
    // messages that do not answer this id, such as notifications, are skipped.
    while (const auto line = server.output.read_line().value_or(std::nullopt)) {
        const auto message = json::parse(*line);
        if (!message || !agents::jsonrpc_answers(*message, id)) continue;
        if (message->has("error") || !message->has("result")) break;
        return (*message)["result"];
    }
    return std::nullopt;
}

/// As a word of its own, a value that begins like an option would be taken for one: a list in a
/// message, or a chat id that a hook event named.
void add_option(std::vector<std::string>& arguments, std::string_view option,
                const std::string& value) {
    // The text "- milk" becomes the single argument "--message=- milk", while "hello" becomes the
    // two arguments "--message" and "hello".
    if (value.starts_with('-')) {
        arguments.push_back(fmt::format("{}={}", option, value));
    } else {
        arguments.insert(arguments.end(), {std::string(option), value});
    }
}

}  // namespace

std::vector<Path> codex_binary_candidates(const CoreConfig& config, std::string_view search_path) {
    // A configured program replaces the search altogether, so no other copy can be picked.
    if (config.codex_bin) return {*config.codex_bin};
    std::vector<Path> bundled;
    for (const auto inside : bundled_programs) bundled.push_back(config.applications / inside);
    return agents::program_copies("codex", search_path, bundled);
}

std::optional<Path> find_codex_binary(const Core& core, std::string_view search_path) {
    if (!core.config.serves(AgentKind::Codex)) return std::nullopt;
    const auto candidates = codex_binary_candidates(core.config, search_path);
    // Needed before the next line, which takes the first candidate even when a known program is
    // found.
    if (candidates.empty()) return std::nullopt;
    return known_to_work(core, candidates).value_or(candidates.front());
}

std::optional<Path> choose_codex_binary(const Core& core, std::string_view search_path) {
    auto candidates =
        run_blocking([&] { return codex_binary_candidates(core.config, search_path); });
    if (auto program = known_to_work(core, candidates)) return program;
    return agents::newest_program(std::move(candidates), search_path);
}

std::optional<Path> codex_desktop_app_path(const Path& applications) {
    if (const Path codex = applications / "Codex.app"; files::is_folder(codex)) return codex;
    const Path chat = applications / "ChatGPT.app";
    // The ChatGPT app counts only if it contains the Codex folder, as it may be installed without
    // it.
    if (files::is_folder(chat / "Contents/Resources/codex-cli")) return chat;
    return std::nullopt;
}

Command app_server_command(const CoreConfig& config, const Path& program,
                           std::string_view search_path) {
    auto command = agents::agent_command(program, search_path, config.codex_env);
    command.arguments = {"app-server", "--listen", "stdio://"};
    // The configured arguments come after the fixed ones.
    std::ranges::copy(config.codex_args, std::back_inserter(command.arguments));
    command.input = command.output = Stdio::Pipe;
    return command;
}

void codex_app_server_session(const Command& command, Duration timeout,
                              const std::function<void(const AskCodex&)>& talk) {
    auto server = Child::spawn(command);
    if (!server) return;
    // The limit covers the greeting and all requests together, not each of them.
    with_timeout(timeout, [&] {
        // The order is fixed by the protocol: the answer to "initialize" has to arrive before
        // "initialized" is sent, and only then may requests follow. If either step fails, `talk`
        // is not called.
        if (!ask(*server, 1, "initialize", codex_initialize_params()) ||
            !server->input.write_line(agents::jsonrpc_notification_text("initialized"))) {
            return;
        }
        // The greeting used id 1, so the first request gets 2, and no answer can be taken for that
        // of another request.
        uint64_t last_id = 1;
        talk([&](std::string_view method) {
            return ask(*server, ++last_id, method, json::Object{});
        });
    });
    // Runs after a timeout too. The closed input tells the server that no more requests will come,
    // and it then gets 200 ms to exit by itself.
    server->input.close();
    with_timeout(oneshot_exit_grace, [&] { server->wait(); });
}

std::optional<json::Value> codex_app_server_oneshot(const Command& command, std::string_view method,
                                                    Duration timeout) {
    // Stays empty when the server does not start, the greeting fails or the time runs out.
    std::optional<json::Value> result;
    codex_app_server_session(command, timeout, [&](const AskCodex& ask) { result = ask(method); });
    return result;
}

Result<void> run_codex_queue(Core& core, const QueuedMessage& message,
                             std::optional<Duration> timeout) {
    const auto search_path = agent_child_path(core);
    const auto program = run_blocking([&] { return find_codex_binary(core, search_path); });
    if (!program) return fail(not_installed_text);

    auto command = agents::agent_command(*program, search_path, core.config.codex_env);
    command.folder = message.folder;
    command.arguments = {"queue"};
    add_option(command.arguments, "--thread", message.thread_id);
    add_option(command.arguments, "--message", message.text);
    const auto run = run_program(std::move(command), {.timeout = timeout});
    // Checked before the general failure below, because here the message may have been handed on
    // already. The code ETIMEDOUT lets the caller tell this from a message that was not sent.
    if (!run && run.error().code == ETIMEDOUT) {
        return std::unexpected(Error{std::string(unconfirmed_queue_reason), ETIMEDOUT});
    }
    if (!run) {
        return std::unexpected(
            Error{fmt::format("Codex did not run: {}", run.error()), run.error().code});
    }
    if (run->status.succeeded()) return {};
    // The error output may hold bytes that are not valid UTF-8. If it is blank, the exit status is
    // described instead.
    const auto said = text::non_blank(text::lossy_utf8(run->errors));
    return fail("Codex said: {}", said ? failure_summary(*said) : run->status.describe());
}

}  // namespace pelko::codex
