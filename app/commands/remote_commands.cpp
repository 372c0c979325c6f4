/*
 * Registers the commands for joining an account, pairing devices and managing those already
 * paired. A handler reads its arguments, passes them to the account's functions and lets the
 * dispatcher turn the outcome into the reply. Joining and leaving go through `with_error_code`,
 * while the others report failure as a plain `Result`. Approving a pairing first passes through
 * `read_approval`, which settles the defaults and refuses what a machine may not leave out.
 */
#include "app/commands/families.h"
#include "remote/account/device_list.h"
#include "remote/account/joining.h"
#include "remote/account/leaving.h"
#include "remote/account/pairing.h"

namespace pelko::commands {
namespace {

using account::Account;
using wire::DeviceKind;
using wire::RemoteStatus;
using OptionalText = std::optional<std::string>;

/// Joining and leaving fail with an object, by whose code the page can offer a way out.
template <class T>
Dispatcher::Value with_error_code(const Result<T>& result) {
    // Both outcomes become a `Dispatcher::Value`, which `to_value` hands on unchanged, so a
    // failure here reaches the reply as an object and not as a failed `Result`.
    if (result) return JsonText{json::to_text(*result)};
    json::Object error;
    // The code is set only where `join_error_code` knows one, so the page must manage with the
    // message alone.
    if (const auto code = account::join_error_code(result.error())) error.set("code", *code);
    error.set("message", result.error().message);
    return ErrorObject{json::to_text(error)};
}

// Turns the loose arguments of an approval into an `Approval`, or fails before the account is
// touched.
Result<account::Approval> read_approval(const Call& call, std::string code,
                                        OptionalText fingerprint, const OptionalText& kind_name,
                                        OptionalText account_id) {
    // A kind left out counts as "phone". The message below reads `*kind_name`, which holds a value
    // whenever the name that failed came from the call.
    const auto kind = json::from_name<DeviceKind>(kind_name.value_or("phone"));
    if (!kind) return fail("Unknown device kind: {}", *kind_name);
    // A machine needs all three: the main window, an account id and a fingerprint. A phone with
    // neither of the last two passes, and a machine named from another window is refused even with
    // both.
    if (kind == DeviceKind::Machine && (call.window != "main" || !account_id || !fingerprint)) {
        return fail("Use Add a computer on this computer and verify its account and device words.");
    }
    // A fingerprint left out becomes an empty string here, while an account id left out stays
    // absent.
    return account::Approval{std::move(code), *kind, std::move(fingerprint).value_or(""),
                             std::move(account_id)};
}

void add_joining_commands(Dispatcher& commands, Account& account) {
    commands.add("remote_join_start", [&account] { return with_error_code(join_start(account)); });
    commands.add(
        "remote_join_poll",
        [&account](std::string code) { return with_error_code(join_poll(account, code)); }, "code");
    commands.add(
        "remote_join_confirm",
        [&account](std::string code) { return with_error_code(join_confirm(account, code)); },
        "code");
    // The lambda returns nothing, so the reply is `null`.
    commands.add("remote_join_cancel", [&account] { join_cancel(account); });
    commands.add("remote_leave_account",
                 [&account] { return with_error_code(leave_account(account)); });
}

void add_pairing_commands(Dispatcher& commands, Account& account) {
    commands.add("remote_start_pairing", [&account] { return start_pairing(account); });
    commands.add(
        "remote_poll_pairing", [&account](std::string code) { return poll_pairing(account, code); },
        "code");
    commands.add(
        "remote_lookup_join", [&account](std::string code) { return lookup_join(account, code); },
        "code");
    commands.add(
        "remote_approve_pairing",
        [&account](const Call& call, std::string code, OptionalText fingerprint, OptionalText kind,
                   OptionalText account_id) -> Result<RemoteStatus> {
            // `TRY` leaves the lambda with the error of a refused approval, so `approve_pairing`
            // sees only those that passed. The `Call` parameter takes no key, which is why "code"
            // belongs to the second parameter.
            const auto approval = TRY(read_approval(call, code, fingerprint, kind, account_id));
            return approve_pairing(account, approval);
        },
        "code", "fingerprint", "kind", "accountId");
}

void add_device_commands(Dispatcher& commands, Account& account) {
    commands.add("remote_status", [&account] { return account.status.snapshot(); });
    commands.add("remote_refresh_devices", [&account] { return refresh_devices_command(account); });
    commands.add(
        "remote_revoke_device", [&account](std::string id) { return revoke_device(account, id); },
        "deviceId");
    commands.add(
        "remote_set_device_alias",
        [&account](const Call& call, std::string account_id, std::string device_id,
                   OptionalText alias) -> Result<RemoteStatus> {
            // Checked before the account is called, so a request from another window changes no
            // alias.
            if (call.window != "main")
                return fail("Open Settings in the main window to name a device.");
            return set_device_alias(account, account_id, device_id, alias);
        },
        "accountId", "deviceId", "alias");
}

}  // namespace

void add_remote_commands(Dispatcher& commands, Account& account) {
    add_joining_commands(commands, account);
    add_pairing_commands(commands, account);
    add_device_commands(commands, account);
}

}  // namespace pelko::commands
