/*
 * Turns an agent's JSON list into completions. Elements may be plain names or objects, and both
 * pass through `completion_entry`, which strips leading slashes and keeps the first line of the
 * description, cut to length.
 */
#include "core/agent_files/command_list.h"

#include "base/text.h"

namespace pelko::agent_files {

constexpr size_t description_chars = 180;

Completion completion_entry(std::string_view name, std::optional<std::string_view> description) {
    Completion entry{std::string(text::trim_start(name, U"/"))};
    const auto lines = text::lines(text::trim(description.value_or("")));
    if (!lines.empty()) entry.description = text::first_chars(lines.front(), description_chars);
    return entry;
}

std::vector<Completion> parse_command_list(const json::Value& list) {
    std::vector<Completion> commands;
    for (const auto& element : list.elements()) {
        const auto name = (element.is_string() ? element : element["name"]).as_string();
        // Only an explicit `false` drops an entry; one without `enabled` stays.
        if (!name || element["enabled"].as_bool() == false) continue;
        commands.push_back(completion_entry(*name, element["description"].as_string()));
    }
    return commands;
}

}  // namespace pelko::agent_files
