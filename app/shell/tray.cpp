/*
 * Turns the application's state into the tray's title, icon and menu. Showing a title posts a task
 * to the desktop, which compares it with the last one and builds the whole item again when they
 * differ. The stored title is read and written only within such posted tasks, so it has no lock of
 * its own. The menu's actions lead back to the main window, the updates and the desktop, all held
 * by reference.
 */
#include "app/shell/tray.h"

#include <cmath>

#include "base/text.h"

namespace pelko::shell {
namespace {

constexpr int icon_side = 36;
constexpr float centre = 18;
constexpr float ring_radius = 11.25f;
constexpr float half_stroke = 1.96875f;
// The two cap discs below sit on the ring at exactly these angles, 4 and 86 degrees, and the dot
// at 45, so a change to the opening or the radius has to move all three marks as well.
constexpr float opening_from_degrees = 4;
constexpr float opening_to_degrees = 86;
constexpr float degrees_per_radian = 57.29578f;
constexpr float sample_offsets[] = {0.125f, 0.375f, 0.625f, 0.875f};

struct Disc {
    float x, y, radius;
};

/// The dot in the ring's opening, and the round caps on either side of it.
constexpr Disc needs_you_marks[] = {{25.954952f, 10.045049f, 2 * half_stroke},
                                    {29.222595f, 17.21524f, half_stroke},
                                    {18.784761f, 6.777404f, half_stroke}};

bool is_ink(float x, float y, bool needs_you) {
    const bool on_ring = std::abs(std::hypot(x - centre, y - centre) - ring_radius) <= half_stroke;
    if (!needs_you) return on_ring;
    // Rows are taken to grow downwards, hence centre minus y: the dot at (25.95, 10.05) lies 7.95
    // right and 7.95 up, which is 45 degrees.
    const float angle = std::atan2(centre - y, x - centre) * degrees_per_radian;
    const bool in_opening = angle > opening_from_degrees && angle < opening_to_degrees;
    return (on_ring && !in_opening) || std::ranges::any_of(needs_you_marks, [&](Disc mark) {
               return std::hypot(x - mark.x, y - mark.y) <= mark.radius;
           });
}

uint8_t coverage(float column, float row, bool needs_you) {
    int inked = 0;
    for (float down : sample_offsets) {
        for (float across : sample_offsets) inked += is_ink(column + across, row + down, needs_you);
    }
    // Multiplying before dividing keeps the fraction: 8 inked samples of 16 give 127, and all 16
    // give 255.
    return uint8_t(inked * 255 / 16);
}

}  // namespace

TrayTitle tray_title(const AppState& state) {
    const auto cards =
        std::ranges::count_if(state.deck, [](const Card& card) { return !card.started_by; });
    const auto working = std::ranges::count_if(state.sessions, [](const Session& session) {
        return session.state == SessionState::Working && !session.started_by;
    });

    TrayTitle title{.needs_you = cards > 0};
    if (cards > 0)
        title.lines.push_back(fmt::format("{} need{} you", cards, cards == 1 ? "s" : ""));
    if (working > 0) title.lines.push_back(fmt::format("{} working", working));
    if (title.lines.empty()) title.lines.push_back("Nothing needs you");
    return title;
}

platform::TemplateIcon draw_tray_icon(bool needs_you) {
    platform::TemplateIcon icon{.side = icon_side};
    for (int row = 0; row < icon_side; ++row) {
        for (int column = 0; column < icon_side; ++column)
            icon.alpha.push_back(coverage(column, row, needs_you));
    }
    return icon;
}

void TrayMenu::show(TrayTitle title) {
    desktop_.post([this, title = std::move(title)] {
        // The title is copied in, not moved, as it is still compared and joined below. On the
        // first call the old value is empty, which differs from any title, so the item is shown,
        // with the bare name as its tooltip.
        const auto before = std::exchange(title_, title);
        if (before != title)
            apply_tray(before ? "Pelko: " + text::join(title.lines, ", ") : "Pelko");
    });
}

void TrayMenu::refresh() {
    desktop_.post([this] {
        // Until a first title is shown there is nothing to build again, and apply_tray
        // dereferences the title unchecked.
        if (title_) apply_tray("Pelko: " + text::join(title_->lines, ", "));
    });
}

void TrayMenu::apply_tray(std::string tooltip) {
    if (platform::Tray* tray = desktop_.tray()) {
        tray->show({draw_tray_icon(title_->needs_you), std::move(tooltip), build_tray_menu()});
    }
}

std::vector<platform::MenuEntry> TrayMenu::build_tray_menu() const {
    const platform::MenuEntry separator;
    std::vector<platform::MenuEntry> menu;
    for (const auto& line : title_->lines) menu.push_back({line});
    menu.insert(menu.end(), {
                                separator,
                                {"Open the deck", [this] { main_.show(); }},
                                {"Routines", [this] { main_.show_at("/routines"); }},
                                {"Settings", [this] { main_.show_at("/settings"); }},
                                separator,
                            });
    // The entry reflects the phase at this moment, so a later change of phase needs a refresh to
    // be seen.
    if (auto update = updates_.menu_entry()) menu.push_back(*std::move(update));
    menu.push_back({"Quit Pelko", [this] { desktop_.quit(); }});
    return menu;
}

}  // namespace pelko::shell
