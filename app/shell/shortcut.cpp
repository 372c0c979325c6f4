#include "app/shell/shortcut.h"

#include "app/shell/ask_loop.h"
#include "app/shell/input_switching.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/setup/cards.h"

namespace pelko::shell {
namespace {

using platform::Shortcut;

constexpr std::string_view named_keys =
    "Backquote Backslash Backspace BracketLeft BracketRight CapsLock Comma Delete End Enter Equal "
    "Escape Home Insert IntlBackslash Minus NumLock PageDown PageUp Pause Period PrintScreen Quote "
    "ScrollLock Semicolon Slash Space Tab ArrowDown ArrowLeft ArrowRight ArrowUp NumpadAdd "
    "NumpadDecimal NumpadDivide NumpadEnter NumpadMultiply NumpadSubtract";
constexpr unsigned last_function_key = 24;

bool is_key(std::string_view code) {
    const auto is_one_after = [&](std::string_view prefix, bool (*fits)(char32_t)) {
        return code.size() == prefix.size() + 1 && code.starts_with(prefix) && fits(code.back());
    };
    const auto number = text::parse_number<unsigned>(text::strip_prefix(code, "F").value_or(""));
    return is_one_after("Key", text::is_ascii_upper) ||
           is_one_after("Digit", text::is_ascii_digit) ||
           is_one_after("Numpad", text::is_ascii_digit) ||
           (number >= 1u && number <= last_function_key) || contains(text::words(named_keys), code);
}

bool* modifier_named(Shortcut& shortcut, std::string_view name) {
    if (name == "Control") return &shortcut.control;
    if (name == "Alt") return &shortcut.alt;
    if (name == "Shift") return &shortcut.shift;
    return name == "Super" ? &shortcut.super : nullptr;
}

/// What the desktop said last of the keys that it holds for us.
struct PortalAnswer {
    bool ended = false;
    bool refused = false;
    std::optional<std::string> bound;
};

/// What the desktop says of the keys that it holds for us. `command` is what a press of them
/// would run, for the user to bind by hand where the desktop would not.
std::string portal_status(const PortalAnswer& answer, std::string_view command) {
    const auto& [ended, refused, bound] = answer;
    if (refused) {
        return fmt::format(
            "Your desktop turned this shortcut down, so it does nothing in Pelko. Change it here "
            "to ask again, or bind keys in the desktop’s own settings to this command: {}",
            command);
    }
    if (ended) {
        return "Your desktop has let go of this shortcut, so it does nothing now. Change it here, "
               "or start Pelko again, to ask for it anew.";
    }
    if (!bound) return "Your desktop has not bound this shortcut yet. If it asks, allow it.";
    if (bound->empty()) {
        return "Your desktop gave this shortcut no keys, so it does nothing yet. Give it keys in "
               "the desktop’s keyboard settings, where Pelko is listed.";
    }
    return fmt::format(
        "Your desktop holds this shortcut for Pelko as {}, and its keyboard settings can change "
        "it.",
        *bound);
}

/// What the user can do with a shortcut that the desktop would not take.
std::string refusal_text(platform::ShortcutRoute route) {
    // There no other application holds keys: GNOME's settings did not keep our entry.
    if (route == platform::ShortcutRoute::DesktopSettings) {
        return "GNOME’s keyboard settings did not keep this shortcut, so it does nothing yet. "
               "Change it here to try again, or check that GNOME can save its settings.";
    }
    return "Another app is using this shortcut, so it does nothing in Pelko. Pick another one.";
}

}  // namespace

std::optional<Shortcut> parse_shortcut(std::string_view text) {
    auto names = text::split(text, "+");
    Shortcut shortcut{.key = std::string(text::trim(names.back()))};
    names.pop_back();
    for (std::string_view name : names) {
        bool* modifier = modifier_named(shortcut, text::trim(name));
        if (!modifier) return std::nullopt;
        *modifier = true;
    }
    if (!is_key(shortcut.key)) return std::nullopt;
    return shortcut;
}

void GlobalShortcut::follow_settings(Core& core) {
    const auto turn = turn_.acquire();
    const std::string wanted = core.lock()->store.settings.shortcut;
    if (desktop_.shortcuts() && std::exchange(text_, wanted) != wanted)
        register_global_shortcut(text::trim(wanted));
}

void GlobalShortcut::register_again() {
    const auto turn = turn_.acquire();
    if (text_ && taken_on_ != route_choices_) register_global_shortcut(text::trim(*text_));
}

void GlobalShortcut::hear_desktop_answer() {
    const auto turn = turn_.acquire();
    const auto refused = ask_loop(desktop_, [shortcuts = desktop_.shortcuts()] {
        return shortcuts && shortcuts->binding_refused();
    });
    desktop_refused_ = refused.value_or(false);
}

void GlobalShortcut::register_global_shortcut(std::string_view text) {
    // What the desktop said of the keys asked for before; it is asked anew.
    desktop_refused_ = false;
    active_ = parse_shortcut(text);
    const auto taken =
        ask_loop(desktop_, [this, shortcuts = desktop_.shortcuts(), shortcut = active_] {
            taken_on_ = route_choices_.load();
            if (!shortcut) {
                shortcuts->clear();
                return std::pair(false, shortcuts->route());
            }
            shortcuts->release();
            return std::pair(shortcuts->take(*shortcut), shortcuts->route());
        });
    error_.reset();
    if (!text.empty() && !active_) {
        error_ = fmt::format("{} is not a shortcut Pelko can use. Pick another one.", text);
    } else if (active_ && taken && !taken->first) {
        error_ = refusal_text(taken->second);
    }
    // Only a grab of keys is refused for being another's; asking a portal or GNOME's settings
    // again would ask the user again, or write again what did not keep.
    held_elsewhere_ =
        active_ && taken && !taken->first && taken->second == platform::ShortcutRoute::Grab;
    refused_ = error_.has_value();
    std::optional<DesktopUse> use;
    if (active_ && !error_) {
        use = run_blocking([&] {
            return shortcut_conflict_check(*desktop_.shortcuts(), *active_,
                                           setup::shortcut_label(text));
        });
    }
    note_desktop_use(std::move(use));
    on_registered_();
}

std::optional<std::string> GlobalShortcut::desktop_use() const {
    const std::lock_guard lock(use_mutex_);
    return desktop_use_ ? std::optional(desktop_use_->on_card) : std::nullopt;
}

bool GlobalShortcut::note_desktop_use(std::optional<DesktopUse> use) {
    const std::lock_guard lock(use_mutex_);
    if (use == desktop_use_) return false;
    desktop_use_ = std::move(use);
    return true;
}

std::optional<std::string> GlobalShortcut::status() {
    const auto turn = turn_.acquire();
    // The application that held the keys may have let go of them since, which nothing tells us:
    // asked for again, they are Pelko's, and the refusal goes.
    if (held_elsewhere_) register_global_shortcut(text::trim(*text_));
    if (error_ || !active_) return error_;
    platform::Shortcuts& shortcuts = *desktop_.shortcuts();
    const auto command = [] {
        return platform::shortcut_command().value_or(
            fmt::format("pelko {}", platform::shortcut_argument));
    };
    std::optional<PortalAnswer> said;
    if (shortcuts.route() == platform::ShortcutRoute::Portal) {
        said = ask_loop(desktop_, [&shortcuts] {
                   return PortalAnswer{.ended = shortcuts.binding_ended(),
                                       .refused = shortcuts.binding_refused(),
                                       .bound = shortcuts.bound_keys()};
               }).value_or(PortalAnswer{});
    }
    // A desktop that turned the keys down holds none for us, as a refused registration: that
    // comes first, as the first run's card tells it.
    if (said && said->refused) return portal_status(*said, command());
    // Whichever way the keys reach us, the desktop's own binding of them comes next. What the
    // desktop's settings hold may have changed since the first run's card was told.
    const auto use = run_blocking([&] {
        return shortcut_conflict_check(shortcuts, *active_,
                                       setup::shortcut_label(text::trim(*text_)));
    });
    if (note_desktop_use(use)) on_registered_();
    if (use) return use->warning;
    switch (shortcuts.route()) {
        case platform::ShortcutRoute::Grab:
            return std::nullopt;
        case platform::ShortcutRoute::Portal:
            return portal_status(said.value_or(PortalAnswer{}), command());
        case platform::ShortcutRoute::DesktopSettings:
            return fmt::format(
                "Pelko keeps this shortcut in GNOME’s keyboard settings, under Custom Shortcuts, "
                "where it runs {}.",
                command());
        case platform::ShortcutRoute::Command:
            return fmt::format(
                "This desktop lets no app take a shortcut, so these keys do nothing yet. Bind them "
                "in the desktop’s own settings to this command: {}",
                command());
    }
    return std::nullopt;
}

}  // namespace pelko::shell
