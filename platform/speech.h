#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

/// Speech recognition on this computer, in the user's language.
namespace pelko::platform {

/// The microphone feeding a recogniser. Dropping it releases both.
class Recognition {
public:
    virtual ~Recognition() = default;

    /// Stops the microphone, so that the recogniser comes to its result.
    virtual void end_audio() = 0;
    /// Waits for the final result; nothing when recognising failed.
    virtual std::optional<std::string> transcript() = 0;
};

enum class SpeechFailure { NoRecogniser, NoMicrophone, MicrophoneDidNotStart, MicrophoneFaulty };

class Speech {
public:
    virtual ~Speech() = default;

    /// Each waits, perhaps for the user's answer to the system's prompt.
    virtual bool authorise_recognition() = 0;
    virtual bool authorise_microphone() = 0;

    /// `vocabulary` holds words that the recogniser should expect.
    virtual Result<std::unique_ptr<Recognition>, SpeechFailure> listen(
        std::span<const std::string_view> vocabulary) = 0;
};

}  // namespace pelko::platform
