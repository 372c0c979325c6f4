#include "core/agents/claude/driver.h"

#include "base/text.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agents/claude/stream.h"
#include "core/agents/claude/turn_end.h"
#include "core/agents/programs.h"

namespace pelko::claude {
namespace {

/// A process whose input was closed has this long to end, and less when it falls silent.
constexpr auto finish_time = 8s;
constexpr auto quiet_time = 5s;
/// One that has stopped answering has only this long.
constexpr auto unresponsive_grace = 250ms;
constexpr auto terminate_grace = 3s;
/// Something that the process left running may hold its pipes open for good.
constexpr auto drain_time = 1s;

constexpr size_t longest_line_bytes = 256 << 20;
constexpr size_t error_tail_bytes = 2000;

bool is_continuation_byte(char byte) {
    return (byte & 0xC0) == 0x80;
}

/// A request or a result that is passed over would leave the chat waiting for good.
Result<json::Value> parse_message(const std::string& line) {
    auto message = json::parse(line);
    if (!message) return json::parse(claude_files::without_surrogates(line));
    return message;
}

class Driver {
public:
    Driver(Core& core, std::string chat_id, Child child)
        : core_(core), chat_id_(std::move(chat_id)), child_(std::move(child)) {}

    void run() {
        if (!start_tasks()) return;
        if (await_closing() == Closing::Unresponsive) {
            end_unresponsive();
        } else {
            let_finish();
        }
        settle_ended_process(core_, chat_id_,
                             {.pid = child_.pid(),
                              .status = child_.wait(),
                              .error_output = text::lossy_utf8(error_tail_),
                              .was_terminated = terminated_});
    }

private:
    enum class Closing { InOrder, Unresponsive };

    bool start_tasks() {
        const auto state = core_.lock();
        const auto chat = DrivenChat::find(core_, state, chat_id_);
        if (!chat) return false;
        wake_ = chat->process.wake_driver;
        tasks_.spawn("claude input", [this, lines = chat->process.input] {
            // A line may carry what the user wrote: the state file has it on its way first.
            agents::agent_stdin_writer(child_.input, lines,
                                       [this] { save_before_handing_on(core_); });
        });
        output_reader_ = tasks_.spawn("claude output", [this] { read_output(); });
        error_reader_ = tasks_.spawn("claude errors", [this] { read_errors(); });
        tasks_.spawn("claude exit", [this] {
            child_.wait();
            wake_->raise();
        });
        return true;
    }

    void read_output() {
        while (true) {
            const auto line = child_.output.read_line(longest_line_bytes);
            if (!line && line.error().code == EMSGSIZE) continue;
            if (!line || !*line) return;
            last_output_ = steady_now();
            if (const auto message = parse_message(**line))
                handle_claude_stream_message(core_, chat_id_, *message);
        }
    }

    void read_errors() {
        for (auto piece = child_.errors.read_some(); piece && !piece->empty();
             piece = child_.errors.read_some()) {
            error_tail_ += *piece;
            if (error_tail_.size() <= error_tail_bytes) continue;
            const auto kept = std::find_if_not(error_tail_.end() - error_tail_bytes,
                                               error_tail_.end(), is_continuation_byte);
            error_tail_.erase(error_tail_.begin(), kept);
        }
    }

    /// Returns once the process has ended or its input is closed, which this does when a deadline
    /// passes.
    Closing await_closing() {
        while (!child_.try_wait()) {
            auto state = core_.lock();
            auto chat = DrivenChat::find(core_, state, chat_id_);
            if (!chat || !chat->process.input_open) break;

            const auto deadline = std::min(chat->process.pickup_deadline.value_or(Instant::max()),
                                           chat->process.stop_deadline.value_or(Instant::max()));
            if (deadline <= steady_now()) {
                chat->process.close_input();
                return Closing::Unresponsive;
            }
            state.unlock();
            if (deadline == Instant::max()) {
                wake_->wait();
            } else {
                with_timeout(deadline - steady_now(), [&] { wake_->wait(); });
            }
        }
        return Closing::InOrder;
    }

    void let_finish() {
        last_output_ = steady_now();
        const Instant last_moment = last_output_ + finish_time;
        const auto time_left = [&] {
            return std::min(last_moment, last_output_ + quiet_time) - steady_now();
        };
        while (time_left() > 0s && !ends_within(time_left())) {
        }
        terminate();
    }

    void end_unresponsive() {
        ends_within(unresponsive_grace);
        const bool output_ended = terminate();
        // What it started goes with it, unless it got to work at the last moment.
        const auto state = core_.lock();
        const auto chat = DrivenChat::find(core_, state, chat_id_);
        if (!output_ended || !chat || chat->process.pickup_deadline ||
            chat->process.stop_deadline) {
            child_.send_signal(SIGKILL);
        }
    }

    bool ends_within(Duration limit) {
        return with_timeout(limit, [&] { child_.wait(); });
    }

    /// Makes sure that the process has ended, and reads the rest of what it wrote. False when that
    /// came to no end.
    bool terminate() {
        if (!child_.try_wait()) {
            terminated_ = true;
            child_.terminate(terminate_grace);
        }
        const bool drained = with_timeout(drain_time, [&] {
            output_reader_.join();
            error_reader_.join();
        });
        tasks_.stop();
        return drained;
    }

    Core& core_;
    const std::string chat_id_;
    Child child_;
    std::shared_ptr<Signal> wake_;
    Instant last_output_;
    std::string error_tail_;
    /// It was still running when this ended it.
    bool terminated_ = false;
    Task output_reader_;
    Task error_reader_;
    TaskGroup tasks_;
};

}  // namespace

void run_claude_session(Core& core, std::string chat_id, Child child) {
    Driver(core, std::move(chat_id), std::move(child)).run();
}

}  // namespace pelko::claude
