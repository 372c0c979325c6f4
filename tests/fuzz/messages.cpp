// What an agent writes, on its way to a card.

#include "base/text.h"
#include "core/messages/digest.h"
#include "core/messages/file_edits.h"
#include "core/messages/gist.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {

void try_input(std::string_view input) {
    using namespace messages;
    const auto message = text::lossy_utf8(input);
    const auto digest = build_digest(message);
    for (const auto& gist : {message_gist(digest.text), finished_turn_summary(message)}) {
        require(!gist.headline.empty(), "a card has a title");
        require(text::is_valid_utf8(gist.headline + gist.detail.value_or("")),
                "no character is cut in two");
    }

    DiffBudget budget;
    unified_diff_text(budget, "file", input.substr(0, input.size() / 2),
                      input.substr(input.size() / 2));
    tool_file_edits("apply_patch", json::Object{{"command", message}});
}

}  // namespace pelko::fuzz
