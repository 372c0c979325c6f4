#include "core/state/persist_queue.h"

#include <cstring>

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/log.h"
#include "core/state/persisted.h"
#include "core/state/upcalls.h"
#include "core/store/cards.h"

namespace pelko::inline state {
namespace {

/// The value of the state file's "archived" member, indented for its place.
std::string archive_section(const ArchivedChats& archived) {
    json::Writer writer(json::Style::Pretty, 1);
    json::write(writer, archived.entries());
    return writer.take();
}

/// The state file's text with a ready-made archive. A stand-in entry makes the record's own writer
/// place the member; no line break stands inside a JSON string, so its lines are easy to find.
std::string text_with_archive(Persisted saved, std::string_view section) {
    constexpr std::string_view opening = "\n  \"archived\": ";
    constexpr std::string_view closing = "\n  }";
    saved.archived = {{"", SessionSummary{}}};
    std::string text = json::to_pretty_text(saved);
    const size_t start = text.find(opening) + opening.size();
    const size_t end = text.find(closing, start) + closing.size();
    text.replace(start, end - start, section);
    return text;
}

/// The system's own words for what went wrong, without the paths that the card names itself.
std::string reason_of(const Error& error) {
    return error.code ? std::strerror(error.code) : error.message;
}

}  // namespace

PersistQueue::PersistQueue(const CoreConfig& config)
    : debounce_(config.persist_debounce),
      folder_(config.data_home),
      journal_(config.state_journal_file(), config.state_file()),
      state_file_(config.state_file()),
      settings_file_(config.settings_file()) {}

void PersistQueue::note_change(const CoreState& state) {
    const auto& held = state.store.held;
    std::lock_guard lock(mutex_);
    if (sealed_) return;
    ++noted_;
    // A held answer's note is in the record: the entry that holds it tells one note from another.
    auto answer = held ? std::optional(std::pair(held->answer, held->words)) : std::nullopt;
    if (answer != last_answer_) {
        last_answer_ = std::move(answer);
        urgent_ = noted_;
    }
    if (const auto words = state.up.state->words_changes(state); words != words_changes_) {
        words_changes_ = words;
        urgent_ = noted_;
    }
    schedule(steady_now() + (urgent_ == noted_ ? 0s : debounce_));
}

void PersistQueue::note_urgent_change() {
    std::lock_guard lock(mutex_);
    urgent_ = noted_ + 1;
}

void PersistQueue::note_brought_cards() {
    std::lock_guard lock(mutex_);
    brought_ = noted_ + 1;
}

void PersistQueue::take_first_copies(const CoreState& state) {
    std::ignore = take_contents(state);
}

void PersistQueue::know_state_digest(std::string digest) {
    journal_.know_base(std::move(digest));
}

void PersistQueue::seal(const CoreState& state) {
    auto contents = whole_contents(take_contents(state));
    std::lock_guard lock(mutex_);
    sealed_ = std::move(contents);
    ++noted_;
}

std::optional<std::uint64_t> PersistQueue::untried_urgent_change() {
    std::lock_guard lock(mutex_);
    std::optional<std::uint64_t> change;
    if (const auto urgent = std::min(urgent_, noted_); urgent > attempted_) change = urgent;
    if (const auto brought = std::min(brought_, noted_);
        brought > std::max(attempted_, journaled_)) {
        change = std::max(change.value_or(0), brought);
    }
    return change;
}

void PersistQueue::schedule(Instant due) {
    if (deadline_ && *deadline_ <= due) return;
    deadline_ = due;
    rescheduled_.raise();
}

void PersistQueue::run(Core& core) {
    while (true) {
        std::unique_lock lock(mutex_);
        const auto deadline = deadline_;
        lock.unlock();

        if (!deadline) {
            rescheduled_.wait();
        } else if (*deadline > steady_now()) {
            // The deadline itself, not the time left: the clock may move on before the wait begins.
            with_deadline(*deadline, [&] { rescheduled_.wait(); });
        } else {
            write_all(core);
        }
    }
}

void PersistQueue::write_urgent(Core& core) {
    std::unique_lock lock(mutex_);
    const auto change = std::min(std::max(urgent_, brought_), noted_);
    lock.unlock();
    write_unless_tried(core, change);
}

void PersistQueue::write_unless_tried(Core& core, std::uint64_t change) {
    std::unique_lock lock(mutex_);
    // After a failure it is the timer that tries again, not every hook event.
    const bool whole = std::min(urgent_, change) > attempted_;
    const bool brought = std::min(brought_, change) > std::max(attempted_, journaled_);
    lock.unlock();
    if (whole || (brought && !journal_through(core, change))) write_through(core, change);
}

bool PersistQueue::journal_through(Core& core, std::uint64_t change) {
    // Who waited here finds its cards on disk with those of the hook before.
    const auto permit = journal_gate_.acquire();
    return run_blocking([&] {
        std::unique_lock lock(mutex_);
        if (change <= std::max(written_, journaled_)) return true;
        lock.unlock();
        auto state = core.lock();
        lock.lock();
        const auto covered = noted_;
        lock.unlock();
        auto card_ids = std::exchange(state->store.brought_card_ids, {});
        auto brought = kept_cards_to_persist(state, card_ids);
        state.unlock();

        if (journal_.append(covered, std::move(brought))) {
            lock.lock();
            journaled_ = std::max(journaled_, covered);
            return true;
        }
        // The next append takes them along, or the whole file has them.
        core.lock()->store.brought_card_ids.merge(card_ids);
        return false;
    });
}

void PersistQueue::write_all(Core& core) {
    std::unique_lock lock(mutex_);
    const auto change = noted_;
    lock.unlock();
    write_through(core, change);
}

void PersistQueue::rewrite_all(Core& core) {
    {
        const auto permit = write_gate_.acquire();
        state_file_.forget();
        settings_file_.forget();
    }
    queue_state_persist(core, core.lock());
    write_all(core);
}

void PersistQueue::write_through(Core& core, std::uint64_t change) {
    const auto permit = write_gate_.acquire();
    run_blocking([&] {
        auto state = core.lock();
        std::unique_lock lock(mutex_);
        if (written_ == noted_) deadline_.reset();
        if (change <= written_) return;
        const auto covered = noted_;
        deadline_.reset();
        // Under the lock only the cards and messages that changed since the last save are copied;
        // the record is made of them and those it shares with that save once the lock is free.
        std::optional<Taken> taken;
        if (!sealed_) taken = take_contents(state);
        lock.unlock();
        state.unlock();
        const auto contents = taken ? whole_contents(*std::move(taken)) : sealed_;

        const auto written = write(*contents, covered);

        lock.lock();
        attempted_ = covered;
        failed_ = !written;
        if (written && *written) {
            written_ = covered;
        } else {
            schedule(steady_now() + debounce_);
        }
        const bool sealed = sealed_ != nullptr;
        lock.unlock();
        tell_of(core, written, sealed);
    });
}

bool PersistQueue::is_saved() {
    std::lock_guard lock(mutex_);
    // A protected file that was left alone has lost nothing that a write could have kept.
    return written_ == noted_ || (attempted_ == noted_ && !failed_);
}

void PersistQueue::tell_of(Core& core, const Result<bool>& written, bool sealed) {
    // A protected file said so at the start, and stays so until Pelko starts again.
    std::optional<std::string> failure;
    if (!written) failure = reason_of(written.error());
    if (failure == failure_told_) return;
    // Tried again every interval: the log has a line when the trouble begins or changes, and one
    // when it ends.
    if (failure) {
        log_line("pelko: {}", written.error());
    } else {
        log_line("pelko: saving to {} works again", folder_);
    }
    failure_told_ = failure;
    // What is saved last at a shut-down is no longer shown.
    if (sealed) return;

    auto state = core.lock();
    if (!failure_card_id_.empty()) store_discard_card(state->store, failure_card_id_);
    failure_card_id_.clear();
    if (failure) {
        failure_card_id_ = push_own_notice(
            state->store, "Pelko can't save right now",
            fmt::format("Pelko could not save to {} ({}). Your cards and answers are kept while "
                        "Pelko runs, but would be lost if it stopped. It keeps trying, and this "
                        "card goes once a save works.",
                        folder_.string(), *failure),
            wall_now());
    }
    publish_core_change(core, state);
}

PersistQueue::Taken PersistQueue::take_contents(const CoreState& state) {
    return {copies_.take(state, wall_now()), state.store.archived, state.store.settings};
}

std::shared_ptr<const PersistQueue::Contents> PersistQueue::whole_contents(Taken taken) {
    return std::make_shared<const Contents>(whole_persisted(std::move(taken.saved)),
                                            std::move(taken.archived), std::move(taken.settings));
}

Result<bool> PersistQueue::write(const Contents& contents, std::uint64_t covered) {
    const auto state_written = [&]() -> Result<bool> {
        auto text = state_text(contents);
        TRY(journal_.begin_replacing(state_digest(text), covered));
        return state_file_.update(std::move(text));
    }();
    journal_.end_replacing(state_written && *state_written);
    const auto settings_written = settings_file_.update(json::to_pretty_text(contents.settings));
    if (!state_written) return state_written;
    if (!settings_written) return settings_written;
    return *state_written && *settings_written;
}

std::string PersistQueue::state_text(const Contents& contents) {
    const ArchivedChats& archived = contents.archived;
    if (archived.empty()) return json::to_pretty_text(contents.saved);
    if (std::exchange(archive_revision_, archived.revision()) != archived.revision()) {
        archive_text_ = archive_section(archived);
    }
    return text_with_archive(contents.saved, archive_text_);
}

Result<bool> PersistQueue::File::update(std::string text) {
    if (!written_) {
        // Never more than a data file holds: a link to a device would be read for ever.
        if (auto found = read_data_bytes(path_)) written_ = *std::move(found);
    }
    if (written_ == text) return true;
    if (!TRY(save_data_file(path_, text))) return false;
    written_ = std::move(text);
    return true;
}

}  // namespace pelko::inline state
