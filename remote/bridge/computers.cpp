#include "remote/bridge/computers.h"

#include "base/clock.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "base/variants.h"
#include "remote/bridge/bridge.h"
#include "remote/crypto/primitives.h"

namespace pelko::bridge {
namespace {

namespace payload = wire::payload;
namespace request = wire::request;
namespace command = wire::command;
using namespace computer_texts;

/// How long a command may wait for the relay session to take it.
constexpr auto send_patience = 3s;
constexpr auto reply_patience = 18s;
constexpr auto preview_patience = 3s;
constexpr size_t id_bytes = 16;

struct Prepared {
    wire::Payload payload;
    bool is_action = false;
    Duration patience = reply_patience;
};

Result<Prepared> prepare(const std::string& machine_id, const wire::ComputerCommand& asked) {
    return std::visit(
        Overloaded{
            [&](const command::Rpc& rpc) -> Result<Prepared> {
                const ComputerMethod method = computer_method(rpc.request);
                if (method == ComputerMethod::Refused) return fail(unsupported_action);
                payload::Request sent{crypto::random_hex(id_bytes), machine_id, {}, rpc.request};
                const bool is_action = method == ComputerMethod::Action;
                if (is_action) sent.action_id = sent.id;
                const bool is_preview = std::holds_alternative<request::ThreadPreview>(rpc.request);
                return Prepared{std::move(sent), is_action,
                                is_preview ? preview_patience : reply_patience};
            },
            [&](const command::Answer& answer) -> Result<Prepared> {
                if (answer.revision.empty()) return fail(unsupported_action);
                return Prepared{payload::Answer{machine_id, answer.answer, answer.revision,
                                                crypto::random_hex(id_bytes)},
                                true};
            },
            [&](const command::Undo& undo) -> Result<Prepared> {
                return Prepared{payload::Undo{machine_id, undo.card_id}, true};
            }},
        asked);
}

const wire::RemoteDevice* find_computer(const wire::RemoteStatus& status,
                                        std::string_view machine_id) {
    for (const wire::RemoteDevice& device : status.devices) {
        if (!device.me && device.kind == wire::DeviceKind::Machine &&
            device.device_id == machine_id) {
            return &device;
        }
    }
    return nullptr;
}

}  // namespace

Channel<ComputerRequest> ComputerRequests::open() {
    Channel<ComputerRequest> inbox;
    std::optional<Channel<ComputerRequest>> earlier;
    {
        std::lock_guard lock(mutex_);
        earlier = std::exchange(inbox_, inbox);
        ++generation_;
    }
    if (earlier) {
        earlier->close();
        while (earlier->try_receive()) {
        }
    }
    return inbox;
}

void ComputerRequests::close(const Channel<ComputerRequest>& inbox) {
    {
        std::lock_guard lock(mutex_);
        if (inbox_ == inbox) inbox_.reset();
    }
    inbox.close();
    // Their promises go with them, which tells the waiting commands that no answer will come.
    while (inbox.try_receive()) {
    }
}

Result<void> ComputerRequests::queue(ComputerRequest request) {
    std::lock_guard lock(mutex_);
    if (!inbox_ || inbox_->is_closed()) return fail(computer_offline);
    if (inbox_->size() >= capacity) return fail(too_many_requests);
    if (!inbox_->send(std::move(request))) return fail(computer_offline);
    return {};
}

Result<void> computer_for_request(const Bridge& bridge, std::string_view account_id,
                                  std::string_view machine_id) {
    const wire::RemoteStatus status = bridge.account.status.snapshot();
    const wire::RemoteDevice* computer = status.enabled && status.account_id == account_id
                                             ? find_computer(status, machine_id)
                                             : nullptr;
    if (!computer) return fail(computer_gone);
    const bool reachable = status.state == wire::RemoteState::Connected && !status.error &&
                           computer->connected == true && !computer->needs_update;
    if (!reachable) return fail(computer_offline);
    return {};
}

ComputerMethod computer_method(const wire::RpcRequest& asked) {
    if (holds_any<request::Completions, request::ThreadPreview, request::ThreadPage,
                  request::ProjectSnapshot, request::SearchSessions, request::MachineInfo,
                  request::ListFolders, request::Deck>(asked)) {
        return ComputerMethod::Reading;
    }
    if (holds_any<request::SendMessage, request::FollowUp, request::StopSession,
                  request::EditProject, request::StartUpdate, request::CancelUpdate,
                  request::NewAgent>(asked)) {
        return ComputerMethod::Action;
    }
    return ComputerMethod::Refused;
}

ComputerOutcome computer_request(Bridge& bridge, const std::string& account_id,
                                 const std::string& machine_id,
                                 const wire::ComputerCommand& command) {
    TRY(computer_for_request(bridge, account_id, machine_id));
    auto [payload, is_action, patience] = TRY(prepare(machine_id, command));

    ComputerRequest queued{account_id, machine_id, std::move(payload), is_action,
                           steady_now() + send_patience};
    auto reply = queued.reply.future();
    TRY(bridge.computer_requests.queue(std::move(queued)));
    const auto outcome = with_timeout(patience, [&] { return reply.wait(); });

    const char* unanswered = is_action ? unconfirmed : no_reply;
    if (!outcome || !*outcome) return fail(unanswered);
    ComputerOutcome answer = **outcome;
    if (!answer) return answer;
    // A reply from a computer that has since left the account is not to be believed.
    if (const auto still = computer_for_request(bridge, account_id, machine_id); !still) {
        return fail(is_action ? std::string(unconfirmed) : still.error().message);
    }
    return answer;
}

}  // namespace pelko::bridge
