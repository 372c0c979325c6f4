#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/commands/arguments.h"
#include "app/commands/call.h"
#include "base/channel.h"
#include "base/runtime.h"
#include "core/state/snapshot.h"

namespace pelko::commands {

/// Finds a call's command by its name, reads its arguments and answers it exactly once.
///
/// A command is a lambda, added with the keys of its parameters:
///
///     commands.add("get_session", [&core](std::string id) { return session(core, id); },
///     "sessionId");
///
/// A parameter is of any type with a JSON form (`std::optional` where it may be left out), or an
/// `EventChannel`. A first parameter `const Call&` takes no key and gives the window and the body.
/// The lambda returns anything with a JSON form, nothing, `JsonText`, `Bytes` or a
/// `SharedSnapshot`, or a `Result` of one of these. It runs as a task, so it may wait, and hands
/// blocking work to `run_blocking`.
class Dispatcher {
public:
    /// A lambda that may answer with an `ErrorObject` returns this.
    using Value = std::variant<JsonText, Bytes, ErrorObject, SharedSnapshot>;

    explicit Dispatcher(Core& core) : core_(core) {}

    template <class Handler, class... Keys>
    void add(std::string name, Handler handler, Keys... keys) {
        insert(std::move(name), {bind(std::move(handler), keys...)});
    }

    /// For a command that returns nothing or `Result<void>`: it answers with the state after it.
    template <class Handler, class... Keys>
    void add_change(std::string name, Handler handler, Keys... keys) {
        insert(std::move(name), {bind(std::move(handler), keys...), Mode::TaskThenState});
    }

    /// For a short command that must run, and answer, on the caller's thread within `dispatch`.
    template <class Handler, class... Keys>
    void add_immediate(std::string name, Handler handler, Keys... keys) {
        insert(std::move(name), {bind(std::move(handler), keys...), Mode::Immediate});
    }

    /// Starts the call; commands are added before the first. Replies and the core's events (see
    /// `with_newest_state`) hand over their snapshots in the order in which they were taken.
    void dispatch(Call call, Respond respond);

    /// Hands `post` the newest state while no reply that carries one goes out, so that a window
    /// that is given both the replies and the core's events never gets an older state after a
    /// newer one. From a task or a worker.
    void with_newest_state(const std::function<void(const SharedSnapshot&)>& post);

    /// Waits until every call has been answered.
    void finish();
    /// Refuses the calls that are still under way, and all that follow.
    void stop();

private:
    using Work = std::function<Result<Value>(const Call&)>;
    enum class Mode { Task, TaskThenState, Immediate };

    struct Command {
        Work work;
        Mode mode = Mode::Task;
    };

    void insert(std::string name, Command command);
    /// Nothing where the command answers with the newest state.
    std::optional<Reply> run(const Command& command, const Call& call);

    template <class T>
    static Result<Value> to_value(T value) {
        if constexpr (std::is_same_v<T, Result<void>>) {
            TRY(value);
            return JsonText{"null"};
        } else if constexpr (requires { typename T::error_type; }) {
            return to_value(TRY(std::move(value)));
        } else if constexpr (std::is_convertible_v<T, Value>) {
            return value;
        } else {
            return JsonText{json::to_text(value)};
        }
    }

    /// Calls `handler` with the arguments read so far and those that `keys` name.
    template <class Parameters, class Handler, class... Read>
    static Result<Value> invoke(const Handler& handler, const Call& call,
                                const std::string_view* keys, Read&&... read) {
        if constexpr (sizeof...(Read) < std::tuple_size_v<Parameters>) {
            using Next = std::remove_cvref_t<std::tuple_element_t<sizeof...(Read), Parameters>>;
            if constexpr (std::is_same_v<Next, Call>) {
                return invoke<Parameters>(handler, call, keys, call);
            } else {
                return invoke<Parameters>(handler, call, keys + 1, std::forward<Read>(read)...,
                                          TRY(read_argument<Next>(call, *keys)));
            }
        } else if constexpr (std::is_void_v<std::invoke_result_t<Handler, Read...>>) {
            handler(std::forward<Read>(read)...);
            return JsonText{"null"};
        } else {
            return to_value(handler(std::forward<Read>(read)...));
        }
    }

    template <class Handler, class Return, class... Parameters, class... Keys>
    static Work bind(Handler handler, Return (Handler::*)(Parameters...) const, Keys... keys) {
        constexpr size_t keyed = (0 + ... + !std::is_same_v<Parameters, const Call&>);
        static_assert(keyed == sizeof...(Keys), "every parameter needs its key");
        return [handler, keys = std::array<std::string_view, keyed>{keys...}](const Call& call) {
            return invoke<std::tuple<Parameters...>>(handler, call, keys.data());
        };
    }

    template <class Handler, std::same_as<const char*>... Keys>
    static Work bind(Handler handler, Keys... keys) {
        return bind(std::move(handler), &Handler::operator(), keys...);
    }

    Core& core_;
    /// Held while a state goes out.
    Semaphore state_order_;
    std::map<std::string, Command, std::less<>> commands_;
    TaskGroup calls_;
};

}  // namespace pelko::commands
