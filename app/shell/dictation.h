#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/runtime.h"
#include "platform/speech.h"

namespace pelko::shell {

/// The one dictation that may be under way. Any thread may call it, and no call waits.
class Dictation {
public:
    /// Hears "listening" at most once, and then exactly one of "text", "error" and "cancelled".
    using Report = std::function<void(std::string_view kind, std::string_view text)>;

    /// `speech` is null where this computer has no recogniser.
    explicit Dictation(platform::Speech* speech) : speech_(speech) {}

    void start(uint32_t token, Report report);
    /// Finishes or cancels the dictation of that token. One that is not listening is cancelled.
    void stop(uint32_t token, bool cancel);

    /// Whether the system's permission prompts may be on the screen.
    bool is_requesting_permission() const;

private:
    enum class Phase { Authorising, Listening, Finishing };

    struct Session {
        uint32_t token;
        Report report;
        Phase phase = Phase::Authorising;
        std::shared_ptr<platform::Recognition> recognition;
        Task task;
    };

    Result<std::string> recognise(Session& session);
    void finish(std::string_view kind, std::string_view text);

    platform::Speech* const speech_;
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    TaskGroup tasks_;
};

}  // namespace pelko::shell
