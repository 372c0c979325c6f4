// pelko-drive: the desktop application without its windows, for tests. It reads one call a line,
//
//     {"id":1,"command":"get_state","args":{}}      also "window", or "body" (base64) and "headers"
//
// and writes one line for each reply, event and channel message:
//
//     {"id":1,"ok":…}   {"id":1,"bytes":"<base64>"}   {"id":1,"error":"…"}
//     {"event":"state_changed","payload":…}           {"channel":7,"payload":…}
//
// At the end of its input it answers the calls under way and shuts down; on SIGTERM or SIGINT it
// shuts down at once. PELKO_DRIVE_RELAY_IDLE_MS shortens the waits of the relay session;
// PELKO_DRIVE_SSH names the program that SSH set-up runs, and PELKO_DRIVE_INSTALLER a file with the
// installer that it sends, for a release server of the test's own.

#include <fcntl.h>
#include <unistd.h>

#include "app/commands/unreadable_calls.h"
#include "app/shell/application.h"
#include "base/encoding.h"
#include "base/environment.h"
#include "base/files.h"
#include "base/json/lone_surrogates.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "core/service/account_lock.h"
#include "tests/support/desktop/windowless_desktop.h"

namespace pelko::drive {
namespace {

using commands::Call;
using commands::Reply;
using Lines = Channel<std::string>;

/// How long the end of input waits for calls, and the exit for a reader of the last lines.
constexpr Duration patience = 30s;

Stream standard_stream(int fd) {
    return Stream(Descriptor(fcntl(fd, F_DUPFD_CLOEXEC, 0)));
}

Result<Call> read_call(const json::Value& line, const Lines& output) {
    const auto name = line["command"].copy_string();
    if (!name) return fail("a call needs a \"command\"");
    Call call{.name = *name,
              .arguments = line["args"],
              .window = std::string(line["window"].string_or("main"))};
    if (const auto body = line["body"].as_string()) {
        call.body = from_base64(*body);
        if (!call.body) return fail("\"body\" is not base64");
    }
    for (const auto& [header, value] : line["headers"].members()) {
        call.headers[text::ascii_lower(header)] = value.string_or();
    }
    call.send_to_channel = [output](std::uint32_t channel, const std::string& message) {
        output.send(fmt::format(R"({{"channel":{},"payload":{}}})", channel, message));
    };
    return call;
}

std::string reply_line(std::string_view id, const Reply& reply) {
    if (!reply) {
        return fmt::format(R"({{"id":{},"error":{}}})", id, json::quoted(reply.error().message));
    }
    if (const auto* error = std::get_if<commands::ErrorObject>(&*reply)) {
        return fmt::format(R"({{"id":{},"error":{}}})", id, error->text);
    }
    if (const auto* raw = std::get_if<commands::Bytes>(&*reply)) {
        return fmt::format(R"({{"id":{},"bytes":"{}"}})", id, to_base64(raw->bytes));
    }
    return fmt::format(R"({{"id":{},"ok":{}}})", id, std::get<commands::JsonText>(*reply).text);
}

/// The id of the call, as its reply gives it back.
std::string call_id_text(const Result<json::Value>& line, std::string_view text) {
    if (line) return json::to_text((*line)["id"]);
    const auto id = commands::unreadable_call_id(text);
    return id ? json::to_text(*id) : "null";
}

void start_call(commands::Dispatcher& commands, std::string_view text, const Lines& output) {
    const auto line = json::parse(text);
    auto respond = [output, id = call_id_text(line, text)](const Reply& reply) {
        output.send(reply_line(id, reply));
    };
    if (!line && commands::unreadable_call_id(text)) {
        return respond(fail(std::string(json::lone_surrogate_refusal)));
    }
    auto call = line ? read_call(*line, output) : std::unexpected(line.error());
    if (!call) return respond(std::unexpected(call.error()));
    commands.dispatch(*std::move(call), std::move(respond));
}

void serve_input(commands::Dispatcher& commands, const Lines& output) {
    Stream input = standard_stream(STDIN_FILENO);
    while (const auto line = input.read_line().value_or(std::nullopt)) {
        if (!text::is_blank(*line)) start_call(commands, *line, output);
    }
    with_timeout(patience, [&] { commands.finish(); });
}

/// On a thread of its own, as a window's page takes its messages on its own: the state of a large
/// deck is megabytes, which the thread that serves the hooks does not copy into the pipe.
void write_output(const Lines& output) {
    const Descriptor standard_output(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    while (auto line = output.receive()) {
        line->push_back('\n');
        if (!files::write_all(standard_output, *line)) return;
    }
}

bridge::RelayTimings relay_timings() {
    const auto given = environment_variable("PELKO_DRIVE_RELAY_IDLE_MS");
    const auto milliseconds = text::parse_number<int>(given.value_or(""));
    if (!milliseconds) return {};
    const Duration idle_limit = std::chrono::milliseconds(*milliseconds);
    return {.ping_interval = idle_limit / 10, .idle_limit = idle_limit, .quiet_delay = idle_limit};
}

Result<shell::LaunchOptions> launch_options(commands::EmitEvent emit) {
    shell::LaunchOptions options{.listener = std::move(emit), .relay_timings = relay_timings()};
    if (const auto ssh = environment_variable("PELKO_DRIVE_SSH")) options.ssh_program = *ssh;
    if (const auto installer = environment_variable("PELKO_DRIVE_INSTALLER")) {
        options.installer = TRY(files::read(*installer));
    }
    return options;
}

/// Whether the last save worked: the application has said so when it did not.
Result<bool> run(const Lines& output) {
    StopSignals stop_signals;
    const auto emit = [output](std::string_view event, std::string_view payload) {
        output.send(fmt::format(R"({{"event":"{}","payload":{}}})", event, payload));
    };
    const CoreConfig config = TRY(core_config_from_env());
    auto account_lock = TRY(service::account_lock(config.data_home));
    test::WindowlessDesktop desktop;
    auto options = TRY(launch_options(emit));
    options.stop_asked = &StopSignals::received;
    auto started =
        shell::Application::start(desktop, config, std::move(account_lock), std::move(options));
    // A start that was given up has ended in order, and saved what it did.
    if (!started && stop_signals.received()) return true;
    const auto application = TRY(std::move(started));

    Signal ended;
    TaskGroup tasks;
    tasks.spawn("input", [&] {
        serve_input(application->commands(), output);
        ended.raise();
    });
    tasks.spawn("signals", [&] {
        stop_signals.wait();
        ended.raise();
    });
    ended.wait();
    tasks.stop();
    return application->shut_down();
}

int run_to_exit_status() {
    const Lines output;
    TaskGroup writer;
    writer.spawn_blocking("output", [&] { write_output(output); });
    const auto outcome = run(output);
    output.close();
    with_timeout(patience, [&] { writer.join(); });
    if (!outcome) log_line("pelko: {}", outcome.error());
    return outcome && *outcome ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace
}  // namespace pelko::drive

int main() {
    return pelko::drive::run_to_exit_status();
}
