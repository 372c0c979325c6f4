// Puts the key store, the relay client and the envelopes behind JSON lines, so that the system
// tests can set them against a relay and a phone that share no code with them.
//
// In: {"id":1,"command":"found","args":{}}. Out: {"id":1,"ok":…} or {"id":1,"error":"…"}.

#include <iostream>

#include "base/files.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "remote/device/key_store.h"
#include "remote/device/peers.h"
#include "remote/relay/accounts.h"
#include "remote/relay/blobs.h"
#include "remote/relay/join_codes.h"
#include "tests/support/test_clock.h"

namespace pelko {
namespace {

using json::Object;
using json::Value;
using Reply = Result<Value>;

std::string text_in(const Value& args, std::string_view name) {
    return std::string(args[name].string_or());
}

// Holds the state of one device between commands. `create_keys` fills `member_`, `found` or a
// granted `poll_join` enters an account, and `connect` fills `connection_`. The commands use these
// without checking that they are set, so the caller must send them in that order.
class Probe {
public:
    Reply run(std::string_view command, const Value& args) {
        // The table maps each command name to its method and is built once. The name must be in
        // it, because `at` throws for one that is not.
        static const std::map<std::string_view, Reply (Probe::*)(const Value&)> commands = {
            {"create_keys", &Probe::create_keys},
            {"delete_keys", &Probe::delete_keys},
            {"found", &Probe::found},
            {"start_join", &Probe::start_join},
            {"poll_join", &Probe::poll_join},
            {"invite", &Probe::invite},
            {"approve", &Probe::approve},
            {"revoke", &Probe::revoke},
            {"refresh", &Probe::refresh},
            {"connect", &Probe::connect},
            {"close", &Probe::close},
            {"receive", &Probe::receive},
            {"send", &Probe::send},
            {"send_frame", &Probe::send_frame},
            {"send_file", &Probe::send_file},
            {"delete_blob", &Probe::delete_blob},
            {"skip_time", &Probe::skip_time},
            {"assume", &Probe::assume},
        };
        return (this->*commands.at(command))(args);
    }

private:
    Reply create_keys(const Value&) {
        const auto keys = TRY(create_device_keys(config_));
        const auto device = public_device_of_keys(keys);
        // Replaces any earlier member. The new one belongs to no account until `enter` or `assume`
        // names one.
        member_.emplace(relay::relay_api_new(config_.relay_url), keys);
        return Object{{"id", device.id}, {"words", device_words(device)}};
    }

    Reply delete_keys(const Value&) {
        TRY(delete_device_keys(config_));
        return Value();
    }

    Reply found(const Value&) {
        return enter(TRY(relay::create_account(member_->api, make_genesis_entry(member_->keys))));
    }

    Reply start_join(const Value&) {
        return TRY(relay::create_join_code(member_->api, member_->keys)).code;
    }

    Reply poll_join(const Value& args) {
        const auto status =
            TRY(get_join_status(member_->api, member_->keys, text_in(args, "code")));
        const auto* granted = std::get_if<wire::JoinGranted>(&status);
        // Null means that the join has not been granted, and the caller may poll again. Once it is
        // granted, the path is the same as for a newly founded account.
        return granted ? enter(granted->account_id) : Value();
    }

    /// Names an account without asking the relay.
    Reply assume(const Value& args) { return member_->account = text_in(args, "account"); }

    // The account id is stored before the refresh, because the refresh hands on only the keys and
    // the state folder, not the id. Ends with the membership loaded, which `approve`, `revoke` and
    // `send` build on.
    Reply enter(const std::string& account) {
        member_->account = account;
        TRY(device::update_state(config_.state_folder,
                                 [&](auto& state) { state.account_id = account; }));
        TRY(refresh({}));
        return Object{{"account", account}, {"words", crypto::account_words(account)}};
    }

    Reply invite(const Value&) {
        const std::string code = TRY(create_invitation_code(*member_)).code;
        // The code is laid out for a person to read, while the QR text holds the raw code together
        // with the account and the relay's address.
        return Object{
            {"code", relay::display_join_code(code)},
            {"qr", relay::format_pairing_code(member_->account, code, config_.relay_url)}};
    }

    Reply approve(const Value& args) {
        const std::string code = text_in(args, "code");
        const auto pending = lookup_join_code(*member_, code);
        if (!pending) return fail(join_code_error_text(pending.error()));
        // The entry follows on from the head seen at the last refresh. The refresh after posting
        // moves the head forward, so that the next entry follows on from this one.
        const auto entry =
            make_add_entry(member_->keys, member_->account, membership_.head, pending->device);
        TRY(post_approval(*member_, code, entry));
        TRY(refresh({}));
        return device_words(pending->device);
    }

    // Takes the same head as `approve` and refreshes in the same way. The reply is the list of
    // members that remain.
    Reply revoke(const Value& args) {
        TRY(post_revocation(*member_,
                            make_revoke_entry(member_->keys, member_->account, membership_.head,
                                              text_in(args, "target"))));
        return refresh({});
    }

    Reply refresh(const Value&) {
        membership_ = TRY(refresh_membership(device(), member_->api));
        // Gives only the ids of the members, which are the keys of the map.
        return json::to_value(std::views::keys(membership_.members));
    }

    Reply connect(const Value&) {
        connection_ = TRY(relay_connect(*member_, relay::Delivery::Receive));
        return connection_->head();
    }

    Reply close(const Value&) {
        // The exchange empties `connection_` first, so a command that runs during the close finds
        // no connection instead of one that is ending. The old one is destroyed at the end of this
        // statement.
        ws_close_going_away(*std::exchange(connection_, std::nullopt));
        return Value();
    }

    /// The next frame of the kind "t". An envelope is acknowledged, and opened.
    Reply receive(const Value& args) {
        relay::ServerFrame frame;
        // Frames of other kinds are read and dropped, so a later `receive` cannot get them. There
        // is no time limit here; an error from the connection ends the wait.
        do {
            frame = TRY(ws_next_frame(*connection_));
        } while (json::name_of(frame) != args["t"].as_string());
        const auto* msg = std::get_if<relay::server::Msg>(&frame);
        if (!msg) return json::to_value(frame);

        // Acknowledged before it is opened, so an envelope that cannot be opened is acknowledged
        // too, and its failure is reported only to the caller. The id comes from the envelope's
        // own text.
        TRY(ws_send_timed(*connection_,
                          relay::client::Ack{{text_in(TRY(json::parse(msg->env)), "id")}}));
        const auto inner = open_envelope(member_->keys, membership_, {msg->env, msg->sig});
        if (inner) return json::to_value(*inner);
        // Indexed by the number of the error, so the names must stand in the order of the enum:
        // the value 0 gives "Malformed". A new enumerator needs its name here at the same place.
        constexpr std::array names = {"Malformed",    "NotForUs",           "UnknownSender",
                                      "BadSignature", "UnsupportedVersion", "Undecryptable",
                                      "Mismatch"};
        return fail(names.at(std::to_underlying(inner.error().error)));
    }

    /// Sends the hellos that are due, then "payloads" to the device "to". Gives the rejections.
    Reply send(const Value& args) {
        auto hellos = TRY(seal_hello_to_peers(device(), membership_));
        // Sealing one payload may give several items, so those of every payload are gathered into
        // one list in the order given.
        std::vector<device::SealedItem> others;
        for (const Value& given : args["payloads"].elements()) {
            const auto payload = TRY(json::from_value<wire::Payload>(given));
            std::ranges::move(
                TRY(seal_payload_to_peers(device(), membership_, {text_in(args, "to")}, payload)),
                std::back_inserter(others));
        }
        const auto report = TRY(send_envelopes(*connection_, device(), hellos, others));
        // Only the reasons are returned. An empty list means that nothing was reported as
        // rejected.
        return json::to_value(report.rejections |
                              std::views::transform(&device::Rejection::reason));
    }

    // The arguments are themselves the frame, so a test can send one that the other commands would
    // not make.
    Reply send_frame(const Value& frame) {
        TRY(ws_send_timed(*connection_, TRY(json::from_value<relay::ClientFrame>(frame))));
        return Value();
    }

    Reply send_file(const Value& args) {
        constexpr std::string_view too_large = "Too large.";
        // Reserving gives the blob id that the upload needs, so the three steps must run in this
        // order. The same "Too large." text serves for the local limit and for the errors of the
        // later two.
        const auto blob = TRY(crypto::prepare_blob(TRY(files::open_to_read(text_in(args, "path"))),
                                                   crypto::max_blob_plain_bytes, too_large));
        const auto reserved = reserve_blob(*member_, text_in(args, "to"), blob);
        if (!reserved)
            return fail(blob_error_text(reserved.error(), too_large, relay::BlobStep::Reserve));
        const auto uploaded = upload_blob(*member_, reserved->blob_id, blob);
        if (!uploaded)
            return fail(blob_error_text(uploaded.error(), too_large, relay::BlobStep::Upload));
        // Nothing is sent to the other device here. The caller gets the handoff and can pass it on
        // with `send`.
        return json::to_value(blob_handoff(*reserved, blob));
    }

    Reply delete_blob(const Value& args) {
        return TRY(relay::delete_blob(*member_, text_in(args, "blobId")));
    }

    Reply skip_time(const Value& args) {
        // Moves the test clock forward without waiting, so that expiry can be tested at once.
        clock_.advance(args["seconds"].as_int().value() * 1s);
        return Value();
    }

    device::Device device() const { return {member_->keys, config_.state_folder}; }

    test::TestClock clock_;
    // The keys and state lie under HOME, which must be set, so probes started with different homes
    // act as separate devices.
    const device::RemoteConfig config_ =
        device::remote_config_for(Path(environment_variable("HOME").value()) / ".pelko");
    std::optional<relay::Member> member_;
    crypto::Membership membership_;
    std::optional<relay::RelayConnection> connection_;
};

}  // namespace
}  // namespace pelko

int main() {
    using namespace pelko;
    // Declared before the task group and so destroyed after it, because the running commands refer
    // to it.
    Probe probe;
    TaskGroup commands;
    // Untied, so that reading a line does not flush output that a command may be writing. Each
    // reply flushes itself instead.
    std::cin.tie(nullptr);
    for (std::string line; std::getline(std::cin, line);) {
        // Each line gets a task of its own, so a `receive` that waits for a frame need not hold up
        // the next command. Replies may therefore come in another order, and the caller matches
        // them by id. The line is parsed before the task is spawned, so the task keeps its own
        // copy and does not depend on `line`, which the next read overwrites.
        commands.spawn("command", [&probe, call = json::parse(line).value()] {
            const Reply reply = probe.run(call["command"].string_or(), call["args"]);
            Object answer{{"id", call["id"]}};
            reply ? answer.set("ok", *reply) : answer.set("error", reply.error().message);
            std::cout << json::to_text(answer) << std::endl;
        });
    }
}
