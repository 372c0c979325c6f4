/*
 * Maps the socket's frames between JSON and the C++ variants, and words the relay's frames for
 * error texts. The `json_form` tables name each kind by its "t" value and tie JSON members to
 * fields. `parse_server_frame` reads through the relay's table and then applies the limits on
 * previews, which the table does not hold. `describe_frame` picks a wording by the alternative
 * held, with the `shown` overloads rendering the single values. Nothing here keeps state between
 * calls.
 */
#include "remote/relay/frames.h"

#include "base/json/form.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::relay {
namespace {

// Compared with `size()` of the strings as they stand in the parsed frame; nothing is decoded
// first.
constexpr size_t preview_id_bytes = 32;
constexpr size_t min_preview_box_bytes = 28;
constexpr size_t max_preview_box_bytes = 43'719;

// Both limits of the box are inclusive: 28 and 43,719 bytes pass, 27 and 43,720 do not. A `seq` of
// 0 is refused, so the lowest one accepted is 1.
bool is_well_formed(const server::Preview& preview) {
    return preview.from.size() == preview_id_bytes && preview.session.size() == preview_id_bytes &&
           preview.seq != 0 && preview.box.size() >= min_preview_box_bytes &&
           preview.box.size() <= max_preview_box_bytes;
}

std::string shown(const std::string& text) {
    return json::quoted(text);
}

// Gives "Some(5)" for 5 and "None" for an absent number, so that a missing time differs from a
// time of 0.
std::string shown(const std::optional<uint64_t>& number) {
    return number ? fmt::format("Some({})", *number) : "None";
}

std::string shown(const SendRejection& rejection) {
    return fmt::format("SendRejection {{ index: {}, reason: {} }}", rejection.index,
                       shown(rejection.reason));
}

// The overloads for the element types must stand above this template. Argument-dependent lookup
// does not search this unnamed namespace, so one declared further down would not be found for a
// string or a `SendRejection`.
template <class T>
std::string shown(const std::vector<T>& list) {
    const auto items = list | std::views::transform([](const T& item) { return shown(item); });
    return fmt::format("[{}]", text::join(items, ", "));
}

}  // namespace

json::Form json_form(json::Tag<SendRejection>) {
    return json::record("SendRejection", json::required("index", &SendRejection::index),
                        json::required("reason", &SendRejection::reason));
}

json::Form json_form(json::Tag<ServerFrame>) {
    using namespace server;
    using json::alternative, json::if_set, json::required;
    // The quoted names are the protocol and the pointers are the fields, so a field can be renamed
    // without changing what travels, but a string cannot. Only `queuedAt` and `serverNow` are
    // optional; they land in `std::optional` fields, which stay empty without them.
    return json::tagged<ServerFrame>(
        "ServerFrame", "t",
        alternative<Challenge>("challenge", "Challenge", required("nonce", &Challenge::nonce)),
        alternative<Ready>("ready", "Ready", required("head", &Ready::head)),
        alternative<Msg>("msg", "Msg", required("env", &Msg::env), required("sig", &Msg::sig),
                         if_set("queuedAt", &Msg::queued_at),
                         if_set("serverNow", &Msg::server_now)),
        alternative<Preview>("preview", "Preview", required("from", &Preview::from),
                             required("session", &Preview::session), required("seq", &Preview::seq),
                             required("box", &Preview::box)),
        alternative<Sent>("sent", "Sent", required("ref", &Sent::ref), required("ids", &Sent::ids),
                          required("rejected", &Sent::rejected)),
        alternative<Members>("members", "Members", required("head", &Members::head)),
        alternative<Presence>("presence", "Presence", required("deviceId", &Presence::device_id),
                              required("connected", &Presence::connected),
                              required("at", &Presence::at)),
        alternative<JoinClaimed>("join_claimed", "JoinClaimed",
                                 required("code", &JoinClaimed::code)),
        alternative<server::Error>("error", "Error", required("reason", &server::Error::reason)),
        alternative<Pong>("pong", "Pong"));
}

json::Form json_form(json::Tag<ClientFrame>) {
    using namespace client;
    using json::alternative, json::required;
    // `client::Preview` shares the tag "preview" with the relay's frame but is a type of its own,
    // carrying `to` where the other carries `from`. `is_well_formed` takes only the relay's kind,
    // so the sizes of an outgoing preview are not checked here.
    return json::tagged<ClientFrame>(
        "ClientFrame", "t",
        alternative<Auth>("auth", "Auth", required("device", &Auth::device),
                          required("sig", &Auth::sig), required("receive", &Auth::receive)),
        alternative<Send>("send", "Send", required("ref", &Send::ref),
                          required("messages", &Send::messages)),
        alternative<Ack>("ack", "Ack", required("ids", &Ack::ids)),
        alternative<Ping>("ping", "Ping"),
        alternative<Preview>("preview", "Preview", required("to", &Preview::to),
                             required("session", &Preview::session), required("seq", &Preview::seq),
                             required("box", &Preview::box)));
}

std::optional<ServerFrame> parse_server_frame(std::string_view text) {
    auto frame = json::from_text<ServerFrame>(text);
    // The parser's reason is dropped, as the caller only learns that there is no frame.
    if (!frame) return std::nullopt;
    const auto* preview = std::get_if<server::Preview>(&*frame);
    // A preview can fit the table and still fail here: one with `seq` 0 is turned away whole, like
    // a text that did not parse.
    if (preview && !is_well_formed(*preview)) return std::nullopt;
    return *std::move(frame);
}

std::string describe_frame(const ServerFrame& frame) {
    using namespace server;
    // There is no catch-all, so a new alternative of `ServerFrame` does not compile until it gets
    // a wording here. In the formats, doubled braces print as single ones.
    const Overloaded describe{
        [](const Challenge& challenge) {
            return fmt::format("Challenge {{ nonce: {} }}", shown(challenge.nonce));
        },
        [](const Ready& ready) { return fmt::format("Ready {{ head: {} }}", ready.head); },
        [](const Msg& msg) {
            return fmt::format("Msg {{ env: {}, sig: {}, queued_at: {}, server_now: {} }}",
                               shown(msg.env), shown(msg.sig), shown(msg.queued_at),
                               shown(msg.server_now));
        },
        [](const Preview& preview) {
            // The field `box` appears under the label "ciphertext", so search error texts for that
            // word.
            return fmt::format("Preview {{ from: {}, session: {}, seq: {}, ciphertext: {} }}",
                               shown(preview.from), shown(preview.session), preview.seq,
                               shown(preview.box));
        },
        [](const Sent& sent) {
            return fmt::format("Sent {{ ref: {}, ids: {}, rejected: {} }}", shown(sent.ref),
                               shown(sent.ids), shown(sent.rejected));
        },
        [](const Members& members) { return fmt::format("Members {{ head: {} }}", members.head); },
        [](const Presence& presence) {
            return fmt::format("Presence {{ device_id: {}, connected: {}, at: {} }}",
                               shown(presence.device_id), presence.connected, presence.at);
        },
        [](const JoinClaimed& claim) {
            return fmt::format("JoinClaimed {{ code: {} }}", shown(claim.code));
        },
        [](const server::Error& error) {
            return fmt::format("Error {{ reason: {} }}", shown(error.reason));
        },
        [](const Pong&) { return std::string("Pong"); },
    };
    return std::visit(describe, frame);
}

}  // namespace pelko::relay
