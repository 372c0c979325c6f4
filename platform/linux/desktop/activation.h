#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

/// What the user's latest request for a window of ours came with, so that the window manager lets
/// that window have the keyboard. A window manager that prevents focus stealing gives it only to a
/// request that is no older than the user's last input elsewhere. All of it is for the event
/// loop's thread.
namespace pelko::platform {

/// The X server's time of a press of our global shortcut's key. Presses on our own windows the
/// toolkit notes by itself.
void note_shortcut_pressed(uint32_t time);
/// A startup notification id or activation token that a launcher or the desktop gave with a
/// request, which holds for the next window that takes the keyboard, if it does so at once. Only
/// X11 windows take one.
void note_activation_token(std::string token);
/// Gives the window the token of the request being served, if any, for which a window manager
/// that knows the token gives it the keyboard.
void pass_token(GtkWindow* window);
/// The startup notification id or activation token that this process's launcher gave it, if any.
std::string launch_token();

/// Gives the window the keyboard, as the latest request asked: with its token, once, and at the
/// time of the user's latest input that reached us.
void give_keyboard(GtkWindow* window);
/// The key of our global shortcut went up at this time. Our grab of the key holds until then, and
/// a window manager may refuse or defer the keyboard to a window that asks for it meanwhile, so
/// the window that last asked for it asks again now, at this newer time, unless it has it.
void note_shortcut_released(uint32_t time);
/// We let go of the shortcut's key while it was down, so its release will not be heard: no window
/// asks for the keyboard again.
void forget_shortcut_held();

}  // namespace pelko::platform
