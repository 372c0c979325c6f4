// The short copy of a line too long to hold, read in pieces of any size: whatever the line holds,
// the copy is JSON that the transcript reader takes, and it stays small.

#include "core/agent_files/claude/stand_in.h"
#include "core/agent_files/claude/transcript_line.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

/// Small, so that short inputs reach every cut.
constexpr claude_files::StandIn::Sizes sizes{.text = 16, .line = 64};
/// What can follow the last element that the copy starts: a name and a text of 256 bytes each,
/// and the marks that close every level.
constexpr size_t most_copy_bytes = 2 * sizes.line + 1024;

}  // namespace

void try_input(std::string_view input) {
    if (input.empty()) return;
    // The first byte sets the size of the pieces, so that they end anywhere.
    const size_t piece_bytes = size_t(static_cast<unsigned char>(input[0]) % 16) + 1;
    input.remove_prefix(1);
    claude_files::StandIn stand_in(sizes);
    for (size_t at = 0; at < input.size(); at += piece_bytes) {
        stand_in.read(input.substr(at, piece_bytes));
    }
    const auto copy = stand_in.take_copy();
    json::Parser parser;
    require(copy.empty() || claude_files::parse_transcript_line(copy, parser).exists(),
            "the copy is JSON");
    require(copy.size() <= most_copy_bytes, "the copy stays small");
}

}  // namespace pelko::fuzz
