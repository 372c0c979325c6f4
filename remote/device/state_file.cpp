/*
 * Reads and changes the device's state as one JSON file, state.json, with a separate lock file
 * held around each use. An update takes the lock, reads the whole state, lets the caller change it
 * in memory and writes the whole of it back, all under that one lock, so no other caller's change
 * is lost between the read and the write. The shorter calls are built on the locked read or on
 * try_update_state.
 */
#include "remote/device/state_file.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/runtime.h"

namespace pelko::device {
namespace {

Result<Descriptor> lock_state_file(const Path& folder) {
    // Through the data folder that the core checked, where one is held, as its other data files.
    auto lock = lock_data_file(folder / "state.lock");
    if (!lock) {
        return std::unexpected(Error{fmt::format("could not open the state lock: {}", lock.error()),
                                     lock.error().code});
    }
    return lock;
}

Result<State> read_state_file(const Path& folder) {
    const auto text = read_data_bytes(folder / "state.json");
    if (!text && text.error().is_not_found()) return State{};
    if (!text) return std::unexpected(text.error());
    auto state = json::from_text<State>(*text);
    if (!state) return fail("state.json is not valid: {}", state.error());
    return state;
}

/// Through the data folder that the core checked, where one is held, as its other data files.
Result<void> save_state_file(const Path& folder, const State& state) {
    TRY(save_data_file(folder / "state.json", json::to_pretty_text(state)));
    return {};
}

}  // namespace

Result<State> read_state_locked(const Path& folder) {
    return run_blocking([&]() -> Result<State> {
        const Descriptor lock = TRY(lock_state_file(folder));
        return read_state_file(folder);
    });
}

Result<void> try_update_state(const Path& folder,
                              const std::function<Result<void>(State&)>& change) {
    return run_blocking([&]() -> Result<void> {
        // The lock lasts as long as this variable, so it has to come before the read and outlive
        // the save.
        const Descriptor lock = TRY(lock_state_file(folder));
        State state = TRY(read_state_file(folder));
        TRY(change(state));
        return save_state_file(folder, state);
    });
}

Result<void> update_state(const Path& folder, const std::function<void(State&)>& change) {
    return try_update_state(folder, [&](State& state) -> Result<void> {
        change(state);
        return {};
    });
}

Result<std::string> require_account_id(const Path& folder) {
    const State state = TRY(read_state_locked(folder));
    if (!state.account_id) return fail("this device is not in an account yet: run init or join");
    return *state.account_id;
}

Result<uint64_t> reserve_send_counter(const Path& folder) {
    uint64_t counter = 0;
    // The increment comes first, so a blank state hands out 1; ReplayGuard::accept refuses 0. If
    // the save fails, TRY returns the error and the number is not handed out.
    TRY(update_state(folder, [&](State& state) { counter = ++state.send_counter; }));
    return counter;
}

}  // namespace pelko::device
