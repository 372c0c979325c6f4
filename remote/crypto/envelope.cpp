/*
 * Seals a payload into a signed envelope and opens one again. Sealing writes the content as JSON,
 * boxes it for the peer, puts the box into a header and signs that header's text. Opening goes the
 * other way: it identifies the sender and checks the signature, then reads the full header, opens
 * the box, reads the content and compares it with the header. The signature covers the exact text,
 * so `env` must travel unchanged, byte for byte.
 */
#include "remote/crypto/envelope.h"

#include "base/clock.h"
#include "base/encoding.h"
#include "base/json/form.h"
#include "base/json/lone_surrogates.h"
#include "base/utility.h"

namespace pelko::crypto {
namespace {

// Only the reading side compares against this. What is sent takes its `v` from the defaults in
// `EnvelopeHeader` and `Inner`, so all three must change together.
constexpr uint64_t envelope_version = 1;
constexpr size_t envelope_id_bytes = 16;

// A card with `started_by` set never counts, whatever its kind. Without it, a permission, question
// or finished card counts, and so does a routine card of any kind.
bool waits_on_user(const Card& card) {
    const bool asks = card.kind == CardKind::Permission || card.kind == CardKind::Question ||
                      card.kind == CardKind::Finished;
    return !card.started_by && (asks || card.routine);
}

bool adds_waiting_card(const wire::DeckChange& change) {
    const auto* added = std::get_if<wire::CardAdded>(&change);
    return added && waits_on_user(added->card);
}

// A snapshot is judged by its whole deck, a delta only by the cards it adds. A delta that adds an
// unanswered question with no `started_by` needs the user; one without added cards is normal, as
// is any other payload.
HeaderKind header_kind_for(const wire::Payload& payload) {
    const auto* snapshot = std::get_if<wire::payload::DeckSnapshot>(&payload);
    const auto* delta = std::get_if<wire::payload::DeckDelta>(&payload);
    const bool needs_you = (snapshot && std::ranges::any_of(snapshot->deck, waits_on_user)) ||
                           (delta && std::ranges::any_of(delta->changes, adds_waiting_card));
    return needs_you ? HeaderKind::NeedsYou : HeaderKind::Normal;
}

/// The member that signed the envelope for this device. It looks at no more of the header than
/// every version will have, so that only a member can make this device believe it is out of date.
Result<const PublicDevice*, OpenError> verified_sender(const DeviceKeys& keys,
                                                       const Membership& membership,
                                                       const SignedEnvelope& envelope) {
    // Text that does not parse becomes an empty value, which then fails the test for missing
    // fields and is reported as malformed.
    const json::Value header = json::parse(envelope.env).value_or(json::Value());
    const auto version = header["v"].as_uint();
    const auto account = header["account"].as_string();
    const auto from = header["from"].as_string();
    const auto to = header["to"].as_string();
    if (!version || !account || !from || !to) return std::unexpected(OpenError::Malformed);
    if (account != membership.account || to != device_id_of(keys)) {
        return std::unexpected(OpenError::NotForUs);
    }
    const PublicDevice* sender = lookup(membership.members, *from);
    if (!sender) return std::unexpected(OpenError::UnknownSender);
    // Checked against the text as received, since writing the parsed value out again could change
    // its bytes.
    if (!verify_with_context(SignContext::Envelope, envelope.env, sender->sign_pub, envelope.sig)) {
        return std::unexpected(OpenError::BadSignature);
    }
    // Comes after the signature: version 2 from a stranger ends as `UnknownSender`, and only from
    // a verified member as `UnsupportedVersion`.
    if (version != envelope_version) return std::unexpected(OpenError::UnsupportedVersion);
    // Points into `membership.members`, so it is valid only while that table stays unchanged.
    return sender;
}

// A key, nonce or box that does not decode gives nothing, just like a box that does not open; the
// caller reports them all as `Undecryptable`. The sender's key comes from the membership, not from
// the header.
std::optional<std::string> open_box(const BoxKey& key, const PublicDevice& sender,
                                    const EnvelopeHeader& header) {
    const auto sender_key = decode<PublicKey>(sender.box_pub);
    const auto nonce = decode<BoxNonce>(header.nonce);
    const auto box = from_base64(header.box, Base64::UrlUnpadded);
    if (!sender_key || !nonce || !box) return std::nullopt;
    return key.open(*sender_key, *nonce, *box);
}

/// Whether the text holds an object: content in the array form that records take elsewhere comes
/// from a version that this one does not know.
bool holds_object(std::string_view text) {
    // These four characters are the whitespace JSON allows. Empty or blank text holds no object.
    const size_t start = text.find_first_not_of(" \t\n\r");
    return start != std::string_view::npos && text[start] == '{';
}

/// Most contents read straight from the text. One whose payload type or request method this
/// program does not know is read again, as a value in which that part has become a stand-in.
Result<Inner, OpenFailure> read_inner(std::string_view text) {
    // A failure here is not reported, because the slower reading below may still succeed and
    // otherwise supplies the error.
    if (holds_object(text)) {
        auto inner = json::from_text<Inner>(text, json::Source::Buffered);
        if (inner && inner->v == envelope_version) return *std::move(inner);
    }

    auto value = json::parse(text);
    if (!value) return std::unexpected(OpenFailure(OpenError::Malformed, value.error().message));
    // Tested before the full reading, so content of version 2 with unfamiliar fields is reported
    // as unsupported and not as malformed.
    if ((*value)["v"].as_uint() != envelope_version) {
        return std::unexpected(OpenError::UnsupportedVersion);
    }
    wire::normalize_inner_payload(*value);
    auto inner = json::from_value<Inner>(*value, json::Source::Buffered);
    if (!inner) return std::unexpected(OpenFailure(OpenError::Malformed, inner.error().message));
    return *std::move(inner);
}

}  // namespace

json::Form json_form(json::Tag<HeaderKind>) {
    return json::enumeration<HeaderKind>(
        {{HeaderKind::NeedsYou, "needs_you"}, {HeaderKind::Normal, "normal"}});
}

json::Form json_form(json::Tag<EnvelopeHeader>) {
    return json::record("EnvelopeHeader", json::required("v", &EnvelopeHeader::v),
                        json::required("id", &EnvelopeHeader::id),
                        json::required("account", &EnvelopeHeader::account),
                        json::required("from", &EnvelopeHeader::from),
                        json::required("to", &EnvelopeHeader::to),
                        json::required("kind", &EnvelopeHeader::kind),
                        json::required("nonce", &EnvelopeHeader::nonce),
                        json::required("box", &EnvelopeHeader::box),
                        json::if_set("notice", &EnvelopeHeader::notice),
                        json::if_set("collapseId", &EnvelopeHeader::collapse_id),
                        json::if_set("dismiss", &EnvelopeHeader::dismiss));
}

// `holds_lone_surrogates` is left out on purpose of the wire form: it is neither sent nor read,
// and `open_envelope` sets it on the receiving side.
json::Form json_form(json::Tag<Inner>) {
    return json::record(
        "Inner", json::required("v", &Inner::v), json::required("id", &Inner::id),
        json::required("from", &Inner::from), json::required("to", &Inner::to),
        json::required("counter", &Inner::counter), json::required("sentAt", &Inner::sent_at),
        json::required("head", &Inner::head), json::required("payload", &Inner::payload));
}

json::Form json_form(json::Tag<SignedEnvelope>) {
    return json::record("SignedEnvelope", json::required("env", &SignedEnvelope::env),
                        json::required("sig", &SignedEnvelope::sig));
}

std::optional<SignedEnvelope> seal_envelope(const DeviceKeys& keys, const Membership& membership,
                                            const PublicDevice& peer, uint64_t counter,
                                            const wire::Payload& payload,
                                            const EnvelopeOptions& options) {
    // The id, sender and receiver go both into the box and into the header, and `open_envelope`
    // refuses an envelope in which they differ.
    const Inner inner{.id = random_hex(envelope_id_bytes),
                      .from = device_id_of(keys),
                      .to = peer.id,
                      .counter = counter,
                      .sent_at = rfc3339_ms(wall_now()),
                      .head = membership.head,
                      .payload = payload};
    // Drawn anew for each envelope, as a nonce must not be used twice between the same two keys.
    BoxNonce nonce;
    fill_random(nonce);
    const auto peer_key = decode<PublicKey>(peer.box_pub);
    const auto box =
        peer_key ? keys.box.seal(*peer_key, nonce, json::to_text(inner)) : std::nullopt;
    if (!box) return std::nullopt;

    // A kind given in the options wins over the one worked out from the payload, so a caller can
    // send a waiting card as normal.
    std::string env = json::to_text(EnvelopeHeader{
        .id = inner.id,
        .account = membership.account,
        .from = inner.from,
        .to = inner.to,
        .kind = options.kind.value_or(header_kind_for(payload)),
        .nonce = encode(nonce),
        .box = to_base64(*box, Base64::UrlUnpadded),
        .notice = options.notice,
        .collapse_id = options.collapse_id,
        .dismiss = options.dismiss,
    });
    // The text is written once, signed and then moved into the result, so what is signed is
    // exactly what is sent.
    std::string sig = sign_with_context(keys, SignContext::Envelope, env);
    return SignedEnvelope{std::move(env), std::move(sig)};
}

Result<Inner, OpenFailure> open_envelope(const DeviceKeys& keys, const Membership& membership,
                                         const SignedEnvelope& envelope) {
    const PublicDevice* sender = TRY(verified_sender(keys, membership, envelope));
    // The full header is read only once its signature holds. A signed header without a nonce, for
    // example, is malformed.
    const auto header = json::from_text<EnvelopeHeader>(envelope.env);
    if (!header) return std::unexpected(OpenError::Malformed);
    const auto text = open_box(keys.box, *sender, *header);
    if (!text) return std::unexpected(OpenError::Undecryptable);
    auto read = read_inner(*text);
    if (!read) {
        const auto repaired = json::with_lone_surrogates_replaced(*text);
        auto spoiled = repaired ? read_inner(*repaired) : read;
        // Reports the failure of the text as it was sent, not that of the repaired copy.
        if (!spoiled) return std::unexpected(read.error());
        read = std::move(spoiled);
        read->holds_lone_surrogates = true;
    }
    Inner inner = *std::move(read);
    // From here on, `inner.from` is the member whose signature was verified and `inner.to` is this
    // device, so callers can go by the content alone. The counter has no counterpart in the header
    // and is not compared.
    if (inner.id != header->id || inner.from != header->from || inner.to != header->to) {
        return std::unexpected(OpenError::Mismatch);
    }
    return inner;
}

}  // namespace pelko::crypto
