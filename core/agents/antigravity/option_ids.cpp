#include "core/agents/antigravity/option_ids.h"

#include "base/text.h"

namespace pelko::antigravity {

void add_numbered_option(Card& card, std::string label) {
    auto& options = card.options ? *card.options : card.options.emplace();
    options.push_back({.id = fmt::format("o{}", options.size() + 1), .label = std::move(label)});
}

std::optional<std::vector<size_t>> parse_choice_indexes(const Answer& answer, size_t count) {
    std::vector<size_t> indexes;
    for (const auto& id : answer.option_ids.value_or(std::vector<std::string>())) {
        const auto number = text::parse_decimal<size_t>(text::strip_prefix(id, "o").value_or(""));
        if (!number || *number == 0 || *number > count) return std::nullopt;
        indexes.push_back(*number - 1);
    }
    return indexes;
}

}  // namespace pelko::antigravity
