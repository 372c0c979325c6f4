/*
 * Keeps a journal of changes beside the state file, each line naming by digest the texts of that
 * file that it adds to. `append` writes a line and remembers its entry; `begin_replacing` and
 * `end_replacing` go around each write of the state file, so that the lines match whichever text
 * is on disk if the program dies in between. `apply_state_journal` reads the journal back and
 * applies the lines whose digests include that of the given text. One mutex guards the known
 * digest, the entries and the replacement under way.
 */
#include "core/state/state_journal.h"

#include <algorithm>

#include "base/data_file.h"
#include "base/hash.h"
#include "base/json/codec.h"
#include "base/json/form.h"
#include "base/utility.h"

namespace pelko::inline state {
namespace {

struct JournalLine {
    std::vector<std::string> follows;
    Persisted brought;
};

json::Form json_form(json::Tag<JournalLine>) {
    return json::record("JournalLine", json::required("follows", &JournalLine::follows),
                        json::required("brought", &JournalLine::brought));
}

// Looks in the deck first, then among the skipped cards. A card found in either is replaced where
// it stands, so one that is still put off stays among the skipped.
void put_card(const Card& card, Persisted& saved) {
    Card* place = find_by(saved.deck, card.id, &Card::id);
    if (!place) {
        place = find_by(saved.skipped, card.id, &Card::id);
        // A card put off until a time that comes back without one is no longer put off: the next
        // turn's card that took its place, or the card itself come back, shows on the deck.
        if (place && place->return_at && !card.return_at) {
            std::erase_if(saved.skipped,
                          [&](const Card& put_off) { return put_off.id == card.id; });
            // The erasure has left `place` dangling; null sends the card to the end of the deck.
            place = nullptr;
        }
    }
    if (place) {
        *place = card;
    } else {
        saved.deck.push_back(card);
    }
}

// A value brought later wins over an earlier one, so lines must be applied in the order in which
// they were written.
void put_entries(const auto& from, auto& to) {
    for (const auto& [key, value] : from) to.insert_or_assign(key, value);
}

void apply_line(const Persisted& brought, Persisted& saved) {
    for (const Card& card : brought.deck) put_card(card, saved);
    put_entries(brought.messages, saved.messages);
    put_entries(brought.card_records, saved.card_records);
    put_entries(brought.notice_cards, saved.notice_cards);
    put_entries(brought.rereads, saved.rereads);
}

}  // namespace

StateJournal::StateJournal(Path path, Path state_file)
    : path_(std::move(path)), state_file_(std::move(state_file)) {}

Result<void> StateJournal::append(std::uint64_t change, Persisted brought) {
    std::lock_guard lock(mutex_);
    // Without a digest to follow, no start could match the line.
    if (!base()) return fail("the text of {} is not known", state_file_);
    Entry entry{.change = change, .brought = std::move(brought)};
    TRY(write_lines(line_of(entry, follows(change))));
    // Remembered only after the write succeeded, so `entries_` holds nothing that failed to reach
    // the journal.
    entries_.push_back(std::move(entry));
    return {};
}

void StateJournal::know_base(std::string digest) {
    std::lock_guard lock(mutex_);
    // A digest already known stays: it may come from a later replacement than the one offered
    // here.
    if (!base_) base_ = std::move(digest);
}

Result<void> StateJournal::begin_replacing(const std::string& digest, std::uint64_t covered) {
    std::lock_guard lock(mutex_);
    // Set before the early return, since `end_replacing` needs it even when the text is unchanged.
    // The lines already written name that text, so none are added then.
    replacing_ = Replacing{.digest = digest, .covered = covered};
    if (digest == base_) return {};
    // Should Pelko be killed between the state file's replacement and the end, the new text must
    // find what it lacks.
    std::string lines;
    // With entries 5, 6 and 7 and `covered` 6, only 7 is written again, now following the new
    // text. Its two lines name different digests, so a start applies just one of them.
    for (const Entry& entry : entries_) {
        if (entry.change > covered) lines += line_of(entry, {digest});
    }
    if (lines.empty()) return {};
    return write_lines(lines);
}

void StateJournal::end_replacing(bool replaced) {
    std::lock_guard lock(mutex_);
    const auto replacing = std::exchange(replacing_, std::nullopt);
    // After a failed write the old base and all entries stay, as the old text still lacks them.
    if (!replaced || !replacing) return;
    // The new base must be in place before `compact`, which names it in every line it keeps.
    base_ = replacing->digest;
    std::erase_if(entries_, [&](const Entry& entry) { return entry.change <= replacing->covered; });
    compact();
}

std::string StateJournal::line_of(const Entry& entry, std::vector<std::string> follows) {
    const JournalLine line{.follows = std::move(follows), .brought = entry.brought};
    return "\n" + json::to_text(line);
}

std::vector<std::string> StateJournal::follows(std::uint64_t change) const {
    std::vector<std::string> digests;
    if (base_) digests.push_back(*base_);
    // During a replacement that covers changes up to 6, change 7 names both texts, while change 6
    // names only the old one because the new text already holds it. Equal digests are named once.
    if (replacing_ && change > replacing_->covered && replacing_->digest != base_) {
        digests.push_back(replacing_->digest);
    }
    return digests;
}

Result<void> StateJournal::write_lines(std::string_view lines) {
    return append_data_file(path_, lines);
}

// Expects `base_` to be set, as `end_replacing` has just done.
void StateJournal::compact() {
    if (entries_.empty()) {
        (void)remove_data_file(path_);
        return;
    }
    std::string lines;
    for (const Entry& entry : entries_) lines += line_of(entry, {*base_});
    (void)save_data_file(path_, lines);
}

// Reads the state file only while its digest is unknown. A missing file counts as an empty text;
// any other failure leaves the digest unset, so the next `append` tries again.
const std::optional<std::string>& StateJournal::base() {
    if (base_ || is_protected_unreadable(state_file_)) return base_;
    const auto text = read_data_bytes(state_file_);
    if (text) {
        base_ = state_digest(*text);
    } else if (text.error().is_not_found()) {
        base_ = state_digest("");
    }
    return base_;
}

std::string state_digest(std::string_view text) {
    // Sixteen hex digits of the hash, a dash and the length in bytes: a text of 300 bytes ends in
    // `-300`.
    return fmt::format("{:016x}-{}", siphash13(text), text.size());
}

size_t apply_state_journal(std::string_view journal, std::string_view state_text,
                           Persisted& saved) {
    // Taken once from the text as read, since the lines name that text and not what `saved`
    // becomes while they are applied.
    const std::string digest = state_digest(state_text);
    size_t applied = 0;
    while (!journal.empty()) {
        // The last line has no break after it, so both the end and the step past it are capped at
        // the size. For a break followed by `A`, the first round gives an empty text and is
        // skipped, and the second takes `A` and empties the journal.
        const size_t end = std::min(journal.find('\n'), journal.size());
        const auto text = journal.substr(0, end);
        journal.remove_prefix(std::min(end + 1, journal.size()));
        if (text.empty()) continue;
        const auto line = json::from_text<JournalLine>(text);
        if (!line || !contains(line->follows, digest)) continue;
        apply_line(line->brought, saved);
        ++applied;
    }
    return applied;
}

}  // namespace pelko::inline state
