#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"
#include "base/time.h"
#include "core/store/ids.h"
#include "remote/wire/request.h"
#include "remote/wire/result.h"

namespace pelko::bridge {

/// Files that phones send a piece at a time into the chats' inbox folders. A piece is written as it
/// comes, and whatever goes wrong removes the partial file, so the phone then starts again. Every
/// call holds the store's lock for the whole of its disk work; errors are for the user.
class UploadStore {
public:
    static constexpr std::uint64_t largest_file_bytes = 10 * 1024 * 1024;
    static constexpr std::uint64_t piece_bytes = 128 * 1024;
    static constexpr std::uint32_t most_pieces = 80;
    static constexpr size_t most_uploads = 16;
    static constexpr Duration idle_lifetime = 120s;

    explicit UploadStore(Path inbox) : inbox_(std::move(inbox)) {}
    UploadStore(const UploadStore&) = delete;
    ~UploadStore() { clear(); }

    Result<wire::result::UploadStart> start(std::string_view device,
                                            const wire::request::UploadStart& asked);
    Result<wire::result::UploadChunk> add_piece(std::string_view device,
                                                const wire::request::UploadChunk& piece);
    Result<wire::result::UploadFinish> finish(std::string_view device,
                                              const wire::request::UploadFinish& asked);
    Result<wire::result::UploadAbort> abort(std::string_view device,
                                            const wire::request::UploadAbort& asked);

    /// Forgets every upload in progress and removes its partial file.
    void clear();

    /// Removes partial files left behind and files older than a week from the inbox, unless an
    /// upload is in progress. Waits for the disk.
    void tidy();

private:
    struct Upload {
        std::string owner;
        Path partial;
        Path final;
        Instant last_activity;
        std::uint32_t expected_pieces = 0;
        std::uint32_t received_pieces = 0;
        std::uint64_t declared_bytes = 0;
        std::uint64_t received_bytes = 0;
    };

    void expire(Instant now);
    /// The owner's upload, taken out of the table; others' stay where they are.
    Result<Upload> take(std::string_view device, const std::string& upload_id);

    const Path inbox_;
    std::mutex mutex_;
    ById<Upload> uploads_;
};

}  // namespace pelko::bridge
