/*
 * Passes an encrypted file to the phone by way of the relay. reserve_blob announces its size and
 * digest and gets an id, upload_blob streams the bytes to that id, and blob_handoff joins the
 * reservation with the key for the phone. All three must get the same PreparedBlob, because each
 * repeats its size or digest. When a step fails, blob_error_text words the error and
 * spawn_blob_delete can clear the reservation.
 */
#include "remote/relay/blobs.h"

#include "base/files.h"
#include "base/json/form.h"
#include "base/log.h"
#include "base/utility.h"

namespace pelko::relay {
namespace {

constexpr auto upload_timeout = 600s;

/// The reply to an upload and to a deletion.
struct Outcome {
    bool ok = false;
};

json::Form json_form(json::Tag<Outcome>) {
    return json::record("Outcome", json::required("ok", &Outcome::ok));
}

}  // namespace

json::Form json_form(json::Tag<BlobReservation>) {
    return json::record("BlobReservation", json::required("blobId", &BlobReservation::blob_id),
                        json::required("expiresAt", &BlobReservation::expires_at));
}

RelayResult<BlobReservation> reserve_blob(const Member& member, const std::string& to,
                                          const crypto::PreparedBlob& blob) {
    const std::string path = TRY(account_path(member.account, {"blobs"}));
    // Size and digest are those of the encrypted bytes, and the key is not part of the request.
    const json::Object body{{"to", to}, {"size", blob.cipher_size}, {"sha256", blob.cipher_sha256}};
    return read_reply<BlobReservation>(
        send_signed_request(member, {.method = "POST", .path = path, .body = json::to_text(body)}));
}

RelayResult<void> upload_blob(const Member& member, std::string_view blob_id,
                              const crypto::PreparedBlob& blob) {
    const std::string path = TRY(account_path(member.account, {"blobs", blob_id}));
    // The file is opened before a nonce is fetched, so a failure here sends nothing, and it is
    // told apart from trouble with the relay by its kind.
    auto file = run_blocking([&] { return files::open_to_read(*blob.file); });
    if (!file) {
        return std::unexpected(
            RelayError{.kind = RelayError::Kind::Io, .message = file.error().message});
    }
    RelayRequest request{.method = "PUT",
                         .path = path,
                         .body = http::FileBody{*std::move(file), blob.cipher_size},
                         .file_digest = blob.cipher_sha256,
                         .timeout = upload_timeout};
    // A reply can be successful and still say that nothing was stored, which becomes an error
    // here. With status 200 and no reason, blob_error_text gives its last sentence for it.
    if (TRY(read_reply<Outcome>(send_signed_request(member, std::move(request)))).ok) return {};
    return std::unexpected(RelayError{
        .kind = RelayError::Kind::Refused, .status = 200, .message = "the blob was not stored"});
}

wire::BlobHandoff blob_handoff(const BlobReservation& reservation,
                               const crypto::PreparedBlob& blob) {
    return {.blob_id = reservation.blob_id,
            .key = {crypto::encode(blob.key)},
            .nonce_prefix = crypto::encode(blob.nonce_prefix),
            .chunk_size = crypto::blob_chunk_bytes,
            .cipher_size = blob.cipher_size,
            .cipher_sha256 = blob.cipher_sha256,
            .expires_at = reservation.expires_at};
}

// Unlike in upload_blob, an "ok" of false is a plain result here and not an error.
RelayResult<bool> delete_blob(const Member& member, std::string_view blob_id) {
    const std::string path = TRY(account_path(member.account, {"blobs", blob_id}));
    return TRY(read_reply<Outcome>(send_signed_request(member, {.method = "DELETE", .path = path})))
        .ok;
}

void spawn_blob_delete(TaskGroup& tasks, Member member, std::string blob_id) {
    // The task owns the member and the id, so it does not depend on the caller's variables while
    // it waits for the relay.
    tasks.spawn("blob deletion", [member = std::move(member), blob_id = std::move(blob_id)] {
        std::ignore = delete_blob(member, blob_id);
    });
}

std::string blob_error_text(const RelayError& error, std::string_view limit_text, BlobStep step) {
    log_line("pelko-remote: blob relay transfer failed: {}", error.text());
    const std::string reason = error.reason.value_or("");
    // Reasons are looked at before the status, since a refusal with status 429 and one of these
    // reasons would otherwise be told as a busy relay.
    if (is_one_of(reason, {"rate_limited", "blob_quota_exceeded", "too_many_active_blobs"})) {
        return "Too many files were opened recently. Try again later.";
    }
    if (reason == "blob_too_large") return std::string(limit_text);
    if (error.status == 429) return "The relay is busy. Try again in a minute.";
    // Only the upload's own time marks the error: its challenge that ran out of time does not.
    if (error.timed_out && step == BlobStep::Upload) {
        return "Your computer took too long to send the file. Try again.";
    }
    // A server's failure is a refusal by kind but counts as an unreachable relay: a 503 without a
    // known reason gets this sentence.
    if (error.kind == RelayError::Kind::Network || error.status >= 500) {
        return "Couldn’t reach the relay. Try again.";
    }
    return "File could not be sent.";
}

}  // namespace pelko::relay
