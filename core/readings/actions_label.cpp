/*
 * Builds the label of a button that acts on several ticked items, with their amounts added up
 * where possible. Each amount is text such as "60 GB", which parse_amount splits into a number and
 * a unit. total_of adds these while the units agree, and describe turns the sum back into text.
 */
#include "core/readings/actions_label.h"

#include <fmt/format.h>

#include <cmath>

#include "base/text.h"
#include "base/utility.h"

namespace pelko::readings {
namespace {

struct Unit {
    std::string singular;
    std::string plural;
    /// Equal for the units that can be added up.
    std::string key;
};

struct Amount {
    double number = 0;
    bool is_spaced = false;
    Unit unit;
};

std::optional<Unit> parse_unit(std::string_view written) {
    const auto is_allowed = [](char c) { return text::is_ascii_letter(c) || c == '$' || c == '%'; };
    if (written.empty() || !std::ranges::all_of(written, is_allowed)) return std::nullopt;

    const std::string unit(written);
    const bool is_symbol = unit.size() <= 2 || std::ranges::all_of(unit, text::is_ascii_upper) ||
                           is_one_of(unit, {"KiB", "MiB", "GiB", "TiB", "min", "hrs", "sec"});
    // Symbols have one form and keep their case in the key, so "Mb" and "MB" are not added up.
    // Words ignore case and plural: "File" and "files" share the key "file".
    if (is_symbol) return Unit{unit, unit, unit};
    if (text::ascii_lower(unit.back()) != 's')
        return Unit{unit, unit + "s", text::ascii_lower(unit)};
    const auto singular = unit.substr(0, unit.size() - 1);
    return Unit{singular, unit, text::ascii_lower(singular)};
}

std::optional<Amount> parse_amount(std::string_view written) {
    written = text::trim(written);
    if (written.empty() || !text::is_ascii_digit(written.front())) return std::nullopt;
    // "60 GB" leaves " GB", which also shows that the unit is spaced. "1,200 files" leaves ",200
    // files", which is no unit, so the amount is refused rather than read as 1.
    const auto rest = text::trim_start(written, U"0123456789.");
    const auto number = text::parse_number<double>(written.substr(0, written.size() - rest.size()));
    auto unit = parse_unit(text::trim(rest));
    if (!number || !unit) return std::nullopt;
    return Amount{*number, text::trim(rest) != rest, *std::move(unit)};
}

std::optional<Amount> total_of(std::span<const ActionItem> actions) {
    std::optional<Amount> total;
    for (const auto& action : actions) {
        if (!action.on) continue;
        const auto amount = parse_amount(action.amount.value_or(""));
        if (!amount || (total && total->unit.key != amount->unit.key)) return std::nullopt;
        if (total) {
            total->number += amount->number;
        } else {
            // The first amount decides how the unit and its spacing are written in the total.
            total = amount;
        }
    }
    return total;
}

std::string describe(const Amount& amount) {
    const auto decimals = fmt::format("{:.2f}", std::round(amount.number * 100) / 100);
    // Zeros go first and the point after them: "60.00" becomes "60." and then "60". Trimming both
    // together would leave "6".
    const auto number = text::trim_end(text::trim_end(decimals, U"0"), U".");
    // Compares the rounded text, so 0.999 is shown as 1 and takes the singular.
    const auto& unit = number == "1" ? amount.unit.singular : amount.unit.plural;
    return fmt::format("{}{}{}", number, amount.is_spaced && unit != "%" ? " " : "", unit);
}

}  // namespace

std::string pick_many_primary_label(std::string_view verb, std::span<const ActionItem> actions) {
    const size_t selected = std::ranges::count_if(actions, &ActionItem::on);
    if (selected == 0) return "None of these";

    verb = text::is_blank(verb) ? default_verb : text::trim(verb);
    auto label = selected == actions.size()
                     ? fmt::format("{} all {}", verb, selected)
                     : fmt::format("{} {} of {}", verb, selected, actions.size());
    if (const auto total = total_of(actions)) label += " · " + describe(*total);
    return label;
}

}  // namespace pelko::readings
