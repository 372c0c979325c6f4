#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "core/records/persisted.h"

namespace pelko::inline state {

/// The cards that events brought since the state file was last written, one line of them for each
/// write, beside the state file. Appending a line costs what its cards cost, where writing the
/// state file costs the whole deck; the state file follows a moment later. Each line names the
/// texts of the state file that it adds to, so that a start applies only what its own file lacks.
///
/// A line reads `{"follows":[<digest>…],"brought":<the members of the state file, compact>}` and
/// begins with a line break, so that what a killed write left half done ends before the next line.
class StateJournal {
public:
    StateJournal(Path path, Path state_file);

    /// Appends what the state file lacks of change `change` and returns once it is on disk. Fails
    /// when the state file's text is unknown, as when it cannot be read.
    Result<void> append(std::uint64_t change, Persisted brought);
    /// The state file's text has this digest, as it was read at the start: the first line need not
    /// read it again.
    void know_base(std::string digest);
    /// Before the state file takes the text of `digest`, which holds the changes up to `covered`:
    /// the lines of later changes follow that text too.
    Result<void> begin_replacing(const std::string& digest, std::uint64_t covered);
    /// After the state file was written, or was found to hold its text already, or failed to be.
    void end_replacing(bool replaced);

private:
    struct Entry {
        std::uint64_t change = 0;
        Persisted brought;
    };

    /// The line of an entry that follows these texts.
    static std::string line_of(const Entry& entry, std::vector<std::string> follows);
    /// The texts that an entry of `change` follows.
    std::vector<std::string> follows(std::uint64_t change) const;
    Result<void> write_lines(std::string_view lines);
    /// Leaves only the lines that the state file lacks. A failure leaves lines that no start
    /// applies.
    void compact();
    const std::optional<std::string>& base();

    const Path path_;
    const Path state_file_;
    std::mutex mutex_;
    /// The digest of the state file's text, once known.
    std::optional<std::string> base_;
    struct Replacing {
        std::string digest;
        std::uint64_t covered = 0;
    };
    std::optional<Replacing> replacing_;
    /// Of the changes since the state file's text.
    std::vector<Entry> entries_;
};

/// The digest by which the journal names a text of the state file.
std::string state_digest(std::string_view text);

/// Adds to `saved`, the state file of that text, what the journal's lines that follow it hold, in
/// their order; a card takes the place of one of its id, or else joins the end of the deck. Lines
/// that cannot be read are passed over. Gives how many lines were applied.
size_t apply_state_journal(std::string_view journal, std::string_view state_text, Persisted& saved);

}  // namespace pelko::inline state
