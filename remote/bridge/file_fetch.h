#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.h"

/// Files that phones open, sent whole in the reply when small and as an encrypted blob otherwise.
namespace pelko::bridge {

struct RelaySession;

/// What the phone, or a newer request for the same file, has decided about a fetch. A fetch whose
/// place another request with the same id took is replaced: it stops, and tells the phone so.
enum class FetchControl : std::uint8_t { Running, Cancelled, Superseded, Replaced };

/// The fetches of this process and the room they have. Any thread may use it.
class FileFetches {
public:
    static constexpr int most_in_flight = 64;
    static constexpr int small_slots = 8, large_slots = 4;
    static constexpr int most_small_waiting = 32, most_large_waiting = 8;
    static constexpr int thumb_slots = 4, most_thumbs_waiting = 16;

    struct Entry {
        std::string file_id;
        std::uint64_t sequence = 0;
        std::atomic<FetchControl> control = FetchControl::Running;
    };

    /// Takes a place for a fetch and enters it under its sender and request, in place of any other
    /// there. Null when too many are under way already.
    std::shared_ptr<Entry> admit(const std::string& device, const std::string& request_id,
                                 const std::string& file_id);
    /// Forgets the fetch, unless a newer one has its place, and gives its room back.
    void release(const std::string& device, const std::string& request_id,
                 const std::shared_ptr<Entry>& entry);
    /// Whatever else was decided about it; a missing fetch is no error.
    void cancel(const std::string& device, const std::string& request_id);
    /// The device's earlier fetches of the file give way to this one.
    void supersede_older(const std::string& device, const std::string& file_id,
                         std::uint64_t sequence);

    Semaphore small{small_slots}, large{large_slots}, thumbs{thumb_slots};
    std::atomic<int> small_waiting = 0, large_waiting = 0, thumbs_waiting = 0;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Entry>> active_;
    std::uint64_t last_sequence_ = 0;
    int in_flight_ = 0;
};

inline constexpr const char* busy_sending_refusal =
    "Your computer is busy sending other files. Try again in a moment.";

/// Starts the fetch beside the session; it answers through the session's background replies.
/// A fetch over the limit is refused at once.
void start_file_fetch(RelaySession& session, const std::string& from, const std::string& request_id,
                      std::string file_id, std::optional<std::string> version);

/// Starts making the file's thumbnail beside the session, unless too many wait for that already.
void start_file_thumb(RelaySession& session, const std::string& from, const std::string& request_id,
                      std::string file_id, std::optional<std::string> version);

}  // namespace pelko::bridge
