/*
 * Builds the notices that a phone shows for a card, or for one answered elsewhere, and seals them.
 * A notice from card_notice or dismiss_notice needs its counter and time set by the caller before
 * seal_push_notice turns it into JSON, encrypts it and encodes the result as text.
 */
#include "remote/bridge/push_notice.h"

#include "base/json/form.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/messages/prose.h"
#include "remote/crypto/primitives.h"

namespace pelko::bridge {
namespace {

constexpr size_t body_chars = 200;
constexpr size_t detail_chars = 160;
// Stands unencrypted as the first byte, so a reader can tell the layout before it opens the box.
constexpr char format_version = 1;
constexpr std::string_view associated_data = "pelko-notice-v1";

std::string notice_title(const Card& card, const Session* chat, const Machine& machine) {
    const auto agent = chat ? chat->agent : card.agent;
    // An empty project name on the chat counts as none and falls back to the card's.
    const auto project =
        chat && !chat->project.empty() ? chat->project : text::non_empty(card.project);
    // Agent and project together if both are known, else whichever there is, else the machine's
    // name.
    if (agent && project) return fmt::format("{} · {}", agent_name(*agent), *project);
    if (agent) return std::string(agent_name(*agent));
    return project.value_or(machine.name);
}

/// Four random bytes, and the counter with its highest byte first.
crypto::AeadNonce nonce_for(uint64_t counter) {
    crypto::AeadNonce nonce;
    // The random fill covers the whole nonce and must come before the loop, which overwrites the
    // last eight bytes. Counter 258 ends in the bytes 1 and 2.
    crypto::fill_random(nonce);
    for (size_t byte = 0; byte < sizeof counter; ++byte) {
        nonce[nonce.size() - 1 - byte] = uint8_t(counter >> (8 * byte));
    }
    return nonce;
}

}  // namespace

// The quoted names are the keys of the sealed JSON, which the phone reads, so renaming a member
// must leave them alone.
json::Form json_form(json::Tag<PushNotice>) {
    return json::record(
        "PushNotice", json::required("v", &PushNotice::v),
        json::required("counter", &PushNotice::counter),
        json::required("sentAt", &PushNotice::sent_at),
        json::required("cardId", &PushNotice::card_id),
        json::if_set("revision", &PushNotice::revision),
        json::required("machineId", &PushNotice::machine_id),
        json::required("machineName", &PushNotice::machine_name),
        json::required("kind", &PushNotice::kind), json::required("title", &PushNotice::title),
        json::required("body", &PushNotice::body), json::if_set("detail", &PushNotice::detail),
        json::if_set("hasSessionAction", &PushNotice::has_session_action));
}

PushNotice card_notice(const Card& card, std::span<const Session> chats, const Machine& machine) {
    // Null when the card's chat is not among those given; the title then rests on the card and the
    // machine.
    const Session* chat = find_by(chats, card.session_id, &Session::id);
    PushNotice notice{.card_id = card.id,
                      .revision = card.revision,
                      .machine_id = machine.id,
                      .machine_name = machine.name,
                      .kind = std::string(json::name_of(card.kind)),
                      .title = notice_title(card, chat, machine),
                      .body = one_line_preview(card.title, body_chars)};
    // A detail that is blank once joined is left out instead of sent as an empty string.
    if (card.detail)
        notice.detail = text::non_empty(one_line_preview(card.detail->text, detail_chars));
    // True for a permission card that offers a secondary choice with the id "session".
    notice.has_session_action = card.kind == CardKind::Permission && card.secondary &&
                                contains(*card.secondary, "session", &Secondary::id);
    return notice;
}

// Names the answered card by its id, with no revision or detail.
PushNotice dismiss_notice(std::string card_id, const Machine& machine) {
    return {.card_id = std::move(card_id),
            .machine_id = machine.id,
            .machine_name = machine.name,
            .kind = "dismiss",
            .title = "Pelko",
            .body = "Answered on " + machine.name};
}

std::optional<std::string> seal_push_notice(std::string_view notice_key, const PushNotice& notice) {
    const auto key = crypto::decode<crypto::SecretKey>(notice_key);
    if (!key) return std::nullopt;
    // Two notices under one key must not share a nonce, so the sender has to raise the counter
    // from its default of 0.
    const crypto::AeadNonce nonce = nonce_for(notice.counter);
    std::string box = json::to_text(notice);
    crypto::aead_seal_in_place(*key, nonce, associated_data, box);

    // The layout is version, nonce, then ciphertext with its tag. The nonce is no secret, and the
    // phone needs it to open the box.
    std::vector<uint8_t> sealed{format_version};
    sealed.insert(sealed.end(), nonce.begin(), nonce.end());
    sealed.insert(sealed.end(), box.begin(), box.end());
    return crypto::encode(sealed);
}

std::string one_line_preview(std::string_view text, size_t limit) {
    std::vector<std::string_view> lines;
    for (const std::string_view line : text::lines(text)) {
        if (!text::is_blank(line)) lines.push_back(text::trim(line));
    }
    std::string joined = text::join(lines, " ");
    // Measured in characters, so the cut does not split one. "Run", a blank line and "  tests"
    // join to "Run tests"; a limit of 3 gives "Run" and the ellipsis, which comes on top of the
    // limit.
    const size_t kept = text::first_chars(joined, limit).size();
    if (kept < joined.size()) joined.replace(kept, std::string::npos, messages::ellipsis);
    return joined;
}

}  // namespace pelko::bridge
