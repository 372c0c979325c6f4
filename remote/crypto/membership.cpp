/*
 * Checks the log of signed device entries and makes new entries for it. Verification starts from a
 * self-signed genesis and walks forward: check_entry tests each entry against the Membership built
 * so far, and apply_entry then moves that state on by one. The order matters, since who may sign
 * depends on the additions and revocations before. After the first failure nothing more is
 * applied, and the rest is recorded as rejected. New entries are filled in for a given head and
 * signed over their JSON text, which must then travel unchanged.
 */
#include "remote/crypto/membership.h"

#include "base/clock.h"
#include "base/hash.h"
#include "base/json/form.h"
#include "base/utility.h"

namespace pelko::crypto {
namespace {

constexpr size_t account_id_length = 32;

bool is_object_of(const json::Value& value, std::initializer_list<std::string_view> names) {
    const auto is_known = [&](const json::Member& member) { return is_one_of(member.name, names); };
    return value.is_object() && std::ranges::all_of(value.members(), is_known);
}

/// Unlike other records, an entry with a member that we do not know is not read: it might mean
/// something to another device that it does not mean to this one.
std::optional<EntryBody> read_entry_body(std::string_view text) {
    const auto value = json::parse(text);
    if (!value || !is_object_of(*value, {"v", "seq", "prev", "account", "kind", "by", "at",
                                         "device", "target"})) {
        return std::nullopt;
    }
    // A revocation carries no device, so null passes; a device that is present is held to an
    // equally strict list of names.
    const json::Value& device = (*value)["device"];
    if (!device.is_null() && !is_object_of(device, {"id", "signPub", "boxPub", "kind"})) {
        return std::nullopt;
    }
    // The first pass looked only at member names. This one reads the text through EntryBody's
    // form, which demands the required members and fills the struct.
    auto body = json::from_text<EntryBody>(text);
    return body ? std::optional(*std::move(body)) : std::nullopt;
}

bool is_signed_by(const SignedEntry& entry, const PublicDevice& signer) {
    return verify_with_context(SignContext::Entry, entry.body, signer.sign_pub, entry.sig);
}

// No earlier member can vouch for the first entry, so it is verified with the key of the device it
// introduces, and `by` must be that device's own id. It may not name an account, because the
// account's id is derived from this very entry's hash.
bool is_valid_genesis(const SignedEntry& entry, const EntryBody& body) {
    const bool stands_first = body.v == 1 && body.kind == EntryKind::Genesis && body.seq == 0 &&
                              !body.prev && !body.account && !body.target;
    return stands_first && body.device && body.device->kind == DeviceKind::Machine &&
           device_id_matches_keys(*body.device) && body.by == body.device->id &&
           is_signed_by(entry, *body.device);
}

Result<void> check_revocation(const Membership& log, const EntryBody& body, DeviceKind signer) {
    if (!body.target) return fail("revoke without a target");
    // A signer that is not a machine passes only when target and `by` are equal, that is, when it
    // removes itself. A machine may name any current member.
    if (signer != DeviceKind::Machine && body.target != body.by) {
        return fail("only machines can revoke a device");
    }
    // Revoked devices have left `members`, so revoking the same device twice fails here.
    if (body.device || !log.members.contains(*body.target)) return fail("target is not a member");
    return {};
}

Result<void> check_addition(const Membership& log, const EntryBody& body) {
    if (!body.device) return fail("add without a device");
    if (body.target || !device_id_matches_keys(*body.device)) {
        return fail("device id does not match its keys");
    }
    // `added_by` keeps its ids after a revocation, so a revoked device cannot come back with the
    // same signing key. It needs a new key, and with that a new id.
    if (log.added_by.contains(body.device->id)) return fail("device was already in the log");
    return {};
}

/// The body of an entry that may follow the log's head, or the first rule that it breaks.
Result<EntryBody> check_entry(const Membership& log, const SignedEntry& entry) {
    auto body = read_entry_body(entry.body);
    if (!body || body->v != 1 || body->kind == EntryKind::Genesis) return fail("not a valid entry");
    if (body->account != log.account) return fail("entry is for another account");
    // With the head at seq 4, only an entry with seq 5 and the hash of entry 4 as `prev` goes on.
    // The number fixes the place, the hash fixes the whole history before it.
    if (body->seq != log.head.seq + 1 || body->prev != log.head.hash) {
        return fail("entry does not follow the head of the log");
    }
    // The signer's key is taken from the members as they stand before this entry, not from the
    // entry itself, so a device revoked earlier can no longer sign.
    const PublicDevice* signer = lookup(log.members, body->by);
    if (!signer) {
        return fail(log.revoked.contains(body->by) ? "signer was revoked"
                                                   : "signer is not a member");
    }
    if (!is_signed_by(entry, *signer)) return fail("bad signature");
    // Genesis was ruled out above, so whatever is not a revocation is an addition. The signer's
    // kind matters only for revocations.
    TRY(body->kind == EntryKind::Revoke ? check_revocation(log, *body, signer->kind)
                                        : check_addition(log, *body));
    return *std::move(body);
}

// Call this only for an entry that passed is_valid_genesis or check_entry: target and device are
// dereferenced without a check. Those checks also keep `hashes` aligned, as genesis has seq 0 and
// each later entry one more, so the hash of entry n lands at index n, where Membership::holds
// looks for it.
void apply_entry(Membership& log, const SignedEntry& entry, const EntryBody& body) {
    log.head = {body.seq, entry_hash(entry)};
    log.hashes.push_back(log.head.hash);
    if (body.kind == EntryKind::Revoke) {
        log.members.erase(*body.target);
        log.revoked.insert(*body.target);
    } else {
        log.members.emplace(body.device->id, *body.device);
        log.added_by.emplace(body.device->id, body.by);
    }
}

// Reads the JSON directly instead of through read_entry_body, because an entry refused there may
// still name its device.
std::optional<std::string> device_id_named_in(const SignedEntry& entry) {
    return json::parse(entry.body).value_or(json::Value())["device"]["id"].copy_string();
}

/// Signs an entry as this device's, at this time.
SignedEntry sign_now(const DeviceKeys& keys, EntryBody body) {
    // Both fields are part of the signed text, so they must be set before signing; whatever the
    // caller put there is replaced.
    body.by = device_id_of(keys);
    body.at = rfc3339_ms(wall_now());
    return sign_entry_body(keys, body);
}

}  // namespace

json::Form json_form(json::Tag<EntryKind>) {
    return json::enumeration<EntryKind>(
        {{EntryKind::Genesis, "genesis"}, {EntryKind::Add, "add"}, {EntryKind::Revoke, "revoke"}});
}

json::Form json_form(json::Tag<EntryBody>) {
    return json::record(
        "EntryBody", json::required("v", &EntryBody::v), json::required("seq", &EntryBody::seq),
        json::defaulted("prev", &EntryBody::prev), json::if_set("account", &EntryBody::account),
        json::required("kind", &EntryBody::kind), json::required("by", &EntryBody::by),
        json::required("at", &EntryBody::at), json::if_set("device", &EntryBody::device),
        json::if_set("target", &EntryBody::target));
}

json::Form json_form(json::Tag<SignedEntry>) {
    return json::record("SignedEntry", json::required("body", &SignedEntry::body),
                        json::required("sig", &SignedEntry::sig));
}

json::Form json_form(json::Tag<Head>) {
    return json::record("Head", json::required("seq", &Head::seq),
                        json::required("hash", &Head::hash));
}

std::string MembershipError::text() const {
    switch (kind) {
        case Kind::Empty:
            return "the relay sent an empty device list";
        case Kind::BadGenesis:
            return "the device list's first entry is not a valid genesis";
        case Kind::ForeignAccount:
            return "the device list belongs to another account than this device joined";
        case Kind::Rollback:
            return fmt::format(
                "the relay's device list is behind or differs from what this device saw before "
                "(entry {}): refusing it",
                seq);
    }
    // Each of the four kinds returns above. A new kind needs its own case, since reaching this
    // line is undefined behaviour.
    std::unreachable();
}

Result<Membership, MembershipError> verify_membership_log(std::span<const SignedEntry> log,
                                                          std::string_view account,
                                                          const std::optional<Head>& expected) {
    using enum MembershipError::Kind;
    const auto refuse = [](MembershipError error) { return std::unexpected(error); };
    if (log.empty()) return refuse({Empty});
    const auto genesis = read_entry_body(log.front().body);
    if (!genesis || !is_valid_genesis(log.front(), *genesis)) return refuse({BadGenesis});
    // The id is computed from the genesis text, so this comparison ties the log to one particular
    // first entry. A genesis that is valid in itself but made by someone else stops here.
    if (account_id_of(log.front()) != account) return refuse({ForeignAccount});

    Membership membership{.account = std::string(account)};
    apply_entry(membership, log.front(), *genesis);
    for (size_t index = 1; index < log.size(); ++index) {
        const SignedEntry& entry = log[index];
        // An entry after a rejected one is not checked at all. If index 2 of five entries fails,
        // then 2, 3 and 4 are all rejected and the head stays at seq 1, with two hashes.
        const auto body = membership.rejected.empty() ? check_entry(membership, entry)
                                                      : fail("follows an entry that failed");
        if (body) {
            apply_entry(membership, entry, *body);
        } else {
            membership.rejected.push_back({body.error().message, device_id_named_in(entry), index});
        }
    }
    // This has to wait until the walk is done, because the expected entry may lie anywhere up to
    // the new head. An expected seq of 3 needs at least four accepted entries and an equal hash at
    // index 3, so a log whose accepted part ends sooner is refused too.
    if (expected && !membership.holds(*expected)) return refuse({Rollback, expected->seq});
    // Success does not mean that every entry was accepted: callers learn of the others from
    // `rejected`.
    return membership;
}

std::string entry_hash(const SignedEntry& entry) {
    return sha256_hex(entry.body);
}

std::string account_id_of(const SignedEntry& genesis) {
    return entry_hash(genesis).substr(0, account_id_length);
}

SignedEntry sign_entry_body(const DeviceKeys& keys, const EntryBody& body) {
    // The text is produced once and used both for the signature and as the stored body, so a
    // verifier sees exactly the bytes that were signed.
    const std::string text = json::to_text(body);
    return {text, sign_with_context(keys, SignContext::Entry, text)};
}

SignedEntry make_genesis_entry(const DeviceKeys& keys) {
    // The defaults of EntryBody supply v 1, seq 0 and no `prev`, as is_valid_genesis demands. It
    // also demands a machine, so keys of another kind give an entry that it refuses.
    return sign_now(keys, {.kind = EntryKind::Genesis, .device = public_device_of_keys(keys)});
}

// Nothing is checked here. Whether this device may sign and whether the new id fits its keys is
// decided by check_entry when the log is next verified.
SignedEntry make_add_entry(const DeviceKeys& keys, const std::string& account, const Head& head,
                           const PublicDevice& device) {
    return sign_now(keys, {.seq = head.seq + 1,
                           .prev = head.hash,
                           .account = account,
                           .kind = EntryKind::Add,
                           .device = device});
}

SignedEntry make_revoke_entry(const DeviceKeys& keys, const std::string& account, const Head& head,
                              const std::string& target) {
    return sign_now(keys, {.seq = head.seq + 1,
                           .prev = head.hash,
                           .account = account,
                           .kind = EntryKind::Revoke,
                           .target = target});
}

}  // namespace pelko::crypto
