/*
 * Gives the messages between devices their JSON form and does the work around it.
 * normalize_inner_payload edits the parsed JSON and has to run before that JSON is read as a
 * Payload, because it replaces the types and methods that the forms do not list. Reading then
 * selects the alternative by "type", with special readers for a wrapped action and a request's
 * body. For answering, the reply functions draw a fresh id, and refusal_payload picks the kind of
 * refusal that suits the received message.
 */
#include "remote/wire/payload.h"

#include "base/encoding.h"
#include "base/ids.h"
#include "base/json/form.h"

namespace pelko::wire {

namespace {

// Twelve random bytes give an id of 24 hexadecimal digits.
std::string new_reply_id() {
    constexpr size_t reply_id_bytes = 12;
    return to_hex(random_bytes(reply_id_bytes));
}

/// Unlike other pointers, the wrapped action may not be null.
bool read_action(json::Reader& reader, std::shared_ptr<const Payload>& action) {
    // The pointer is shared before reading because action points to a const Payload and can't be
    // filled through it. Reading goes through the form of Payload again, so a null in the JSON
    // meets that form instead of giving a null pointer. After a failed read, action is set but its
    // contents don't count.
    auto wrapped = std::make_shared<Payload>();
    action = wrapped;
    return json::read(reader, *wrapped);
}

/// In a request, the last of repeated members counts; anywhere else they are refused.
bool read_request_body(json::Reader& reader, RpcRequest& body) {
    // Parsing into a json::Value first is what settles repeated members, before the request's own
    // form sees them.
    json::Value parsed;
    if (!reader.read_value(parsed)) return false;
    auto request = json::from_value<RpcRequest>(parsed);
    // The conversion has its own error, which is passed on to the outer reader so that the whole
    // message fails with it. The body is assigned only after a complete conversion.
    if (!request) return reader.fail(request.error().message);
    body = std::move(*request);
    return true;
}

}  // namespace

// A defaulted comparison would compare the addresses held by the shared pointers, so two equal
// messages read separately would differ. This compares the payloads themselves; two null pointers
// are equal, and a null one differs from a set one. It is defined here because Payload is still
// incomplete where the struct is declared.
bool payload::ComputerAction::operator==(const ComputerAction& other) const {
    const bool same_action =
        action && other.action ? *action == *other.action : action == other.action;
    return deck_reply == other.deck_reply && same_action;
}

void normalize_inner_payload(json::Value& inner) {
    json::Value* payload = inner.find("payload");
    // The text is copied because the payload that holds it may be replaced below.
    const auto type = payload ? (*payload)["type"].copy_string() : std::nullopt;
    // Without a payload or a textual type there is nothing to translate, so the value is left for
    // the later read to judge.
    if (!type) return;
    // The whole payload is replaced, so {"type":"x","a":1} becomes {"type":"unknown","kind":"x"}
    // and its other members are dropped.
    if (!json::from_name<Payload>(*type)) {
        *payload = json::Object{{"type", "unknown"}, {"kind", *type}};
    } else if (type == "request") {
        // Only the body is replaced here. The request keeps its id and machineId, so it can still
        // be answered. A body without a textual method stays as it is.
        const auto method = (*payload)["body"]["method"].copy_string();
        if (method && !json::from_name<RpcRequest>(*method)) {
            payload->set("body", json::Object{{"method", "unsupported"}, {"name", *method}});
        }
    }
}

// The parameter of is the id of the request, not of its envelope; error and error_code stay unset.
payload::Reply successful_reply(std::string of, RpcResult result) {
    return {.id = new_reply_id(), .of = std::move(of), .ok = true, .result = std::move(result)};
}

// Leaves ok at its default of false and the result unset.
payload::Reply failed_reply(std::string of, std::string error,
                            std::optional<std::string> error_code) {
    return {.id = new_reply_id(),
            .of = std::move(of),
            .error = std::move(error),
            .error_code = std::move(error_code)};
}

// An Answer or Undo has no id that is sure to be there, so its refusal names the envelope; a
// Request has one, so its refusal names the request. A ComputerAction gets nothing, even when it
// wraps one of these three.
std::optional<Payload> refusal_payload(const std::string& envelope_id, const Payload& received,
                                       const std::string& sentence, const std::string& error_code) {
    // The Ack doesn't mention applied, which keeps its default of false and so marks the action as
    // not carried out.
    const auto refuse_card = [&](const std::string& card_id) {
        return payload::Ack{.of = envelope_id,
                            .card_id = card_id,
                            .note = sentence,
                            .error_code = error_code};
    };
    if (const auto* answer = std::get_if<payload::Answer>(&received))
        return refuse_card(answer->answer.card_id);
    if (const auto* undo = std::get_if<payload::Undo>(&received)) return refuse_card(undo->card_id);
    if (const auto* request = std::get_if<payload::Request>(&received))
        return failed_reply(request->id, sentence, error_code);
    return std::nullopt;
}

// HostUpdate is qualified below because the using directive makes it ambiguous with
// wire::HostUpdate.
json::Form json_form(json::Tag<Payload>) {
    using namespace payload;
    // Each alternative of Payload needs an entry here with its own type text. Two members don't
    // use the ordinary reading: action goes through read_action, and body through
    // read_request_body. The last entry, "unknown", is the one that normalize_inner_payload writes
    // for a type it can't find, so its text and its kind member must match what is written there.
    return json::tagged<Payload>(
        "Payload",
        "type",
        json::alternative<Hello>("hello",
                                 "Hello",
                                 json::required("name", &Hello::name),
                                 json::if_set("appVersion", &Hello::app_version),
                                 json::if_set("featureLevel", &Hello::feature_level)),
        json::alternative<payload::HostUpdate>(
            "host_update",
            "HostUpdate",
            json::required("update", &payload::HostUpdate::update)),
        json::alternative<ComputerChanged>(
            "computer_changed",
            "ComputerChanged",
            json::required("machineId", &ComputerChanged::machine_id)),
        json::alternative<ComputerAction>(
            "computer_action",
            "ComputerAction",
            json::required("deckReply", &ComputerAction::deck_reply),
            json::required("action", &ComputerAction::action).read_with<read_action>()),
        json::alternative<DeckSnapshot>("deck_snapshot",
                                        "DeckSnapshot",
                                        json::required("machine", &DeckSnapshot::machine),
                                        json::required("sessions", &DeckSnapshot::sessions),
                                        json::required("deck", &DeckSnapshot::deck),
                                        json::required("skipped", &DeckSnapshot::skipped)),
        json::alternative<DeckDelta>("deck_delta",
                                     "DeckDelta",
                                     json::required("machine", &DeckDelta::machine),
                                     json::required("changes", &DeckDelta::changes)),
        json::alternative<payload::Answer>(
            "answer",
            "Answer",
            json::required("machineId", &payload::Answer::machine_id),
            json::required("answer", &payload::Answer::answer),
            json::if_set("revision", &payload::Answer::revision),
            json::if_set("actionId", &payload::Answer::action_id)),
        json::alternative<Undo>("undo",
                                "Undo",
                                json::required("machineId", &Undo::machine_id),
                                json::required("cardId", &Undo::card_id)),
        json::alternative<Ack>("ack",
                               "Ack",
                               json::required("of", &Ack::of),
                               json::if_set("cardId", &Ack::card_id),
                               json::required("applied", &Ack::applied),
                               json::if_set("note", &Ack::note),
                               json::if_set("errorCode", &Ack::error_code)),
        json::alternative<Request>(
            "request",
            "Request",
            json::required("id", &Request::id),
            json::required("machineId", &Request::machine_id),
            json::if_set("actionId", &Request::action_id),
            json::required("body", &Request::body).read_with<read_request_body>()),
        json::alternative<Reply>("reply",
                                 "Reply",
                                 json::required("id", &Reply::id),
                                 json::required("of", &Reply::of),
                                 json::required("ok", &Reply::ok),
                                 json::if_set("result", &Reply::result),
                                 json::if_set("error", &Reply::error),
                                 json::if_set("errorCode", &Reply::error_code)),
        json::alternative<PushSettings>("push_settings",
                                        "PushSettings",
                                        json::required("noticeKey", &PushSettings::notice_key),
                                        json::required("prefs", &PushSettings::prefs)),
        json::alternative<MachineInfo>(
            "machine_info",
            "MachineInfo",
            json::if_set("archive", &MachineInfo::archive),
            json::if_set("archiveRevision", &MachineInfo::archive_revision),
            json::required("machineId", &MachineInfo::machine_id),
            json::required("agents", &MachineInfo::agents),
            json::required("claudeAuth", &MachineInfo::claude_auth),
            json::required("recentFolders", &MachineInfo::recent_folders)),
        json::alternative<Routines>("routines",
                                    "Routines",
                                    json::required("machineId", &Routines::machine_id),
                                    json::required("routines", &Routines::routines),
                                    json::required("found", &Routines::found),
                                    json::if_set("truncated", &Routines::truncated),
                                    json::if_set("truncatedNote", &Routines::truncated_note)),
        json::alternative<ThreadChanged>("thread_changed",
                                         "ThreadChanged",
                                         json::required("machineId", &ThreadChanged::machine_id),
                                         json::required("sessionId", &ThreadChanged::session_id)),
        json::alternative<WatchThread>("watch_thread",
                                       "WatchThread",
                                       json::required("machineId", &WatchThread::machine_id),
                                       json::if_set("sessionId", &WatchThread::session_id)),
        json::alternative<Unknown>("unknown", "Unknown", json::defaulted("kind", &Unknown::kind)));
}

}  // namespace pelko::wire
