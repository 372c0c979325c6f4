/*
 * Finds out whether the user has a chat's own application in front, and if so releases the hooks
 * held for that chat. The watch runs as a task that sleeps, gives up once no hooks are held, and
 * otherwise asks the platform what is in front. Thread kind and application are matched against
 * two fixed lists, and Exec and Subagent threads are not watched.
 */
#include "core/agents/codex/frontmost.h"

#include "base/utility.h"
#include "core/agents/codex/hook_notes.h"
#include "core/store/sessions.h"
#include "platform/frontmost.h"

namespace pelko::codex {

using codex_files::ThreadKind;

namespace {

constexpr auto watch_period = 1s;

// Bundle identifiers, then window classes.
// clang-format off
constexpr std::string_view desktop_applications[] = {
    "com.openai.chat", "com.openai.codex",
    "chatgpt", "codex",
};
constexpr std::string_view terminal_applications[] = {
    "dev.zed.Zed", "io.alacritty", "org.alacritty", "co.zeit.hyper", "com.apple.Terminal",
    "dev.warp.Warp-Stable", "net.kovidgoyal.kitty", "com.microsoft.VSCode", "com.googlecode.iterm2",
    "com.mitchellh.ghostty", "com.github.wez.wezterm", "com.todesktop.230313mzl4w4u92",
    "dev.zed.zed", "alacritty", "hyper", "dev.warp.warp", "kitty", "code", "ghostty", "cursor",
    "org.wezfurlong.wezterm", "gnome-terminal", "konsole", "xfce4-terminal", "xterm", "tilix",
};
// clang-format on

bool is_worth_checking(const CoreConfig& config, ThreadKind kind) {
    return config.codex_frontmost && is_attended(kind);
}

}  // namespace

bool is_attended(ThreadKind kind) {
    return kind != ThreadKind::Exec && kind != ThreadKind::Subagent;
}

// A Terminal thread matches only the second list and a Desktop thread only the first, while any
// other attended kind may match either.
bool frontmost_matches(ThreadKind kind, std::string_view application) {
    return is_attended(kind) &&
           ((kind != ThreadKind::Terminal && contains(desktop_applications, application)) ||
            (kind != ThreadKind::Desktop && contains(terminal_applications, application)));
}

bool is_user_looking_at(const CoreConfig& config, ThreadKind kind) {
    return is_worth_checking(config, kind) &&
           frontmost_matches(kind, platform::frontmost_application().value_or(""));
}

void watch_frontmost(Core& core, std::string chat_id, ThreadKind kind) {
    if (!is_worth_checking(core.config, kind)) return;
    core.tasks.spawn("codex frontmost", [&core, chat_id = std::move(chat_id), kind] {
        do {
            sleep_for(watch_period);
            // The lock lasts for this check alone, since the look at the desktop must run without
            // it.
            if (!has_held_hooks(core.lock(), chat_id)) return;
        } while (!is_user_looking_at(core.config, kind));

        auto state = core.lock();
        // The hooks may have been settled since the last check, and then the chat's state is left
        // alone.
        if (!settle_codex_approvals(state, chat_id)) return;
        set_session_state(state->store, chat_id, SessionState::NeedsYou, wall_now());
        publish_core_change(core, state);
    });
}

}  // namespace pelko::codex
