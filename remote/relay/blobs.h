#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "remote/crypto/blob.h"
#include "remote/relay/api.h"
#include "remote/wire/blob_handoff.h"

/// The relay holds an encrypted file for a while, until the phone that asked for it has fetched it.
namespace pelko::relay {

struct BlobReservation {
    std::string blob_id;
    uint64_t expires_at = 0;
};
json::Form json_form(json::Tag<BlobReservation>);

/// Makes room for a blob that only the device `to` may fetch.
RelayResult<BlobReservation> reserve_blob(const Member& member, const std::string& to,
                                          const crypto::PreparedBlob& blob);
/// Streams the blob from its file. After a failure the caller deletes the reservation.
RelayResult<void> upload_blob(const Member& member, std::string_view blob_id,
                              const crypto::PreparedBlob& blob);
/// What the phone needs to fetch and open an uploaded blob.
wire::BlobHandoff blob_handoff(const BlobReservation& reservation,
                               const crypto::PreparedBlob& blob);

/// Whether the relay removed the blob.
RelayResult<bool> delete_blob(const Member& member, std::string_view blob_id);
/// Deletes it in the background. A failure is ignored: the blob expires anyway.
void spawn_blob_delete(TaskGroup& tasks, Member member, std::string blob_id);

enum class BlobStep { Reserve, Upload };

/// Logs a failed transfer and gives the sentence for the phone. `limit_text` is the one for a file
/// that is too large.
std::string blob_error_text(const RelayError& error, std::string_view limit_text, BlobStep step);

}  // namespace pelko::relay
