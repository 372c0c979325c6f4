#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.h"
#include "base/result.h"
#include "core/state/core.h"
#include "core/state/persisted.h"
#include "core/state/state_journal.h"

namespace pelko::inline state {

/// Writes `state.json` and `settings.json`: once for a burst of changes, at once for what the user
/// just did, and only a file whose text differs from what it holds.
///
/// A change only sets a deadline. The writer copies what is to be saved under the core lock, and
/// makes the texts without it. The cards that events bring are appended to the state file's journal
/// at once instead, which costs what they cost, and the state file follows within the interval.
class PersistQueue {
public:
    explicit PersistQueue(const CoreConfig& config);

    /// Under the core lock.
    void note_change(const CoreState& state);
    /// Under the core lock: has the change that is noted next written without delay.
    void note_urgent_change();
    /// Under the core lock: has the change that is noted next, which brought kept cards, written to
    /// the journal without delay.
    void note_brought_cards();
    /// Under the core lock, once the state is loaded: takes what the first save would copy, so that
    /// a save while agents wait for the lock copies only what changed since.
    void take_first_copies(const CoreState& state);
    /// The state file's text, as it was read at the start, has this digest.
    void know_state_digest(std::string digest);
    /// Under the core lock: the state as it is now is the last that will be written.
    void seal(const CoreState& state);
    /// Under the core lock: the last change that is to be written at once, while no write has been
    /// tried since it, to the file or the journal.
    std::optional<std::uint64_t> untried_urgent_change();

    /// The task that writes when the deadline has come.
    void run(Core& core);
    void write_urgent(Core& core);
    /// Writes what is to be written at once up to `change`, unless a write has been tried since,
    /// whether it succeeded or not. Hooks that wait at the same moment share one write.
    void write_unless_tried(Core& core, std::uint64_t change);
    void write_all(Core& core);
    /// Writes both files whole, whatever they held: their folder was made again.
    void rewrite_all(Core& core);
    /// Whether every change noted so far is on disk. After the last write of a shut-down, false
    /// means that what was done since the last good save is lost.
    bool is_saved();

private:
    struct Contents {
        Persisted saved;
        ArchivedChats archived;
        Settings settings;
    };

    class File {
    public:
        explicit File(Path path) : path_(std::move(path)) {}
        /// True when the file holds the text afterwards, false when it is protected and was left
        /// alone.
        Result<bool> update(std::string text);
        /// The next update writes, whatever the file held.
        void forget() { written_.reset(); }

    private:
        Path path_;
        std::optional<std::string> written_;
    };

    /// What `Contents` is made of, as taken under the core lock.
    struct Taken {
        PersistedCopies::Taken saved;
        ArchivedChats archived;
        Settings settings;
    };
    /// Under the core lock: the next save's contents, sharing what has not changed since the last.
    Taken take_contents(const CoreState& state);
    static std::shared_ptr<const Contents> whole_contents(Taken taken);
    void write_through(Core& core, std::uint64_t change);
    /// Appends the cards brought since the last append to the journal; false when that failed.
    bool journal_through(Core& core, std::uint64_t change);
    /// True when both files hold their texts, false when a protected one was left alone.
    /// `covered` is the last change that they hold.
    Result<bool> write(const Contents& contents, std::uint64_t covered);
    /// Keeps one card in the deck for as long as saves fail, with the reason of the last failure,
    /// and logs when that begins, changes and ends. At a shut-down only the log is told.
    void tell_of(Core& core, const Result<bool>& written, bool sealed);
    std::string state_text(const Contents& contents);
    void schedule(Instant due);

    const Duration debounce_;
    const Path folder_;

    std::mutex mutex_;  // Taken after the core lock.
    // Changes are counted, so that a caller can tell whether a write has covered its own.
    std::uint64_t noted_ = 0;
    std::uint64_t urgent_ = 0;
    std::uint64_t brought_ = 0;
    std::uint64_t attempted_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t journaled_ = 0;
    bool failed_ = false;  ///< The last write tried failed, as a protected file's does not.
    /// The held answer last seen, with the record's entry that holds its note.
    std::optional<std::pair<Answer, std::optional<std::uint64_t>>> last_answer_;
    std::optional<Instant> deadline_;
    std::shared_ptr<const Contents> sealed_;
    /// The count of changes to the record of what the user wrote at the last change noted.
    std::uint64_t words_changes_ = 0;
    Signal rescheduled_;

    Semaphore journal_gate_;  // Taken before the core lock: one append at a time.
    Semaphore write_gate_;    // Taken before the core lock; guards the rest.
    StateJournal journal_;
    File state_file_;
    File settings_file_;
    std::optional<std::uint32_t> archive_revision_;
    std::string archive_text_;
    std::optional<std::string> failure_told_;
    std::string failure_card_id_;
    PersistedCopies copies_;  // Under the core lock.
};

}  // namespace pelko::inline state
