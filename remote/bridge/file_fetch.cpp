/*
 * Answers a phone that opens a file or wants its thumbnail, on tasks that run beside the session
 * and reply through its background replies. A fetch is admitted to `FileFetches`, looked up in the
 * media index and held against the limit for its kind, then sent inline as base64 or uploaded as a
 * blob that the reply hands over. The entry made at admission is shared between the registry and
 * the job: the registry writes its control, and the job polls it between steps. An admitted fetch
 * must be released once, because only that lowers the count in flight. Thumbnails bypass admission
 * and have a waiting count and a semaphore of their own.
 */
#include "remote/bridge/file_fetch.h"

#include <variant>

#include "base/encoding.h"
#include "base/files.h"
#include "core/chats/chat_media.h"
#include "core/media/measures.h"
#include "core/media/thumbnails.h"
#include "core/replies/remote_cards.h"
#include "remote/bridge/faults.h"
#include "remote/bridge/session.h"
#include "remote/relay/blobs.h"

namespace pelko::bridge {
namespace {

namespace result = wire::result;

// Counts plain bytes. Base64 turns 65,536 of them into 87,384 characters in the reply.
constexpr std::uint64_t largest_inline_bytes = 64 * 1024;
constexpr Duration small_wait = 5s, large_wait = 45s, thumb_wait = 5s;
/// How often a fetch that waits for room looks whether it is still wanted.
constexpr Duration stop_check_interval = 250ms;

// Reaches the phone only for a replaced fetch: `finish` sends nothing for a cancelled one and the
// other text for a superseded one.
constexpr const char* cancelled_text = "File request was cancelled.";
constexpr const char* superseded_text = "Superseded by a newer request.";

// The limit is inclusive: a file of exactly `bytes` passes. `text` is a bare pointer, so it has to
// be a literal or something else that outlives the fetch.
struct SizeLimit {
    std::uint64_t bytes;
    const char* text;
};

// Limits on opening, not on the way of sending: a text file of 100 KB is within its 256 KB and
// still goes as a blob, being over the inline bound.
SizeLimit size_limit(FileKind kind) {
    switch (kind) {
        case FileKind::Html:
            return {2 * 1024 * 1024, "HTML file exceeds the 2 MB preview limit."};
        case FileKind::Text:
            return {256 * 1024, "Text file exceeds the 256 KB preview limit."};
        case FileKind::Image:
        case FileKind::Video:
        case FileKind::Pdf:
            return {crypto::max_blob_plain_bytes, "Too large to open on your phone (over 95 MB)."};
    }
    // There is no default case, and getting here is undefined behaviour, so a new `FileKind` needs
    // a case above.
    std::unreachable();
}

using Outcome = std::variant<std::string, result::FileFetch>;

struct LookedUp {
    media::OpenedMedia file;
    /// The phone knew another version, and the cards that show the file are now brought up to date.
    bool changed = false;
};

// Compares the phone's version with that of the opened file. Only when they differ is the file
// measured and the new size, version and dimensions passed on to the cards.
LookedUp look_up_file(Core& core, const std::optional<std::string>& version,
                      media::OpenedMedia opened) {
    // Without a version, or with an empty one, there is nothing to compare: `changed` stays false
    // and the probe is skipped.
    if (!version || version->empty() || *version == opened.version) return {std::move(opened)};
    const media::MediaMetadata measured = media::probe_media_metadata(opened);
    replies::core_remote_card_update(
        core, {.file_id = opened.id,
               .path_tag = opened.key,
               .version = opened.version,
               .size = opened.size,
               .media = replies::FileUpdate::Media{measured.width, measured.height,
                                                   measured.duration_sec, measured.pages}});
    // Moved only now, because the probe and the update above still read from `opened`.
    return {std::move(opened), true};
}

/// Blocks.
Result<LookedUp> look_up(Core& core, const std::string& file_id,
                         const std::optional<std::string>& version) {
    return look_up_file(core, version, TRY(chats::media_index_lookup(core, file_id)));
}

/// Room among the tasks of one kind, once they are admitted. Null when the task is no longer
/// wanted or the wait was too long.
Semaphore::Permit wait_for_room(Semaphore& slots, Duration patience, const auto& stopped) {
    // Fixed once before the loop, so the short waits below use up the patience instead of starting
    // it anew.
    const Instant deadline = steady_now() + patience;
    Semaphore::Permit permit;
    while (!permit && !stopped() && steady_now() < deadline) {
        // The last wait is cut to what remains: with 100 ms to the deadline it lasts 100 ms, not
        // 250.
        const Duration left = std::min<Duration>(stop_check_interval, deadline - steady_now());
        // A timeout becomes a null permit, which sends the loop round to ask `stopped` again.
        permit = with_timeout(left, [&] { return slots.acquire(); }).value_or(nullptr);
    }
    // The permit may have come just as the task was stopped, so callers ask `stopped` once more
    // before they use it.
    return permit;
}

// One fetch from lookup to reply. `fetch` and its helpers only produce an outcome; `finish` alone
// sends, so the decision whether and what to tell the phone is made in one place.
class FetchJob {
public:
    FetchJob(RelaySession& session, std::string from, std::string request_id, std::string file_id,
             std::optional<std::string> version, std::shared_ptr<FileFetches::Entry> entry)
        : core_(session.bridge.core),
          fetches_(session.bridge.fetches),
          tasks_(session.bridge.tasks),
          member_(session.member),
          replies_(session.replies),
          from_(std::move(from)),
          request_id_(std::move(request_id)),
          file_id_(std::move(file_id)),
          version_(std::move(version)),
          entry_(std::move(entry)) {}

    // An exception from `fetch` arrives here as an error text, so the reply and the release still
    // follow. Release comes last: until the reply is settled, a cancel can still find the entry.
    void run() {
        Outcome outcome = answering_faults("a file fetch", [this] { return fetch(); });
        finish(std::move(outcome));
        fetches_.release(from_, request_id_, entry_);
    }

private:
    // Nothing sets the control back to `Running`, so a fetch that was cancelled, superseded or
    // replaced stays stopped.
    bool stopped() const {
        return replies_.is_closed() || entry_->control != FetchControl::Running;
    }

    Outcome fetch() {
        if (stopped()) return cancelled_text;
        auto found = run_blocking([&] { return look_up(core_, file_id_, version_); });
        if (!found) return found.error().message;
        media::OpenedMedia& opened = found->file;
        const SizeLimit limit = size_limit(opened.kind);
        // Refuses early, by the size found at lookup. The file may still grow, so both ways of
        // sending are given the limit again.
        if (opened.size > limit.bytes) return limit.text;

        result::FileFetch fetched{.file_id = file_id_,
                                  .name = opened.name,
                                  .mime = opened.mime,
                                  .version = opened.version,
                                  .changed = found->changed};
        // A file of exactly 65,536 bytes tries inline and one of 65,537 goes straight to a blob.
        // `send_inline` gets its own copy of `fetched`, so the original is intact if the blob has
        // to take over.
        if (opened.size <= largest_inline_bytes) {
            if (auto sent = send_inline(opened.file, fetched, limit)) return *std::move(sent);
        }
        return send_blob(std::move(opened.file), std::move(fetched), limit);
    }

    /// Room among the fetches of one size, or the sentence why there is none.
    std::variant<Semaphore::Permit, std::string> take_room(Semaphore& slots,
                                                           std::atomic<int>& waiting, int most,
                                                           Duration patience) {
        // Joins the waiters only while there are fewer than `most`. A failed exchange reloads
        // `count`, so the limit is checked against the fresh value and concurrent callers cannot
        // pass it together. With 8 already waiting for a large slot, the ninth is refused at once.
        for (int count = waiting; true;) {
            if (count >= most) return busy_sending_refusal;
            if (waiting.compare_exchange_weak(count, count + 1)) break;
        }
        Semaphore::Permit permit = wait_for_room(slots, patience, [this] { return stopped(); });
        // Counts only those still waiting, so it drops whether or not a slot was won.
        --waiting;
        if (permit && !stopped()) return permit;
        return stopped() ? cancelled_text : busy_sending_refusal;
    }

    /// None when the file has grown past what goes inline, and is to go as a blob instead.
    std::optional<Outcome> send_inline(const Descriptor& file, result::FileFetch fetched,
                                       const SizeLimit& limit) {
        // `room` holds the permit until this function returns, so the slot covers the read and the
        // encoding.
        auto room = take_room(fetches_.small, fetches_.small_waiting,
                              FileFetches::most_small_waiting, small_wait);
        if (auto* refusal = std::get_if<std::string>(&room)) return *refusal;
        // With the present limits this is the inline bound of 65,536, which is below each of them.
        const size_t most = std::min(limit.bytes, largest_inline_bytes);
        auto bytes = run_blocking([&]() -> Result<std::string> {
            // Looks at the open file again, as it may have changed since the lookup. A size
            // between `most` and the limit is no error here; the read below detects it.
            const auto status = files::status(file);
            if (!status) return fail("File is no longer on this computer.");
            if (status->kind != files::Kind::File) return fail("File is not a regular file.");
            if (status->size > limit.bytes) return fail(limit.text);
            // Asks for one byte more than may go inline, which tells a file that just fits from
            // one that has grown.
            auto read = files::read_at(file, 0, most + 1);
            if (!read) return fail("File is no longer on this computer.");
            if (read->empty()) return fail("File is empty.");
            return read;
        });
        if (!bytes) return bytes.error().message;
        // A file of 60,000 bytes at lookup that has since grown to 70,000 yields 65,537 here, and
        // the caller turns to the blob.
        if (bytes->size() > most) return std::nullopt;
        // Done only with the bytes in hand, so a fetch that failed to read leaves the older ones
        // running.
        fetches_.supersede_older(from_, file_id_, entry_->sequence);
        fetched.plain_size = bytes->size();
        fetched.inline_data = to_base64(*bytes);
        return fetched;
    }

    // Encrypts, reserves, uploads and hands over, in that order. From the reservation on there is
    // something on the relay to delete, so each later way out without a handoff must see to that.
    Outcome send_blob(Descriptor file, result::FileFetch fetched, const SizeLimit& limit) {
        auto room = take_room(fetches_.large, fetches_.large_waiting,
                              FileFetches::most_large_waiting, large_wait);
        if (auto* refusal = std::get_if<std::string>(&room)) return *refusal;
        // Earlier than in the inline case: older fetches of the file give way before the slow work
        // starts, and need not finish their uploads beside this one.
        fetches_.supersede_older(from_, file_id_, entry_->sequence);

        auto blob = crypto::prepare_blob(std::move(file), limit.bytes, limit.text);
        if (!blob) return blob.error().message;
        // The last look before the relay is involved; stopping here leaves nothing to delete.
        if (stopped()) return cancelled_text;

        const auto reserved = relay::reserve_blob(member_, from_, *blob);
        if (!reserved) {
            return relay::blob_error_text(reserved.error(), limit.text, relay::BlobStep::Reserve);
        }
        const auto uploaded = upload_while_wanted(reserved->blob_id, *blob);
        // The outer optional is empty when the upload was given up, and the inner result holds the
        // relay's error. `stopped` is asked again because a cancel may arrive just after the
        // upload is through.
        if (!uploaded || !*uploaded || stopped()) {
            relay::spawn_blob_delete(tasks_, member_, reserved->blob_id);
            // Must precede the next line, which reads the error and needs `uploaded` to hold one.
            if (!uploaded || stopped()) return cancelled_text;
            return relay::blob_error_text(uploaded->error(), limit.text, relay::BlobStep::Upload);
        }
        // Taken from the prepared blob, since the file may have changed size after the lookup.
        fetched.plain_size = blob->plain_size;
        fetched.inline_data.reset();
        fetched.blob = relay::blob_handoff(*reserved, *blob);
        return fetched;
    }

    /// The upload, given up as soon as the fetch is no longer wanted: a phone that cancels a large
    /// file does not wait for it to reach the relay first. None when it was given up.
    std::optional<relay::RelayResult<void>> upload_while_wanted(const std::string& blob_id,
                                                                const crypto::PreparedBlob& blob) {
        // Written by the task through a reference. It is declared before the group, so it is
        // destroyed after it.
        std::optional<relay::RelayResult<void>> uploaded;
        TaskGroup uploading;
        const Task upload = uploading.spawn(
            "blob upload", [&] { uploaded = relay::upload_blob(member_, blob_id, blob); });
        while (upload.is_running() && !stopped()) {
            // Waits for the end of the upload, but at most 250 ms at a time, so a cancel is
            // noticed about that soon.
            with_timeout(stop_check_interval, [&] { upload.join(); });
        }
        // Ends the task before `uploaded` is read and before the references it holds go out of
        // scope.
        uploading.stop();
        if (stopped()) return std::nullopt;
        return uploaded;
    }

    /// Sends at most one reply. A blob that the phone is not told of is deleted.
    void finish(Outcome outcome) {
        // Null when the outcome is an error text. It points into `outcome`, which must therefore
        // stay unmoved to the end.
        const auto* sent = std::get_if<result::FileFetch>(&outcome);
        const auto drop_blob = [&] {
            if (sent && sent->blob) relay::spawn_blob_delete(tasks_, member_, sent->blob->blob_id);
        };
        // Read once, so that the branches below judge the same value even if another thread
        // changes it meanwhile.
        const FetchControl control = entry_->control;
        if (replies_.is_closed() || control == FetchControl::Cancelled) return drop_blob();
        // Applies even if the fetch had succeeded: its result is withheld and its blob deleted.
        if (control == FetchControl::Superseded) {
            drop_blob();
            replies_.send({from_, wire::failed_reply(request_id_, superseded_text)});
            return;
        }
        const auto reply = sent ? wire::successful_reply(request_id_, *sent)
                                : wire::failed_reply(request_id_, std::get<std::string>(outcome));
        // If the reply is not taken, the phone never learns of the blob.
        if (!replies_.send({from_, reply})) drop_blob();
    }

    Core& core_;
    FileFetches& fetches_;
    TaskGroup& tasks_;
    // Copies, so the job does not go back to the session after construction. The three references
    // above must outlive it.
    const relay::Member member_;
    const BackgroundReplies replies_;
    const std::string from_, request_id_, file_id_;
    const std::optional<std::string> version_;
    // Shared with the registry, so the control stays readable after another request has taken the
    // place in the map.
    const std::shared_ptr<FileFetches::Entry> entry_;
};

// Goes through the same lookup as a fetch, so a thumbnail request with an old version also updates
// the cards. It blocks; the caller moves it off the task's thread with `run_blocking`.
Result<result::FileThumb> make_file_thumb(Core& core, const std::string& file_id,
                                          const std::optional<std::string>& version) {
    const LookedUp found = TRY(look_up(core, file_id, version));
    const media::Thumbnail thumbnail = TRY(media::make_thumbnail(found.file));
    result::FileThumb made{.file_id = found.file.id,
                           .version = found.file.version,
                           .mime = thumbnail.mime,
                           .data = to_base64(thumbnail.bytes),
                           .changed = found.changed};
    // Width and height stay unset when the thumbnail comes without dimensions.
    if (thumbnail.dimensions) {
        made.width = thumbnail.dimensions->width;
        made.height = thumbnail.dimensions->height;
    }
    return made;
}

}  // namespace

std::shared_ptr<FileFetches::Entry> FileFetches::admit(const std::string& device,
                                                       const std::string& request_id,
                                                       const std::string& file_id) {
    std::lock_guard lock(mutex_);
    // A replaced fetch has left the map but still counts until its own release, so the count can
    // exceed the number of entries in the map.
    if (in_flight_ >= most_in_flight) return nullptr;
    ++in_flight_;
    auto entry = std::make_shared<Entry>();
    entry->file_id = file_id;
    // Raised under the lock, so a later admission has the higher number; `supersede_older` relies
    // on that.
    entry->sequence = ++last_sequence_;
    auto& place = active_[{device, request_id}];
    if (place) place->control = FetchControl::Replaced;
    place = entry;
    return entry;
}

// Gives back the count in any case, but erases only its own entry. If B took A's place under the
// same id, A's release finds B and leaves it, and B's release erases it.
void FileFetches::release(const std::string& device, const std::string& request_id,
                          const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    --in_flight_;
    const auto found = active_.find({device, request_id});
    if (found != active_.end() && found->second == entry) active_.erase(found);
}

void FileFetches::cancel(const std::string& device, const std::string& request_id) {
    std::lock_guard lock(mutex_);
    const auto found = active_.find({device, request_id});
    // The entry stays in the map; the job sees the control and removes itself through `release`.
    if (found != active_.end()) found->second->control = FetchControl::Cancelled;
}

void FileFetches::supersede_older(const std::string& device, const std::string& file_id,
                                  std::uint64_t sequence) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : active_) {
        // Goes by admission, not by who got room first: of fetches 5 and 7 of one file, 7 stops 5,
        // while 5 passes over 7.
        if (key.first != device || entry->file_id != file_id || entry->sequence >= sequence) {
            continue;
        }
        // Only a running fetch is changed. One already cancelled keeps that state, and so is not
        // answered after all.
        auto expected = FetchControl::Running;
        entry->control.compare_exchange_strong(expected, FetchControl::Superseded);
    }
}

void start_file_thumb(RelaySession& session, const std::string& from, const std::string& request_id,
                      std::string file_id, std::optional<std::string> version) {
    FileFetches& fetches = session.bridge.fetches;
    // Counted before the task is spawned, so a burst of requests is refused here and does not pile
    // up as tasks.
    for (int count = fetches.thumbs_waiting; true;) {
        if (count >= FileFetches::most_thumbs_waiting) {
            session.replies.send({from, wire::failed_reply(request_id, busy_sending_refusal)});
            return;
        }
        if (fetches.thumbs_waiting.compare_exchange_weak(count, count + 1)) break;
    }
    // The ids and the reply channel are copied into the task, which runs on after this function
    // returns; core and the registry are held by reference.
    session.bridge.tasks.spawn(
        "file thumbnail", [&core = session.bridge.core, &fetches, replies = session.replies, from,
                           request_id, file_id = std::move(file_id), version = std::move(version)] {
            const auto stopped = [&] { return replies.is_closed(); };
            // Kept to the end of the task, so no more thumbnails are made at once than there are
            // slots.
            const Semaphore::Permit permit = wait_for_room(fetches.thumbs, thumb_wait, stopped);
            --fetches.thumbs_waiting;
            if (stopped()) return;
            if (!permit) {
                replies.send({from, wire::failed_reply(request_id, busy_sending_refusal)});
                return;
            }
            // An exception becomes an error result, so the phone still gets an answer.
            auto made = answering_faults("a thumbnail", [&] {
                return run_blocking([&] { return make_file_thumb(core, file_id, version); });
            });
            if (stopped()) return;
            replies.send({from, made ? wire::successful_reply(request_id, *std::move(made))
                                     : wire::failed_reply(request_id, made.error().message)});
        });
}

void start_file_fetch(RelaySession& session, const std::string& from, const std::string& request_id,
                      std::string file_id, std::optional<std::string> version) {
    // Admission reads `file_id` before it is moved into the job below.
    auto entry = session.bridge.fetches.admit(from, request_id, file_id);
    if (!entry) {
        session.replies.send({from, wire::failed_reply(request_id, busy_sending_refusal)});
        return;
    }
    auto job = std::make_shared<FetchJob>(session, from, request_id, std::move(file_id),
                                          std::move(version), std::move(entry));
    // The task's share in the job keeps it alive until `run` returns.
    session.bridge.tasks.spawn("file fetch", [job] { job->run(); });
}

}  // namespace pelko::bridge
