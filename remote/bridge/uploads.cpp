/*
 * Takes files from other devices piece by piece into a chat's inbox folder. `start` checks the
 * declared size and creates a partial file, `add_piece` appends to it in strict order, and
 * `finish` renames it to its final name. Progress is kept in `uploads_` under `mutex_`, each entry
 * bound to the device that started it. A piece that breaks the order or a limit ends its whole
 * upload.
 */
#include "remote/bridge/uploads.h"

#include "base/clock.h"
#include "base/data_file.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"
#include "core/media/inbox/inbox.h"
#include "remote/crypto/primitives.h"

namespace pelko::bridge {
namespace {

constexpr size_t upload_id_bytes = 12, file_name_bytes = 16;

Result<void> check_start(const wire::request::UploadStart& asked) {
    if (asked.size == 0) return fail("File is empty.");
    if (asked.size > UploadStore::largest_file_bytes) {
        return fail("File is larger than the 10 MB limit.");
    }
    if (asked.chunks == 0 || asked.chunks > UploadStore::most_pieces) {
        return fail("Invalid upload piece count.");
    }
    // Widened to 64 bits so that the products below do not wrap at 32.
    const std::uint64_t pieces = asked.chunks;
    // The count must be the smallest that holds the size. For a size of two full pieces and one
    // byte, 3 passes, 2 falls short, and 4 would leave the last piece empty. The count is at least
    // 1 here, so `pieces - 1` cannot wrap.
    if (pieces * UploadStore::piece_bytes < asked.size ||
        (pieces - 1) * UploadStore::piece_bytes >= asked.size) {
        return fail("Upload piece count does not match file size.");
    }
    return {};
}

/// Through the data folder that the core checked, where the inbox is in it: once that folder is
/// gone from its path, no piece goes to what stands there.
Result<void> append(const Path& partial, std::string_view bytes) {
    // `start` created this file, so if it is missing the earlier pieces are lost and the upload
    // cannot go on.
    if (!files::exists(partial)) return fail("Could not write upload piece: its file is gone.");
    if (auto written = append_data_file(partial, bytes); !written) {
        return fail("Could not write upload piece: {}", written.error());
    }
    return {};
}

}  // namespace

// The caller must hold `mutex_`. An upload idle for exactly `idle_lifetime` is already dropped,
// and its entry goes even if its file cannot be removed.
void UploadStore::expire(Instant now) {
    std::erase_if(uploads_, [&](const auto& entry) {
        const Upload& upload = entry.second;
        if (now - upload.last_activity < idle_lifetime) return false;
        (void)files::remove(upload.partial);
        return true;
    });
}

// Takes the entry out of the map, so a caller that does not put it back has ended the upload. The
// owner is checked first, so another device that names the id leaves the upload as it was. The
// caller must hold `mutex_`.
Result<UploadStore::Upload> UploadStore::take(std::string_view device,
                                              const std::string& upload_id) {
    const auto found = uploads_.find(upload_id);
    if (found == uploads_.end()) return fail("Upload not found or expired.");
    if (found->second.owner != device) return fail("That upload belongs to another device.");
    Upload upload = std::move(found->second);
    uploads_.erase(found);
    return upload;
}

Result<wire::result::UploadStart> UploadStore::start(std::string_view device,
                                                     const wire::request::UploadStart& asked) {
    TRY(check_start(asked));
    std::lock_guard lock(mutex_);
    const Instant now = steady_now();
    // Comes before the count, so that idle uploads do not use up places.
    expire(now);
    if (uploads_.size() >= most_uploads) {
        return fail("Too many uploads in progress. Try again in a moment.");
    }

    const Path folder = TRY(inbox::create_chat_folder(inbox_, asked.session_id));
    std::string id = "up-" + crypto::random_hex(upload_id_bytes);
    const std::string kind = inbox::upload_file_kind(asked.mime, asked.ext);
    // Both names are settled now and lie in one folder, so `finish` needs only the id and its
    // rename stays within that folder.
    Upload upload{.owner = std::string(device),
                  .partial = folder / fmt::format("{}{}", inbox::partial_file_prefix, id),
                  .final = folder / fmt::format("{}.{}", crypto::random_hex(file_name_bytes), kind),
                  .last_activity = now,
                  .expected_pieces = asked.chunks,
                  .declared_bytes = asked.size};
    // The entry is added only once the file exists, so a failure here leaves nothing in the map.
    TRY(inbox::create_upload_file(upload.partial));
    uploads_.emplace(id, std::move(upload));
    return wire::result::UploadStart{std::move(id)};
}

Result<wire::result::UploadChunk> UploadStore::add_piece(std::string_view device,
                                                         const wire::request::UploadChunk& piece) {
    std::lock_guard lock(mutex_);
    const Instant now = steady_now();
    expire(now);
    // From here until the `emplace` below the upload is out of the map, and a refusal in between
    // ends it for good.
    Upload upload = TRY(take(device, piece.upload_id));

    // Gathers the refusals and a failed write into one result, so the partial file is removed in
    // one place.
    const auto accepted = [&]() -> Result<void> {
        if (piece.index >= upload.expected_pieces)
            return fail("Received more pieces than expected.");
        // With 3 pieces expected and 2 received, index 2 is taken, a repeated 1 is out of order,
        // and 3 was already refused above.
        if (piece.index != upload.received_pieces)
            return fail("Upload piece arrived out of order.");
        const auto bytes = from_base64(piece.data);
        if (!bytes) return fail("Upload piece is not valid base64.");
        if (bytes->empty() || bytes->size() > piece_bytes) {
            return fail("Upload piece size is out of bounds.");
        }
        const std::uint64_t total = upload.received_bytes + bytes->size();
        // Unsigned addition wraps, so a sum below the old total means overflow.
        if (total < upload.received_bytes) return fail("File size overflow.");
        if (total > largest_file_bytes || total > upload.declared_bytes) {
            return fail("Upload exceeded declared size limit.");
        }
        TRY(append(upload.partial, *bytes));
        upload.received_bytes = total;
        return {};
    }();
    if (!accepted) {
        (void)files::remove(upload.partial);
        return std::unexpected(accepted.error());
    }

    upload.last_activity = now;
    // Also the index expected next: after piece 0 it is 1.
    const std::uint32_t received = ++upload.received_pieces;
    uploads_.emplace(piece.upload_id, std::move(upload));
    return wire::result::UploadChunk{received};
}

Result<wire::result::UploadFinish> UploadStore::finish(std::string_view device,
                                                       const wire::request::UploadFinish& asked) {
    std::lock_guard lock(mutex_);
    expire(steady_now());
    // The entry is gone whatever follows, so a `finish` that fails cannot be repeated.
    const Upload upload = TRY(take(device, asked.upload_id));
    if (upload.received_pieces != upload.expected_pieces) {
        (void)files::remove(upload.partial);
        return fail("Upload is missing one or more pieces.");
    }
    // The right number of pieces can still hold too few bytes, since a piece may be shorter than
    // `piece_bytes`.
    if (upload.received_bytes != upload.declared_bytes) {
        (void)files::remove(upload.partial);
        return fail("Uploaded bytes did not match declared size.");
    }
    // Done before the rename, so the file has owner-only access when it takes its final name.
    if (auto kept = files::set_permissions(upload.partial, 0600); !kept) {
        return fail("Could not set upload permissions: {}", kept.error());
    }
    if (auto moved = files::rename(upload.partial, upload.final); !moved) {
        (void)files::remove(upload.partial);
        return fail("Could not save uploaded file: {}", moved.error());
    }
    if (auto kept = files::set_permissions(upload.final, 0600); !kept) {
        return fail("Could not set upload permissions: {}", kept.error());
    }
    return wire::result::UploadFinish{text::lossy_utf8(upload.final.native())};
}

Result<wire::result::UploadAbort> UploadStore::abort(std::string_view device,
                                                     const wire::request::UploadAbort& asked) {
    std::lock_guard lock(mutex_);
    const auto found = uploads_.find(asked.upload_id);
    // An unknown id counts as success, so an abort may be repeated or come after the upload has
    // expired.
    if (found != uploads_.end()) {
        if (found->second.owner != device) return fail("That upload belongs to another device.");
        (void)files::remove(found->second.partial);
        uploads_.erase(found);
    }
    return wire::result::UploadAbort{};
}

void UploadStore::clear() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, upload] : uploads_) (void)files::remove(upload.partial);
    uploads_.clear();
}

void UploadStore::tidy() {
    std::lock_guard lock(mutex_);
    // Partial files of running uploads lie in the same inbox, so it is tidied only when there are
    // none. The lock keeps a new one from starting meanwhile.
    if (uploads_.empty()) inbox::tidy_inbox(inbox_);
}

}  // namespace pelko::bridge
