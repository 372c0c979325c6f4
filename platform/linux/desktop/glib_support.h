#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <type_traits>

#include "base/runtime.h"

namespace pelko::platform {

struct UnrefObject {
    void operator()(void* object) const { g_object_unref(object); }
};

/// Owns one reference to a GObject.
template <class T>
using Ref = std::unique_ptr<T, UnrefObject>;

/// Copies and frees a text that GLib handed over; null gives an empty one.
std::string take_text(char* text);

/// Runs the job on the event loop's thread, after those that were given before it.
void on_event_loop(Job job);

namespace detail {

template <class Handler, class Returned, class... Args>
void connect_signal(void* object, const char* signal, Handler handler,
                    Returned (Handler::*)(Args...) const) {
    // A gboolean is an int, and GLib reads all of it.
    using CResult = std::conditional_t<std::is_same_v<Returned, bool>, gboolean, Returned>;
    CResult (*call)(void*, Args..., void*) = [](void*, Args... args, void* stored) -> CResult {
        return (*static_cast<Handler*>(stored))(args...);
    };
    g_signal_connect_data(
        object, signal, G_CALLBACK(call), new Handler(std::move(handler)),
        [](void* stored, GClosure*) { delete static_cast<Handler*>(stored); }, GConnectFlags{});
}

}  // namespace detail

/// Connects a lambda that takes all of the signal's parameters but the object and the user data.
template <class Handler>
void on_signal(void* object, const char* signal, Handler handler) {
    detail::connect_signal(object, signal, std::move(handler), &Handler::operator());
}

}  // namespace pelko::platform
