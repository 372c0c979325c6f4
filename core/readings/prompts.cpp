/*
 * Builds the texts that go to the helper. The fixed ones are prepared on first use and kept; the
 * others are made for each message. A corrective prompt repeats the user prompt and adds the
 * complaint, so the helper sees the same end of the message both times.
 */
#include "core/readings/prompts.h"

#include "base/json/value.h"
#include "base/text.h"
#include "core/messages/prose.h"

namespace pelko::readings {
namespace {

constexpr size_t prompt_message_chars = 4000;

constexpr std::string_view system_prompt_file =
#include "core/readings/system_prompt.txt.inc"
    ;
constexpr std::string_view corrective_prompt_file =
#include "core/readings/corrective_prompt.txt.inc"
    ;
constexpr std::string_view schema_file =
#include "core/readings/reading_schema.json.inc"
    ;

// A reading can ask for an answer without saying what waits, so blank `needs` gets a wording of
// its own instead of an empty quotation.
std::string complaint(std::string_view needs) {
    if (text::is_blank(needs)) {
        return "Your previous reading classified this turn as needing an answer (confirm, "
               "pick_one, or pick_many), but its answer text was dropped because it named a detail "
               "not in the message or exceeded the length limit.";
    }
    return fmt::format(
        "Your previous reading said something waits on him (\"{}\") but gave no way to answer.",
        text::trim(needs));
}

}  // namespace

const std::string& reading_system_prompt() {
    static const std::string prompt = text::collapse_whitespace(system_prompt_file);
    return prompt;
}

const std::string& reading_schema() {
    static const std::string schema = json::to_text(json::parse(schema_file).value());
    return schema;
}

std::string build_user_prompt(std::string_view message) {
    // Trimming first keeps outer blanks from using up the limit, and makes the size comparison
    // below tell just whether text was cut: 4,500 characters become an ellipsis and the last
    // 4,000.
    const auto whole = text::trim(message);
    const auto end = text::last_chars(whole, prompt_message_chars);
    return fmt::format("The agent's last message:\n\n{}{}",
                       end.size() < whole.size() ? messages::ellipsis : "", end);
}

std::string build_corrective_prompt(std::string_view message, std::string_view needs) {
    return fmt::format("{}\n\n{} {}", build_user_prompt(message), complaint(needs),
                       text::collapse_whitespace(corrective_prompt_file));
}

}  // namespace pelko::readings
