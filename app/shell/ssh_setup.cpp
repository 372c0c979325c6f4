#include "app/shell/ssh_setup.h"

#include <csignal>

#include "app/shell/remote_setup.h"
#include "app/shell/ssh_setup_output.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "remote/account/pairing.h"
#include "remote/account/status_board.h"
#include "remote/wire/setup_lines.h"

namespace pelko::shell {
namespace {

using namespace std::chrono_literals;
using wire::RemoteState;

constexpr std::string_view account_changed =
    "Account changed or disconnected. Start again from Devices.";
constexpr std::string_view step_ended = "This setup step has ended. Check the latest prompt.";
constexpr std::string_view bad_address = "Check the SSH address and account words.";
constexpr std::string_view stopped =
    "Setup stopped. Check the other computer before restarting setup.";
constexpr std::string_view not_one_line = "Enter one line, up to 1,000 bytes.";
constexpr std::string_view main_window_only = "Open Devices in the main window.";
constexpr std::string_view lost_process = "Lost the SSH process.";

constexpr size_t host_limit = 255;
constexpr size_t reply_limit = 1'000;
constexpr size_t queued_pieces_limit = 16;
constexpr auto setup_time_limit = 3600s;
constexpr auto account_check_interval = 1s;
constexpr auto receive_wait = 80ms;
constexpr auto queue_full_pause = 10ms;
constexpr auto exit_grace = 2s;

std::unexpected<Error> refuse(std::string_view text) {
    return fail(std::string(text));
}

bool is_host_part(std::string_view part) {
    const auto is_inner = [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '.' || c == '-' || c == '_';
    };
    return !part.empty() && (text::is_ascii_alphanumeric(part[0]) || part[0] == '_') &&
           std::ranges::all_of(part, is_inner);
}

bool is_agent_choice(std::string_view value) {
    if (value == "none") return true;
    return std::ranges::all_of(text::split(value, ","), [](std::string_view item) {
        return item.size() == 1 && item[0] >= '1' && item[0] <= '3';
    });
}

/// Whether `value` answers an open prompt of that kind.
bool answers(const json::Value& prompt, std::string_view kind, std::string_view value,
             bool approved) {
    const bool short_enough = value.size() <= reply_limit;
    if (kind == "text") return short_enough;
    if (kind == "login") {
        return prompt["label"].is_string() && short_enough &&
               std::ranges::none_of(text::to_chars(value), text::is_whitespace);
    }
    if (kind == "agents") return short_enough && is_agent_choice(value);
    if (kind == "confirm") return value == "y" || value == "n";
    if (kind == "account") return value == "n" || (value == "y" && approved);
    return false;
}

bool is_connected(const wire::RemoteStatus& status) {
    return status.state == RemoteState::Connected && !status.error;
}

/// What the reader tasks hand the worker.
struct Piece {
    enum class From { Output, Errors } from;
    /// Empty at the end of the stream.
    std::string bytes;
};

}  // namespace

Result<SetupAccount> setup_account_from_status(const wire::RemoteStatus& status) {
    const bool usable = status.enabled && status.state != RemoteState::Off &&
                        status.state != RemoteState::Revoked &&
                        !status.account_id.value_or("").empty() &&
                        wire::is_account_words(status.account_fingerprint.value_or("")) &&
                        !status.device_id.value_or("").empty();
    if (!usable) return refuse(account_changed);
    return SetupAccount{.account_id = *status.account_id,
                        .account_fingerprint = *status.account_fingerprint,
                        .relay = status.relay,
                        .device_id = *status.device_id};
}

bool is_ssh_host(std::string_view text) {
    if (text.size() > host_limit) return false;
    const auto halves = text::split_first(text, "@");
    return halves ? is_host_part(halves->before) && is_host_part(halves->after)
                  : is_host_part(text);
}

/// What one set-up's worker holds: the `ssh` process and what it has said so far.
struct SshSetups::Worker {
    std::string id;
    SetupAccount account;
    Channel<bool> cancel;
    SetupEvents events;
    Child child;
    SetupOutput output;
    Channel<Piece> pieces;
    uint32_t seq = 0;

    void post(json::Value event) const {
        events(json::to_text(json::Object{{"seq", seq}, {"event", std::move(event)}}));
    }
};

SshSetups::SshSetups(const account::StatusBoard& status, ApproveJoin approve_join,
                     OpenLink open_link, Path ssh_program, std::optional<std::string> installer)
    : status_(status),
      approve_join_(std::move(approve_join)),
      open_link_(std::move(open_link)),
      ssh_program_(std::move(ssh_program)),
      installer_(std::move(installer)) {}

SshSetups::~SshSetups() {
    stop();
    tasks_.join();
}

Result<SetupAccount> SshSetups::current_account() const {
    return setup_account_from_status(status_.snapshot());
}

Result<void> SshSetups::start(std::string_view window, std::string_view host, std::string session,
                              std::string_view account_id, SetupEvents events) {
    if (window != "main") return refuse(main_window_only);
    const auto status = status_.snapshot();
    if (!is_connected(status)) return refuse(account_changed);
    const SetupAccount account = TRY(setup_account_from_status(status));
    if (account_id != account.account_id) return refuse(account_changed);
    if (!is_ssh_host(host) || !wire::is_setup_token(session) ||
        !wire::is_account_words(account.account_fingerprint)) {
        return refuse(bad_address);
    }
    const Command command =
        remote_setup_command(ssh_program_, host, session, account.account_fingerprint,
                             installer_ ? std::string_view(*installer_) : installer_script());

    std::unique_lock lock(shared_->mutex);
    if (shared_->session) return refuse("Finish or cancel the current installation first.");
    auto child = Child::spawn(command);
    if (!child) return refuse("Unable to start SSH.");

    Channel<std::string> input;
    Channel<bool> cancel;
    tasks_.spawn("ssh set-up input", [input, stream = std::move(child->input)]() mutable {
        while (const auto line = input.receive()) {
            if (!stream.write(*line + "\n")) break;
        }
        input.close();
        stream.close();
    });
    shared_->session = Session{
        .id = session, .account = account, .input = input, .cancel = cancel, .prompt = nullptr};
    lock.unlock();

    auto worker = std::make_shared<Worker>(
        Worker{.id = session,
               .account = account,
               .cancel = cancel,
               .events = std::move(events),
               .child = *std::move(child),
               .output = SetupOutput(session, account.account_fingerprint)});
    tasks_.spawn("ssh set-up", [this, worker] { run_worker(*worker); });
    return {};
}

Result<SshSetups::Session*> SshSetups::open_session(std::string_view session, uint32_t seq,
                                                    const SetupAccount& account) {
    if (!shared_->session || shared_->session->id != session || shared_->session->seq != seq) {
        return refuse(step_ended);
    }
    if (shared_->session->account != account) return refuse(account_changed);
    return &*shared_->session;
}

Result<void> SshSetups::reply(std::string_view window, std::string_view session, uint32_t seq,
                              std::string_view value) {
    if (window != "main") return refuse(main_window_only);
    const auto status = status_.snapshot();
    const SetupAccount account = TRY(setup_account_from_status(status));

    std::lock_guard lock(shared_->mutex);
    Session& open = *TRY(open_session(session, seq, account));
    const auto kind = open.prompt["kind"].as_string();
    if (kind == "account" && value == "y" && !is_connected(status)) return refuse(account_changed);
    if (!kind) return refuse(step_ended);
    if (!answers(open.prompt, *kind, value, open.approved) ||
        std::ranges::any_of(text::to_chars(value), wire::is_setup_control)) {
        return refuse(not_one_line);
    }
    const std::string line = fmt::format("{}{}:{}", wire::setup_reply_prefix, open.id, value);
    if (line.size() > reply_limit) {
        return refuse(*kind == "login"
                          ? "That code is too long. Copy it again from the sign-in page."
                          : "Use a shorter name or project path.");
    }
    open.prompt = nullptr;
    // The last reply must have been taken before another is written.
    if (open.input.size() > 0 || !open.input.send(line)) return refuse(step_ended);
    return {};
}

Result<void> SshSetups::open_sign_in(std::string_view window, std::string_view session,
                                     uint32_t seq) {
    if (window != "main") return refuse(main_window_only);
    const SetupAccount account = TRY(current_account());
    std::string address;
    {
        std::lock_guard lock(shared_->mutex);
        const Session& open = *TRY(open_session(session, seq, account));
        const auto url = open.prompt["url"].as_string();
        if (open.prompt["kind"].as_string() != "login" || !url) return refuse(step_ended);
        address = std::string(*url);
    }
    if (!wire::is_sign_in_url(address) || !open_link_(address)) {
        return refuse(
            "Could not open the sign-in page. Copy the link and open it in your browser.");
    }
    return {};
}

Result<void> SshSetups::cancel(std::string_view window, std::string_view session) {
    if (window != "main") return refuse(main_window_only);
    std::unique_lock lock(shared_->mutex);
    if (shared_->session && shared_->session->id == session) take_out(lock);
    return {};
}

Result<wire::RemoteStatus> SshSetups::approve(std::string_view window, std::string_view session,
                                              uint32_t seq, std::string_view code,
                                              std::string_view fingerprint) {
    if (window != "main") return refuse(main_window_only);
    const auto status = status_.snapshot();
    if (!is_connected(status)) return refuse(account_changed);
    const SetupAccount account = TRY(setup_account_from_status(status));
    {
        std::lock_guard lock(shared_->mutex);
        Session& open = *TRY(open_session(session, seq, account));
        const auto& prompt = open.prompt;
        if (prompt["kind"].as_string() != "join" || prompt["code"].as_string() != code ||
            prompt["fingerprint"].as_string() != fingerprint || open.approved) {
            return refuse(step_ended);
        }
        open.prompt = nullptr;
    }
    auto approved = TRY(approve_join_({.code = std::string(code),
                                       .kind = wire::DeviceKind::Machine,
                                       .fingerprint = std::string(fingerprint),
                                       .account_id = account.account_id}));
    std::lock_guard lock(shared_->mutex);
    if (!shared_->session || shared_->session->id != session ||
        shared_->session->account != account) {
        return refuse("Approval sent. Check Devices before trying again.");
    }
    shared_->session->approved = true;
    return approved;
}

void SshSetups::stop() {
    std::unique_lock lock(shared_->mutex);
    if (shared_->session) take_out(lock);
}

void SshSetups::take_out(std::unique_lock<std::mutex>& lock) {
    Session session = *std::move(shared_->session);
    shared_->session.reset();
    lock.unlock();
    session.cancel.send(true);
    session.input.close();
}

void SshSetups::run_worker(Worker& worker) {
    TaskGroup readers;
    const auto read = [&worker](Stream stream, Piece::From from) {
        return [&worker, stream = std::move(stream), from]() mutable {
            while (true) {
                while (worker.pieces.size() >= queued_pieces_limit) sleep_for(queue_full_pause);
                auto bytes = stream.read_some();
                const bool ended = !bytes || bytes->empty();
                if (!worker.pieces.send({from, ended ? std::string() : *std::move(bytes)}) ||
                    ended) {
                    break;
                }
            }
            stream.close();
        };
    };
    readers.spawn("ssh set-up output", read(std::move(worker.child.output), Piece::From::Output));
    readers.spawn("ssh set-up errors", read(std::move(worker.child.errors), Piece::From::Errors));

    auto outcome = drive(worker);
    if (!worker.child.try_wait()) {
        worker.child.send_signal(SIGKILL);
        worker.child.wait();
    }
    worker.pieces.close();
    readers.stop();
    {
        std::unique_lock lock(shared_->mutex);
        if (shared_->session && shared_->session->id == worker.id) take_out(lock);
    }
    worker.post(outcome ? json::Value(*std::move(outcome))
                        : json::Object{{"kind", "failure"}, {"message", outcome.error().message}});
}

Result<json::Object> SshSetups::drive(Worker& worker) {
    const Instant started = steady_now();
    Instant checked = started;
    std::optional<Instant> exited;
    std::optional<ExitStatus> status;
    int closed_streams = 0;

    const auto check_account = [&]() -> Result<void> {
        if (TRY(current_account()) != worker.account) return refuse(account_changed);
        return {};
    };
    const auto on_message = [&](const json::Value& message) -> Result<void> {
        ++worker.seq;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->session || shared_->session->id != worker.id) return refuse(stopped);
            shared_->session->seq = worker.seq;
            shared_->session->prompt = message;
        }
        if (message["kind"].as_string() != "verified") worker.post(message);
        return {};
    };

    while (true) {
        if (worker.cancel.try_receive() || worker.cancel.is_closed()) return refuse(stopped);
        const Instant now = steady_now();
        if (now - started > setup_time_limit) {
            return refuse("Setup timed out. Check the computer and run setup again.");
        }
        if (now - checked > account_check_interval) {
            TRY(check_account());
            checked = now;
        }
        if (const auto piece =
                with_timeout(receive_wait, [&] { return worker.pieces.receive(); })) {
            if (!*piece) {
                closed_streams = 2;
            } else if ((*piece)->bytes.empty()) {
                ++closed_streams;
            } else if ((*piece)->from == Piece::From::Errors) {
                worker.output.take_errors((*piece)->bytes);
            } else {
                TRY(worker.output.take_output((*piece)->bytes, on_message));
            }
        }
        // An end that nobody can tell still leaves what `ssh` wrote before it to be read.
        if (!status) {
            status = worker.child.try_wait();
            if (status) exited = steady_now();
        }
        if (closed_streams >= 2 || (exited && steady_now() - *exited >= exit_grace)) break;
    }
    // Its streams may close a moment before it can be reaped.
    if (!status) status = with_timeout(exit_grace, [&] { return worker.child.wait(); });
    if (status && !status->is_known()) return refuse(lost_process);
    if (status && status->succeeded() && worker.output.completion()) {
        TRY(check_account());
        return *worker.output.completion();
    }
    return fail(worker.output.failure_text());
}

}  // namespace pelko::shell
