/*
 * Runs one dictation at a time: asks for permissions, listens, then reports the transcript or why
 * there is none. The work runs in a task, while `session_` names the dictation that still counts.
 * Whoever ends it, be it the task, its time limit or a stop, goes through `finish` under the
 * mutex, which empties `session_`, so a session gets one final report.
 */
#include "app/shell/dictation.h"

namespace pelko::shell {
namespace {

using platform::SpeechFailure;

// Covers the whole dictation, so time spent on the permission prompts counts too.
constexpr auto time_limit = 60s;
constexpr std::string_view vocabulary[] = {"Pelko", "Codex", "Claude Code", "Antigravity"};

std::unexpected<Error> explain(SpeechFailure failure) {
    switch (failure) {
        case SpeechFailure::NoRecogniser:
            return fail("On-device dictation is unavailable for this language.");
        case SpeechFailure::NoMicrophone:
            return fail("Connect a microphone and try again.");
        case SpeechFailure::MicrophoneDidNotStart:
            return fail("Couldn’t start the microphone.");
        case SpeechFailure::MicrophoneFaulty:
            return fail("Microphone unavailable. Check your input device.");
    }
    std::unreachable();
}

Result<std::shared_ptr<platform::Recognition>> begin_listening(platform::Speech* speech) {
    if (!speech) return explain(SpeechFailure::NoRecogniser);
    if (!speech->authorise_recognition())
        return fail("Allow Speech Recognition for Pelko in System Settings.");
    if (!speech->authorise_microphone())
        return fail("Allow microphone access for Pelko in System Settings.");
    auto recognition = speech->listen(vocabulary);
    if (!recognition) return explain(recognition.error());
    return *std::move(recognition);
}

}  // namespace

void Dictation::start(uint32_t token, Report report) {
    std::lock_guard lock(mutex_);
    if (session_) return report("error", "Finish dictating in the other window first.");
    session_ = std::make_shared<Session>(Session{.token = token, .report = std::move(report)});
    // The lock is held until the task handle is stored. The task needs the same lock to finish, so
    // `finish` cannot meet a session whose handle is not set yet.
    session_->task = tasks_.spawn("dictation", [this, session = session_] {
        const auto text = with_timeout(time_limit, [&] {
                              return recognise(*session);
                          }).value_or(fail("Dictation timed out. Try a shorter reply."));
        std::lock_guard lock(mutex_);
        // A stop may have ended this session meanwhile, and another may have begun. Comparing
        // pointers drops the late result instead of ending the newer session with it.
        if (session == session_)
            text ? finish("text", *text) : finish("error", text.error().message);
    });
}

Result<std::string> Dictation::recognise(Session& session) {
    const auto recognition = TRY(begin_listening(speech_));
    // The permission prompts are answered without the lock, so the session may have been cancelled
    // by now; then it must not report that it listens.
    if (std::lock_guard lock(mutex_); &session == session_.get()) {
        session.phase = Phase::Listening;
        session.recognition = recognition;
        session.report("listening", "");
    }
    const std::string text = recognition->transcript().value_or("");
    if (text.empty()) return fail("Couldn’t transcribe that. Try again.");
    return text;
}

void Dictation::stop(uint32_t token, bool cancel) {
    std::lock_guard lock(mutex_);
    if (!session_ || session_->token != token) return;
    // A plain stop while permissions are asked has no audio to transcribe, so it cancels. So does
    // a second stop while the transcript is awaited.
    if (cancel || session_->phase != Phase::Listening) return finish("cancelled", "");
    session_->phase = Phase::Finishing;
    // Only ends the audio: the task still waits in `transcript` and reports the text.
    session_->recognition->end_audio();
}

// Call with the mutex held and a session present. The report runs under that lock, so it must not
// call back into this object.
void Dictation::finish(std::string_view kind, std::string_view text) {
    const auto session = std::exchange(session_, nullptr);
    session->task.cancel();
    // Before listening there is no recognition, and in `Finishing` its audio has already been
    // ended.
    if (session->phase == Phase::Listening) session->recognition->end_audio();
    session->recognition.reset();
    session->report(kind, text);
}

bool Dictation::is_requesting_permission() const {
    std::lock_guard lock(mutex_);
    return session_ && session_->phase == Phase::Authorising;
}

}  // namespace pelko::shell
