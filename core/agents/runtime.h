#pragma once

#include <mutex>
#include <optional>

#include "base/time.h"
#include "core/agents/options_store.h"

namespace pelko::agents {

/// What Codex last said of its sign-in, which only a run of it can tell. Any thread may use it,
/// also under the core lock.
class SignInMemory {
public:
    /// None before Codex was asked, and where it could not tell.
    std::optional<bool> signed_in() const {
        std::lock_guard lock(mutex_);
        return signed_in_;
    }
    /// Notes an answer. Whether it changed what was known.
    bool note(std::optional<bool> signed_in, Instant now) {
        std::lock_guard lock(mutex_);
        checked_at_ = now;
        answered_ = true;
        checking_ = false;
        return std::exchange(signed_in_, signed_in) != signed_in;
    }
    /// Notes a check that got no answer, which keeps what was known.
    void note_unanswered(Instant now) {
        std::lock_guard lock(mutex_);
        checked_at_ = now;
        answered_ = false;
        checking_ = false;
    }
    /// Whether a check is due, as none runs and the last is older than `max_age`, or than
    /// `unanswered_max_age` where it got no answer; marks one as running if so.
    bool begin_check(Instant now, Duration max_age, Duration unanswered_max_age) {
        std::lock_guard lock(mutex_);
        const auto age = answered_ ? max_age : unanswered_max_age;
        if (checking_ || (checked_at_ && now - *checked_at_ < age)) return false;
        checking_ = true;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::optional<bool> signed_in_;
    std::optional<Instant> checked_at_;
    bool answered_ = false;
    bool checking_ = false;
};

struct Runtime {
    OptionsStore options;
    SignInMemory codex_sign_in;
};

}  // namespace pelko::agents
