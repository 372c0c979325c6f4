#pragma once

#include <string>

#include "base/result.h"

/// The user's key ring. A call may make the desktop ask the user to unlock it, and waits for that
/// as "base/runtime.h" describes. On a desktop without a key ring each fails with the code ENOTSUP.
namespace pelko::platform {

struct SecretName {
    std::string service;
    std::string account;
    bool operator==(const SecretName&) const = default;
};

/// Whether a secret of that name is kept, locked or not.
Result<bool> has_secret(const SecretName& name);

/// The secret's bytes, which the caller wipes. A missing one fails with the code ENOENT.
Result<std::string> read_secret(const SecretName& name);

/// Keeps a new secret, which must be text. It never replaces one: that fails with the code EEXIST.
Result<void> add_secret(const SecretName& name, const std::string& label, const std::string& text);

/// Removes the secret. A missing one is fine.
Result<void> remove_secret(const SecretName& name);

/// Whether this computer can have a key ring at all: false where the key ring's client library is
/// not installed, as on a server without a desktop. Unlike the calls above it asks no service, so
/// the answer does not change while the computer stays as it is.
bool key_ring_is_installed();

}  // namespace pelko::platform
